#pragma once
// The report window: a header bar with the application icon, the scrolled
// report area and the bar of view and action buttons.
#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "package/package.hpp"
#include "window/views.hpp"

namespace memwarden {

// What run_gui hands to the "activate" handler.
struct WindowLaunch {
    std::string action;                      // already normalised
    std::optional<std::string> token;        // the activation token as received (not trimmed)
    std::shared_ptr<OpenedPackage> package;  // the package viewed; null for the live system
    std::shared_ptr<ViewPreload> preload;    // the first view's load, begun early; may be null
    // The notification's withdrawal when it runs beside GTK's start: the
    // window waits for it before it opens. Not valid when already done.
    std::shared_future<void> withdrawal;
};

// Texts of the button bar.
inline constexpr const char* PACKAGE_TOOLTIP = "Write an evidence tarball and open its folder for a support ticket";
inline constexpr const char* PROBE_TOOLTIP = "Read SPD5118 MR11 on kernel hubs (no password in a local session)";

// The "activate" handler: builds the window, shows the first view, presents
// it. Returns the window state (tests look at it; the handler ignores it).
std::shared_ptr<ReportWindow> build_window(GtkApplication* application, const WindowLaunch& launch);

void on_status_clicked(GtkButton* button, const std::shared_ptr<ReportWindow>& window);
void on_analyze_clicked(GtkButton* button, const std::shared_ptr<ReportWindow>& window);
void on_report_clicked(GtkButton* button, const std::shared_ptr<ReportWindow>& window);
void on_probe_clicked(GtkButton* button, const std::shared_ptr<ReportWindow>& window);

// Puts the shown view's source text on the clipboard.
void on_copy_clicked(GtkButton* button, GtkWindow* window, const std::shared_ptr<std::string>& report_text,
                     GtkLabel* notice_label);

// Hands the activation token to a Wayland display (and, from GTK 4.10 on, to
// the Wayland toplevel); does nothing on other displays.
void on_window_realize(GtkWidget* window, const std::string& token);

}  // namespace memwarden
