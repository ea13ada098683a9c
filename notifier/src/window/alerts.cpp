#include "window/alerts.hpp"

#include <string>

#include "window/gtk_api.hpp"

namespace memwarden {

void close_dialog(GtkDialog* dialog, int, gpointer) {
    gtk_window_close(GTK_WINDOW(dialog));
}

void show_alert(GtkWindow* parent, AlertKind kind, std::string_view message, std::string_view detail) {
    const std::string message_text = c_text(message);
    const std::string detail_text = c_text(detail);
#if GTK_CHECK_VERSION(4, 10, 0)
    if (gtk_check_version(4, 10, 0) == nullptr) {
        // Properties, never a format string: the texts are shown as written.
        g_autoptr(GtkAlertDialog) alert =
            GTK_ALERT_DIALOG(g_object_new(GTK_TYPE_ALERT_DIALOG, "modal", TRUE, "message", message_text.c_str(),
                                          "detail", detail_text.c_str(), nullptr));
        gtk_alert_dialog_show(alert, parent);
        return;
    }
#endif
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog =
        GTK_WIDGET(g_object_new(GTK_TYPE_MESSAGE_DIALOG, "transient-for", parent, "modal", TRUE, "message-type",
                                static_cast<GtkMessageType>(kind), "buttons", GTK_BUTTONS_CLOSE, "text",
                                message_text.c_str(), "secondary-text", detail_text.c_str(), nullptr));
    g_signal_connect(dialog, "response", G_CALLBACK(close_dialog), nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace memwarden
