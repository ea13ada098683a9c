#pragma once
// The application shell: the single road to the report window.
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "package/package.hpp"

namespace memwarden {

// Opens the report window and returns when it has been closed.
//
// Withdraws a pending GTK notification of the program (only when GTK's
// notification server has an owner on the session bus), exports the trimmed
// activation token as XDG_ACTIVATION_TOKEN and DESKTOP_STARTUP_ID (when it is
// not empty; one that activation_token_usable rejects counts as none), then
// runs a non-unique GtkApplication with no arguments (the process's own never
// reach GTK) until its last window closes. Any action word is accepted and
// normalised here. The package, when given, is kept for as long as the window
// runs and released (its extraction folder removed) before run_gui returns.
// When the ending-signal watch runs (main starts it), SIGTERM, SIGINT and
// SIGHUP (each unless it was ignored when the process started) quit the
// application the same way; once the package is released the process then
// ends by that signal. Should the main thread be too busy to quit, the
// watcher removes the extraction folder and ends the process itself. Main
// thread only; call it once per process.
void run_gui(std::string action, std::optional<std::string> activation_token, std::optional<OpenedPackage> package);

// Whether "org.gtk.Notifications" has an owner on the session bus; false when
// it has none and on every failure.
bool gtk_notifications_available();

// The "startup" handler: the default window icon, and the share folder's
// "icons" on the icon theme's search path when it holds a "hicolor" folder.
void on_startup(GApplication* application, gpointer data);

}  // namespace memwarden
