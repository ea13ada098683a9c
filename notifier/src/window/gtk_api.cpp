/*
 * Implements the GTK helpers: every text passes through c_text before a C-string setter, and the
 * top-level listing borrows window pointers that GTK keeps.
 */
#include "window/gtk_api.hpp"

#include "util/text.hpp"

namespace memwarden {

std::string c_text(std::string_view text) {
    // The C API would stop at an embedded NUL anyway, so the text is cut there first; for example,
    // "ab\0cd" becomes "ab".
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    // Valid text is copied as it is; only invalid text goes through the lossy conversion.
    return is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
}

void set_label_text(GtkLabel* label, std::string_view text) {
    gtk_label_set_text(label, c_text(text).c_str());
}

void set_tooltip_text(GtkWidget* widget, std::string_view text) {
    gtk_widget_set_tooltip_text(widget, c_text(text).c_str());
}

// Each removal makes the next child the first, so the loop ends once the box is empty.
void box_remove_all(GtkBox* box) {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(box))) gtk_box_remove(box, child);
}

std::vector<GtkWindow*> toplevel_windows() {
    std::vector<GtkWindow*> out;
    GListModel* list = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        // The list keeps its own reference; ours is dropped at once.
        g_autoptr(GtkWindow) window = GTK_WINDOW(g_list_model_get_item(list, i));
        out.push_back(window);
    }
    return out;
}

}  // namespace memwarden
