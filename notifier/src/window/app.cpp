#include "window/app.hpp"

#include <clocale>
#include <cstdlib>
#include <future>
#include <memory>
#include <utility>

#include "bus/activation.hpp"
#include "bus/identifiers.hpp"
#include "bus/session_bus.hpp"
#include "system/config.hpp"
#include "system/ending_signals.hpp"
#include "system/install.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "window/gtk_api.hpp"
#include "window/run_beside.hpp"
#include "window/window.hpp"

namespace memwarden {

namespace {

gboolean quit_application(gpointer application) {
    g_application_quit(G_APPLICATION(application));
    return G_SOURCE_REMOVE;
}

// Logout, `kill` and Ctrl-C end the window through its main loop, so an
// extracted package is removed on the way out as after a close. The request
// comes from the signal watcher's thread: it is only queued on the default
// context (never g_main_context_invoke, which may run it on the caller's
// thread when no loop owns the context).
void quit_on_ending_signal(GApplication* application) {
    set_ending_request([application] {
        g_idle_add_full(G_PRIORITY_HIGH, quit_application, g_object_ref(application), g_object_unref);
    });
}

}  // namespace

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
    // A failed withdrawal is no reason to keep the window from opening. Its
    // two waits on the bus run beside GTK's start when a display is named
    // (the window waits for them before it opens); without one GTK ends the
    // process as it starts, which would cut them short, so they are done here.
    const bool displayed = env_var("DISPLAY") || env_var("WAYLAND_DISPLAY");
    auto withdraw = [bus = session_bus_address()] {
        if (session_name_has_owner(kGtkNotificationsName, bus))
            session_call(kGtkNotifications, "RemoveNotification",
                         g_variant_new("(ss)", kApplicationId, kNotificationId), REPLY_WAIT, bus);
    };
    std::shared_future<void> withdrawal;
    if (displayed)
        withdrawal = run_beside(withdraw).share();
    else
        withdraw();

    if (activation_token && !activation_token_usable(trim(*activation_token))) activation_token.reset();
    if (activation_token) {
        const std::string token = trim(*activation_token);
        if (!token.empty()) {
            ::setenv("XDG_ACTIVATION_TOKEN", token.c_str(), 1);
            ::setenv("DESKTOP_STARTUP_ID", token.c_str(), 1);
        }
    }

    WindowLaunch launch{normalize_action(action), std::move(activation_token), nullptr, nullptr, withdrawal};
    g_autoptr(GtkApplication) application = GTK_APPLICATION(g_object_new(
        GTK_TYPE_APPLICATION, "application-id", kApplicationId, "flags", G_APPLICATION_NON_UNIQUE, nullptr));
    std::shared_ptr<OpenedPackage> held;
    if (package) held = std::make_shared<OpenedPackage>(std::move(*package));
    package.reset();
    launch.package = held;

    // GTK would set the locale as it starts; set here, it is in place before
    // the first view's load begins on its own thread alongside that start.
    if (!gtk_is_initialized()) {
        gtk_disable_setlocale();
        std::setlocale(LC_ALL, "");
    }
    // Without a display named GTK ends the process as it starts, which a load
    // begun meanwhile would only race.
    if (displayed)
        launch.preload = preload_view(launch.action, held ? std::optional<std::string>(held->root) : std::nullopt);

    g_signal_connect(application, "startup", G_CALLBACK(on_startup), nullptr);
    const gulong activate_id = connect_signal<void(GtkApplication*)>(
        application, "activate", [launch = std::move(launch)](GtkApplication* app) { build_window(app, launch); });

    quit_on_ending_signal(G_APPLICATION(application));

    // Argument count 0: the command line is ours alone, never GTK's or GLib's.
    g_application_run(G_APPLICATION(application), 0, nullptr);

    held.reset();
    // The "activate" handler holds the last share of the package; letting go
    // of it here, not only when the application object happens to be
    // finalised, removes an extracted package before run_gui returns.
    g_signal_handler_disconnect(application, activate_id);
    set_ending_request({});

    // Cleaned up: now end as the signal would have, so the parent (a shell,
    // the session manager) sees how the process ended.
    if (const int number = ending_signal()) end_by_signal(number);
}

}  // namespace memwarden
