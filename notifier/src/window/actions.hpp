#pragma once
// The window's actions that change something outside it: Fix (the in-band
// MR11 clear through pkexec, after a confirmation) and Package (an evidence
// tarball, then its folder opened).
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "window/gtk_api.hpp"
#include "window/views.hpp"

namespace memwarden {

// Made by each click on Fix, consumed once by run_fix.
struct PendingFix {
    ObjectRef<GtkWindow> parent;    // parent of the confirmation and of the result alert
    std::function<void()> on_done;  // refresh_after_fix, bound to the window state and the Fix button
};

// The pending fix of one older-GTK confirmation: emptied by the first
// response that reaches it.
using PendingFixSlot = std::optional<PendingFix>;

// "clicked" on Fix: asks for confirmation. Returns at once; the answer comes
// through the main loop.
void on_fix_clicked(GtkButton* button, const std::shared_ptr<ReportWindow>& window, GtkButton* fix_button,
                    GtkWindow* parent);

// "response" of the older-GTK confirmation. The pending fix is taken out of
// its slot before the dialog is closed: closing emits "response" again (with
// the delete code), and that second response must find the slot empty.
void on_fix_response(GtkDialog* dialog, int response, PendingFixSlot& slot);

// Runs the recover helper when accepted and reports its answer in an alert;
// a JSON answer also refreshes the window.
void run_fix(PendingFix pending, bool accepted);

// Shows Status again and re-evaluates Fix.
void refresh_after_fix(const std::shared_ptr<ReportWindow>& window, GtkButton* fix_button);

// "clicked" on Package: packs the live state folder and opens the folder that
// holds the archive, or reports why it could not.
void on_package_clicked(GtkButton* button, GtkLabel* notice_label, GtkWindow* parent);

// Told whether the folder was opened, once that is known.
using FolderOpened = std::function<void(bool opened)>;

// Opens the folder that holds `archive` in the user's file manager. A failure
// (no file manager registered, say) shows nothing: the archive is written and
// the notice says so. `done`, when given, learns the outcome.
void open_containing_folder(GtkWindow* parent, const std::string& archive, FolderOpened done = {});

// Completion of the folder opening, through GtkFileLauncher from GTK 4.10 on
// and gtk_show_uri_full before; `data` is an owned FolderOpened (or null).
void on_folder_opened(GObject* source, GAsyncResult* result, gpointer data);

}  // namespace memwarden
