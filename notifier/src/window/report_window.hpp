#pragma once
// The report window's widgets and state, shared by the view loader and the
// button handlers.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "render/palette.hpp"
#include "window/gtk_api.hpp"

namespace memwarden {

// The window state the button handlers share. Each handler connection that
// needs it holds a share; every widget field holds its own reference, given
// up when the window is destroyed (see release_widgets).
struct ReportWindow {
    std::optional<std::string> package_root;  // the package viewed; none for the live system
    ObjectRef<GtkWindow> window;
    ObjectRef<GtkLabel> title_label;
    ObjectRef<GtkListView> content_list;  // the report area (render/report_list.hpp)
    std::shared_ptr<std::string> report_text = std::make_shared<std::string>();
    bool report_is_markdown = false;            // how report_text is rendered
    ThemeTone rendered_tone = ThemeTone::Dark;  // the theme its colours were made for
    ObjectRef<GtkButton> status_button;
    ObjectRef<GtkButton> analyze_button;
    ObjectRef<GtkButton> report_button;
    ObjectRef<GtkButton> probe_button;
    ObjectRef<GtkButton> fix_button;
    ObjectRef<GtkLabel> notice_label;

    // Drops the widget references, so that the handlers holding shares of
    // this record (on the window's own buttons) can be released with the
    // widgets. Views shown after that do nothing.
    void release_widgets();
};

}  // namespace memwarden
