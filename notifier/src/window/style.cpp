#include "window/style.hpp"

#include <gtk/gtk.h>

#include <mutex>

namespace memwarden {

namespace {

constexpr std::string_view kReportCss =
    "label.memwarden-md-h1 { font-weight: 700; font-size: 18pt; margin-top: 8px; }\n"
    "label.memwarden-md-h2 { font-weight: 700; font-size: 15pt; margin-top: 10px; }\n"
    "label.memwarden-md-h3 { font-weight: 600; font-size: 13pt; margin-top: 8px; }\n"
    "label.memwarden-md-li { margin-left: 8px; }\n"
    "label.memwarden-md-pre { font-family: monospace; }\n"
    ".memwarden-md-table { margin: 8px 0 12px 0; }\n"
    ".memwarden-md-th, .memwarden-md-td { padding: 5px 10px; border: 1px solid alpha(currentColor, 0.18); }\n"
    ".memwarden-md-th { font-weight: 700; background-color: alpha(currentColor, 0.10); }\n"
    ".memwarden-md-td-alt { background-color: alpha(currentColor, 0.04); }\n"
    "label.e820-ram { font-family: monospace; color: #8ff0a4; }\n"
    "label.e820-reserved { font-family: monospace; color: #ffbe6f; }\n"
    "label.e820-acpi { font-family: monospace; color: #99c1f1; }\n"
    "label.e820-nvs { font-family: monospace; color: #62a0ea; }\n"
    "label.e820-pmem { font-family: monospace; color: #dc8add; }\n"
    "label.e820-other { font-family: monospace; color: #c0bfbc; }\n"
    "scrollbar slider { min-width: 8px; min-height: 8px; }\n";

}  // namespace

void install_report_css() {
    static std::once_flag once;
    std::call_once(once, [] {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return;
        g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_css_provider_load_from_data(provider, kReportCss.data(), static_cast<gssize>(kReportCss.size()));
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                                   GTK_STYLE_PROVIDER_PRIORITY_USER);
        // The display keeps its own reference for the life of the process.
    });
}

}  // namespace memwarden
