/*
 * Shows modal alerts with whichever dialog API the running GTK offers. On 4.10 or newer,
 * choose_alert starts a GtkAlertDialog with a heap AlertChoice as its callback data, then retains
 * the top-level window that appeared during the call. on_alert_chosen reclaims that record and
 * reports the choice, which releases the window reference as the callback returns. Older GTK gets
 * a GtkMessageDialog that close_dialog shuts on any response.
 */
#include "window/alerts.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "window/gtk_api.hpp"

namespace memwarden {

void close_dialog(GtkDialog* dialog, int, gpointer) {
    gtk_window_close(GTK_WINDOW(dialog));
}

#if GTK_CHECK_VERSION(4, 10, 0)
namespace {

// window is filled in only after gtk_alert_dialog_choose returns, so it is null until then; done
// may be empty.
struct AlertChoice {
    ObjectRef<GtkWindow> window;
    std::function<void(int)> done;
};

void on_alert_chosen(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<AlertChoice> choice(static_cast<AlertChoice*>(data));
    g_autoptr(GError) error = nullptr;
    const int chosen = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), result, &error);
    // Any error, a dismissal included, is reported as -1 in place of the chosen index.
    if (choice->done) choice->done(error ? -1 : chosen);
}

}  // namespace

void choose_alert(GtkAlertDialog* dialog, GtkWindow* parent, std::function<void(int choice)> done) {
    // The windows listed before and after the call are compared, and a new one is taken to be the
    // alert's window; if several appear, the last one listed is kept.
    const std::vector<GtkWindow*> before = toplevel_windows();
    auto* choice = new AlertChoice{{}, std::move(done)};
    gtk_alert_dialog_choose(dialog, parent, nullptr, on_alert_chosen, choice);
    for (GtkWindow* window : toplevel_windows())
        if (std::find(before.begin(), before.end(), window) == before.end())
            choice->window = ObjectRef<GtkWindow>::retain(window);
}
#endif

void show_alert(GtkWindow* parent, AlertKind kind, std::string_view message, std::string_view detail) {
    // Both texts are cut at any NUL and made valid UTF-8 before they reach the C properties.
    const std::string message_text = c_text(message);
    const std::string detail_text = c_text(detail);
#if GTK_CHECK_VERSION(4, 10, 0)
    if (gtk_check_version(4, 10, 0) == nullptr) {
        // Properties, never a format string: the texts are shown as written.
        g_autoptr(GtkAlertDialog) alert =
            GTK_ALERT_DIALOG(g_object_new(GTK_TYPE_ALERT_DIALOG, "modal", TRUE, "message", message_text.c_str(),
                                          "detail", detail_text.c_str(), nullptr));
        choose_alert(alert, parent, {});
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
