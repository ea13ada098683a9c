/*
 * Gives up every widget reference the shared window record holds, leaving its other state in
 * place.
 */
#include "window/report_window.hpp"

namespace memwarden {

void ReportWindow::release_widgets() {
    window.reset();
    title_label.reset();
    content_list.reset();
    status_button.reset();
    analyze_button.reset();
    report_button.reset();
    probe_button.reset();
    fix_button.reset();
    notice_label.reset();
}

}  // namespace memwarden
