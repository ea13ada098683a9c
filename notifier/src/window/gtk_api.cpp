#include "window/gtk_api.hpp"

#include "util/text.hpp"

namespace memwarden {

std::string c_text(std::string_view text) {
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
}

std::string take_gchar(char* owned) {
    GCharPtr holder(owned);
    return owned ? std::string(owned) : std::string();
}

void set_label_text(GtkLabel* label, std::string_view text) {
    gtk_label_set_text(label, c_text(text).c_str());
}

void set_tooltip_text(GtkWidget* widget, std::string_view text) {
    gtk_widget_set_tooltip_text(widget, c_text(text).c_str());
}

std::vector<GtkWidget*> widget_children(GtkWidget* widget) {
    std::vector<GtkWidget*> children;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child))
        children.push_back(child);
    return children;
}

void box_remove_all(GtkBox* box) {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(box))) gtk_box_remove(box, child);
}

bool gtk_runtime_at_least(unsigned major, unsigned minor) {
    return gtk_check_version(major, minor, 0) == nullptr;
}

}  // namespace memwarden
