/*
 * Carries out the window's two actions that reach outside it. A Fix click builds a PendingFix
 * holding the parent and a refresh callback, then asks for confirmation. It uses a GtkAlertDialog
 * when the running GTK is 4.10 or newer and a deprecated GtkMessageDialog otherwise. Both roads
 * end in run_fix, which runs the recover helper, shows its outcome and may refresh the window. A
 * Package click builds the archive from freshly loaded state and hands its path to
 * open_containing_folder. That function's completion, on_folder_opened, finishes whichever API
 * started the opening and frees the owned callback.
 */
#include "window/actions.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "window/alerts.hpp"
#include "system/install.hpp"
#include "package/package.hpp"
#include "cli.hpp"
#include "window/decisions.hpp"
#include "util/text.hpp"

namespace memwarden {

// The Fix button is retained into the refresh callback, so it stays valid however long the
// confirmation stays open; the captured window share keeps the state alive too.
void on_fix_clicked(GtkButton*, const std::shared_ptr<ReportWindow>& window, GtkButton* fix_button, GtkWindow* parent) {
    auto done_button = ObjectRef<GtkButton>::retain(fix_button);
    PendingFix pending{ObjectRef<GtkWindow>::retain(parent),
                       [window, done_button] { refresh_after_fix(window, done_button.get()); }};
    const std::string detail = fix_confirm_detail();

#if GTK_CHECK_VERSION(4, 10, 0)
    // The compile-time check only makes the newer API available; this runtime check picks it only
    // when the GTK actually loaded is 4.10 or newer, else control falls through to the older
    // dialog.
    if (gtk_check_version(4, 10, 0) == nullptr) {
        const char* buttons[] = {"Cancel", "Fix", nullptr};
        // Escape triggers the cancel button 0 and Enter triggers the default button 1; with
        // choose_alert reporting -1 on dismissal, only choice 1 runs the fix.
        g_autoptr(GtkAlertDialog) dialog = GTK_ALERT_DIALOG(
            g_object_new(GTK_TYPE_ALERT_DIALOG, "modal", TRUE, "message", FIX_CONFIRM_MESSAGE, "detail", detail.c_str(),
                         "buttons", buttons, "cancel-button", 0, "default-button", 1, nullptr));
        // The pending fix is moved into the callback, so it lives until the alert finishes.
        choose_alert(dialog, parent, [pending = std::move(pending)](int choice) { run_fix(pending, choice == 1); });
        return;
    }
#endif
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog = GTK_WIDGET(g_object_new(GTK_TYPE_MESSAGE_DIALOG, "transient-for", parent, "modal", TRUE,
                                                "message-type", GTK_MESSAGE_WARNING, "text", FIX_CONFIRM_MESSAGE,
                                                "secondary-text", detail.c_str(), nullptr));
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Fix", GTK_RESPONSE_ACCEPT);
    G_GNUC_END_IGNORE_DEPRECATIONS
    auto slot = std::make_shared<PendingFixSlot>(std::move(pending));
    connect_signal<void(GtkDialog*, int)>(dialog, "response",
                                          [slot](GtkDialog* d, int response) { on_fix_response(d, response, *slot); });
    gtk_window_present(GTK_WINDOW(dialog));
}

void on_fix_response(GtkDialog* dialog, int response, PendingFixSlot& slot) {
    std::optional<PendingFix> pending = std::exchange(slot, std::nullopt);
    gtk_window_close(GTK_WINDOW(dialog));
    // Only GTK_RESPONSE_ACCEPT, the Fix button, accepts; Cancel, the delete code and any other
    // response decline.
    if (pending) run_fix(std::move(*pending), response == GTK_RESPONSE_ACCEPT);
}

void run_fix(PendingFix pending, bool accepted) {
    if (!accepted) return;
    // The call returns only with the helper's result, which fix_outcome turns into the alert text
    // and the refresh flag.
    const FixOutcome outcome = fix_outcome(run_polkit_helper(HelperKind::Recover));
    show_alert(pending.parent.get(), outcome.kind, outcome.message, outcome.detail);
    // on_done may be empty; since show_alert returns at once, the refresh runs while the alert is
    // still open.
    if (outcome.refresh && pending.on_done) pending.on_done();
}

void refresh_after_fix(const std::shared_ptr<ReportWindow>& window, GtkButton* fix_button) {
    // The Status view sets the window's own Fix button from its load; only
    // another button (or a window already gone) needs a load of its own.
    const bool set_by_view = window->window && window->fix_button.get() == fix_button && !window->package_root;
    show_view(*window, "status");
    if (!set_by_view) update_fix_button(fix_button, false);
}

void open_containing_folder(GtkWindow* parent, const std::string& archive, FolderOpened done) {
    // Both roads report to on_folder_opened: the older gtk_show_uri shows
    // GTK's own error dialog when no file manager is registered.
    auto* data = done ? new FolderOpened(std::move(done)) : nullptr;
#if GTK_CHECK_VERSION(4, 10, 0)
    if (gtk_check_version(4, 10, 0) == nullptr) {
        g_autoptr(GFile) file = g_file_new_for_path(archive.c_str());
        g_autoptr(GtkFileLauncher) launcher = gtk_file_launcher_new(file);
        gtk_file_launcher_open_containing_folder(launcher, parent, nullptr, on_folder_opened, data);
        return;
    }
#endif
    // Older GTK opens a URI rather than a containing folder, so the archive's parent folder is
    // opened; when path_parent yields nothing, the archive path itself is used.
    std::string folder = path_parent(archive);
    if (folder.empty()) folder = archive;
    g_autoptr(GFile) file = g_file_new_for_path(folder.c_str());
    g_autofree char* uri = g_file_get_uri(file);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_show_uri_full(parent, uri, GDK_CURRENT_TIME, nullptr, on_folder_opened, data);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void on_folder_opened(GObject* source, GAsyncResult* result, gpointer data) {
    // Taking ownership first frees the callback on every path, null data included.
    std::unique_ptr<FolderOpened> done(static_cast<FolderOpened*>(data));
    g_autoptr(GError) error = nullptr;
    bool opened = false;
#if GTK_CHECK_VERSION(4, 10, 0)
    // Both APIs share this completion, so the source's type tells which finish call belongs to it.
    if (GTK_IS_FILE_LAUNCHER(source))
        opened = gtk_file_launcher_open_containing_folder_finish(GTK_FILE_LAUNCHER(source), result, &error);
    else
#endif
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        opened = gtk_show_uri_full_finish(GTK_WINDOW(source), result, &error);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // The error itself is dropped by g_autoptr; a failure reaches done only as false.
    if (done && *done) (*done)(opened);
}

void on_package_clicked(GtkButton*, GtkLabel* notice_label, GtkWindow* parent) {
    gtk_widget_set_tooltip_text(GTK_WIDGET(notice_label), nullptr);
    // The state is loaded afresh with no package root, so the archive holds what the live state
    // folder has now.
    const LoadedState state = load_state(std::nullopt);
    const auto archive = build_package(state.share, state.state_dir, state.config, state.events, state.analysis,
                                       package_output_dir(state.state_dir));
    // On failure the notice keeps the error in its tooltip, a line goes to stderr and an error
    // alert opens; clearing the tooltip first keeps an earlier failure's text from lingering after
    // a success.
    if (!archive) {
        set_label_text(notice_label, "Package failed");
        set_tooltip_text(GTK_WIDGET(notice_label), archive.error());
        const std::string line = error_line(archive.error());
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        show_alert(parent, AlertKind::Error, "Could not write the evidence tarball", archive.error());
        return;
    }
    set_label_text(notice_label, "Packaged");
    open_containing_folder(parent, archive.value());
}

}  // namespace memwarden
