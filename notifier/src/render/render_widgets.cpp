// Turns render blocks into GTK widgets appended to the view's box.
#include "render/markdown.hpp"

namespace memwarden {

namespace {

// Wrapping, left-aligned, selectable: the look of every report label.
GtkWidget* wrapping_label(const std::string& markup, const std::string& css_class) {
    GtkWidget* label = gtk_label_new(nullptr);
    GtkLabel* l = GTK_LABEL(label);
    gtk_label_set_markup(l, markup.c_str());
    gtk_label_set_wrap(l, TRUE);
    gtk_label_set_wrap_mode(l, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_natural_wrap_mode(l, GTK_NATURAL_WRAP_WORD);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    gtk_label_set_xalign(l, 0.0f);
    gtk_label_set_selectable(l, TRUE);
    gtk_widget_add_css_class(label, css_class.c_str());
    return label;
}

GtkWidget* build_label(const LabelBlock& block) {
    GtkWidget* label = wrapping_label(block.markup, block.css_class);
    g_signal_connect(label, "activate-link", G_CALLBACK(on_report_link), nullptr);
    return label;
}

GtkWidget* build_code(const CodeBlock& block) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(box, "memwarden-md-code");
    gtk_widget_set_halign(box, GTK_ALIGN_FILL);
    gtk_widget_set_hexpand(box, TRUE);
    for (const CodeLine& line : block.lines) gtk_box_append(GTK_BOX(box), wrapping_label(line.markup, line.css_class));
    return box;
}

GtkWidget* build_table(const TableBlock& block) {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), 0);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 0);
    gtk_widget_set_hexpand(grid, TRUE);
    gtk_widget_set_halign(grid, GTK_ALIGN_FILL);
    gtk_widget_add_css_class(grid, "memwarden-md-table");
    for (const TableCell& cell : block.cells) {
        GtkWidget* label = gtk_label_new(nullptr);
        GtkLabel* l = GTK_LABEL(label);
        gtk_label_set_markup(l, cell.markup.c_str());
        gtk_label_set_wrap(l, TRUE);
        gtk_label_set_wrap_mode(l, PANGO_WRAP_WORD_CHAR);
        gtk_label_set_natural_wrap_mode(l, GTK_NATURAL_WRAP_WORD);
        gtk_widget_set_halign(label, GTK_ALIGN_FILL);
        gtk_widget_set_hexpand(label, cell.hexpand ? TRUE : FALSE);
        gtk_label_set_max_width_chars(l, cell.max_width_chars);
        gtk_label_set_xalign(l, 0.0f);
        gtk_label_set_selectable(l, TRUE);
        for (const std::string& css_class : cell.css_classes) gtk_widget_add_css_class(label, css_class.c_str());
        gtk_grid_attach(GTK_GRID(grid), label, cell.column, cell.row, 1, 1);
    }
    return grid;
}

GtkWidget* build_rule(const RuleBlock& block) {
    GtkWidget* label = gtk_label_new(block.text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), FALSE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_add_css_class(label, "memwarden-md-p");
    return label;
}

GtkWidget* build_spacer(const SpacerBlock& block) {
    GtkWidget* label = gtk_label_new(nullptr);
    g_object_set(label, "height-request", block.height, nullptr);
    return label;
}

struct BlockBuilder {
    GtkWidget* operator()(const LabelBlock& b) const { return build_label(b); }
    GtkWidget* operator()(const CodeBlock& b) const { return build_code(b); }
    GtkWidget* operator()(const TableBlock& b) const { return build_table(b); }
    GtkWidget* operator()(const RuleBlock& b) const { return build_rule(b); }
    GtkWidget* operator()(const SpacerBlock& b) const { return build_spacer(b); }
};

}  // namespace

gboolean on_report_link(GtkLabel*, const char* uri, gpointer) {
    // FALSE lets GTK's own handler open the link; TRUE ends the activation.
    return uri != nullptr && link_opens(uri) ? FALSE : TRUE;
}

void append_blocks(GtkBox* box, const std::vector<RenderBlock>& blocks) {
    for (const RenderBlock& block : blocks) gtk_box_append(box, std::visit(BlockBuilder{}, block));
}

void append_label(GtkBox* box, std::string_view markup, const char* css_class) {
    if (auto block = label_block(std::string(markup), css_class ? css_class : ""))
        gtk_box_append(box, build_label(*block));
}

void append_code_block(GtkBox* box, std::string_view text) {
    if (auto block = code_block(text)) gtk_box_append(box, build_code(*block));
}

void render_plain_text(GtkBox* box, std::string_view text) {
    append_blocks(box, plain_text_blocks(text));
}

void render_markdown(GtkBox* box, std::string_view text) {
    append_blocks(box, markdown_blocks(text));
}

}  // namespace memwarden
