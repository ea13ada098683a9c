#include "window/app.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include "bus/identifiers.hpp"
#include "bus/session_bus.hpp"
#include "system/config.hpp"
#include "system/install.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "window/gtk_api.hpp"
#include "window/window.hpp"

namespace memwarden {

bool gtk_notifications_available() {
    return session_name_has_owner(kGtkNotificationsName);
}

void on_startup(GApplication*, gpointer) {
    gtk_window_set_default_icon_name(kApplicationId);
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
    const std::string icons = path_join(share_dir(), "icons");
    if (is_directory(path_join(icons, "hicolor"))) gtk_icon_theme_add_search_path(theme, icons.c_str());
}

void run_gui(std::string action, std::optional<std::string> activation_token, std::optional<OpenedPackage> package) {
    // A failed withdrawal is no reason to keep the window from opening.
    if (gtk_notifications_available())
        session_call(kGtkNotifications, "RemoveNotification", g_variant_new("(ss)", kApplicationId, kNotificationId));

    if (activation_token) {
        const std::string token = trim(*activation_token);
        if (!token.empty()) {
            ::setenv("XDG_ACTIVATION_TOKEN", token.c_str(), 1);
            ::setenv("DESKTOP_STARTUP_ID", token.c_str(), 1);
        }
    }

    WindowLaunch launch{normalize_action(action), std::move(activation_token), nullptr};
    g_autoptr(GtkApplication) application = GTK_APPLICATION(g_object_new(
        GTK_TYPE_APPLICATION, "application-id", kApplicationId, "flags", G_APPLICATION_NON_UNIQUE, nullptr));
    std::shared_ptr<OpenedPackage> held;
    if (package) held = std::make_shared<OpenedPackage>(std::move(*package));
    package.reset();
    launch.package = held;

    g_signal_connect(application, "startup", G_CALLBACK(on_startup), nullptr);
    const gulong activate_id = connect_signal<void(GtkApplication*)>(
        application, "activate", [launch = std::move(launch)](GtkApplication* app) { build_window(app, launch); });

    // Argument count 0: the command line is ours alone, never GTK's or GLib's.
    g_application_run(G_APPLICATION(application), 0, nullptr);

    held.reset();
    // The "activate" handler holds the last share of the package; letting go
    // of it here, not only when the application object happens to be
    // finalised, removes an extracted package before run_gui returns.
    g_signal_handler_disconnect(application, activate_id);
}

}  // namespace memwarden
