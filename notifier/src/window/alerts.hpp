#pragma once
// Modal alerts of kind info, warning or error, over the report window.
#include <gtk/gtk.h>

#include <string_view>

#include "window/decisions.hpp"

namespace memwarden {

// Shows the alert and returns at once. From GTK 4.10 on a GtkAlertDialog (the
// kind is not shown there), before that a GtkMessageDialog with a Close
// button. Message and detail are plain text.
void show_alert(GtkWindow* parent, AlertKind kind, std::string_view message, std::string_view detail);

// "response" of an older-GTK alert: closes it.
void close_dialog(GtkDialog* dialog, int response, gpointer data);

}  // namespace memwarden
