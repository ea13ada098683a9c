#pragma once
// Modal alerts of kind info, warning or error, over the report window.
#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "window/decisions.hpp"

namespace memwarden {

// Shows the alert and returns at once. From GTK 4.10 on a GtkAlertDialog (the
// kind is not shown there), before that a GtkMessageDialog with a Close
// button. Message and detail are plain text.
void show_alert(GtkWindow* parent, AlertKind kind, std::string_view message, std::string_view detail);

// "response" of an older-GTK alert: closes it.
void close_dialog(GtkDialog* dialog, int response, gpointer data);

#if GTK_CHECK_VERSION(4, 10, 0)
// Shows a GtkAlertDialog and hands `done` the index of the button chosen, or
// -1 when the alert was dismissed (Escape, the window manager's close).
//
// GTK (4.10 to 4.18 at least) destroys the alert's window once more when the
// choice is finished, and after a dismissal that window is already freed.
// The window GTK made is held here until then, so that the late destroy finds
// a live, already destroyed window and does nothing.
void choose_alert(GtkAlertDialog* dialog, GtkWindow* parent, std::function<void(int choice)> done);
#endif

}  // namespace memwarden
