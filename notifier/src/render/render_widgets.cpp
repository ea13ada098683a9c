// Turns render blocks into GTK widgets: one widget per report item.
#include "render/render_widgets.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <unordered_map>

#include "render/markdown.hpp"

namespace memwarden {

// The widths of a table's columns, measured once per table from every cell's
// text, so that rows built one at a time line up. Widths include the cells'
// padding and border.
struct TableColumns {
    std::vector<int> floor;    // a character: narrower, a cell would not show its text
    std::vector<int> minimum;  // the widest word of the column
    std::vector<int> natural;  // the widest cell, capped at its label's max width
    int sum_floor = 0;
    int sum_minimum = 0;
    int sum_natural = 0;

    // The width of each column for a row `width` pixels wide: natural widths
    // when they fit (the last column takes the rest); else GTK's own
    // distribution above the widest words, so that a word is broken only
    // when the window is too narrow for it; else above the floor.
    std::vector<int> widths(int width) const {
        std::vector<int> out = natural;
        if (out.empty()) return out;
        if (width >= sum_natural) {
            out.back() += width - sum_natural;
            return out;
        }
        const bool words_fit = width >= sum_minimum;
        const std::vector<int>& base = words_fit ? minimum : floor;
        std::vector<GtkRequestedSize> sizes(natural.size());
        for (std::size_t c = 0; c < sizes.size(); ++c)
            sizes[c] = {nullptr, base[c], words_fit ? natural[c] : minimum[c]};
        gtk_distribute_natural_allocation(std::max(0, width - (words_fit ? sum_minimum : sum_floor)),
                                          static_cast<guint>(sizes.size()), sizes.data());
        for (std::size_t c = 0; c < sizes.size(); ++c) out[c] = sizes[c].minimum_size;
        return out;
    }
};

namespace {

// Pango may insert a hyphen where it breaks a word; a report shows its
// tokens (unit names, numbers) as they are.
PangoAttrList* no_hyphens() {
    static PangoAttrList* const attrs = [] {
        PangoAttrList* list = pango_attr_list_new();
        pango_attr_list_insert(list, pango_attr_insert_hyphens_new(FALSE));
        return list;
    }();
    return attrs;
}

// Wrapping, left-aligned, selectable: the look of every report label.
GtkWidget* wrapping_label(const std::string& markup) {
    GtkWidget* label = gtk_label_new(nullptr);
    GtkLabel* l = GTK_LABEL(label);
    gtk_label_set_markup(l, markup.c_str());
    gtk_label_set_attributes(l, no_hyphens());
    gtk_label_set_wrap(l, TRUE);
    gtk_label_set_wrap_mode(l, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_natural_wrap_mode(l, GTK_NATURAL_WRAP_WORD);
    gtk_widget_set_halign(label, GTK_ALIGN_FILL);
    gtk_label_set_xalign(l, 0.0f);
    gtk_label_set_selectable(l, TRUE);
    return label;
}

// The least width a block's label claims, in characters. Left to itself, a
// label wrapping at any character finds its least width by laying its whole
// text out a character per line, which makes measuring a screen of lines ten
// times dearer. A block is always given the whole width of the report, which
// the bar of buttons under it keeps far wider than this.
constexpr int kBlockLeastChars = 16;

GtkWidget* block_label(const std::string& markup, const std::string& css_class) {
    GtkWidget* label = wrapping_label(markup);
    gtk_label_set_width_chars(GTK_LABEL(label), kBlockLeastChars);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_widget_add_css_class(label, css_class.c_str());
    return label;
}

GtkWidget* build_label(const LabelBlock& block) {
    GtkWidget* label = block_label(block.markup, block.css_class);
    g_signal_connect(label, "activate-link", G_CALLBACK(on_report_link), nullptr);
    return label;
}

GtkWidget* build_code(const CodeBlock& block, std::size_t first, std::size_t count) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(box, "memwarden-md-code");
    gtk_widget_set_halign(box, GTK_ALIGN_FILL);
    gtk_widget_set_hexpand(box, TRUE);
    const std::size_t end = std::min(block.lines.size(), first + count);
    for (std::size_t i = first; i < end; ++i)
        gtk_box_append(GTK_BOX(box), block_label(block.lines[i].markup, block.lines[i].css_class));
    return box;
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

// --- table rows -----------------------------------------------------------

constexpr const char* kColumnsKey = "memwarden-table-columns";

const TableColumns* row_columns(GtkWidget* row) {
    auto* held = static_cast<std::shared_ptr<TableColumns>*>(g_object_get_data(G_OBJECT(row), kColumnsKey));
    return held ? held->get() : nullptr;
}

GtkSizeRequestMode row_request_mode(GtkWidget*) {
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

// The width of each cell of a row `width` pixels wide. Narrower than its
// widest words, a column is narrowed down to a character; a cell whose text
// has a wider glyph keeps its label's own minimum, as GTK measures nothing
// below it.
std::vector<int> cell_widths(GtkWidget* row, const TableColumns& columns, int width) {
    std::vector<int> widths = columns.widths(width);
    if (width >= columns.sum_minimum) return widths;
    std::size_t c = 0;
    for (GtkWidget* cell = gtk_widget_get_first_child(row); cell && c < widths.size();
         cell = gtk_widget_get_next_sibling(cell), ++c) {
        int cell_min = 0;
        gtk_widget_measure(cell, GTK_ORIENTATION_HORIZONTAL, -1, &cell_min, nullptr, nullptr, nullptr);
        widths[c] = std::max(widths[c], cell_min);
    }
    return widths;
}

void row_measure(GtkWidget* row, GtkOrientation orientation, int for_size, int* minimum, int* natural,
                 int* minimum_baseline, int* natural_baseline) {
    *minimum_baseline = -1;
    *natural_baseline = -1;
    const TableColumns* columns = row_columns(row);
    if (columns == nullptr) {
        *minimum = *natural = 0;
        return;
    }
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        *minimum = columns->sum_floor;
        *natural = columns->sum_natural;
        return;
    }
    const std::vector<int> widths = cell_widths(row, *columns, for_size < 0 ? columns->sum_natural : for_size);
    *minimum = *natural = 0;
    std::size_t c = 0;
    for (GtkWidget* cell = gtk_widget_get_first_child(row); cell && c < widths.size();
         cell = gtk_widget_get_next_sibling(cell), ++c) {
        int cell_min = 0;
        int cell_nat = 0;
        gtk_widget_measure(cell, GTK_ORIENTATION_VERTICAL, widths[c], &cell_min, &cell_nat, nullptr, nullptr);
        *minimum = std::max(*minimum, cell_min);
        *natural = std::max(*natural, cell_nat);
    }
}

// Every cell of a row is as high as the row, as in a grid.
void row_allocate(GtkWidget* row, int width, int height, int) {
    const TableColumns* columns = row_columns(row);
    if (columns == nullptr) return;
    const std::vector<int> widths = cell_widths(row, *columns, width);
    int x = 0;
    std::size_t c = 0;
    for (GtkWidget* cell = gtk_widget_get_first_child(row); cell && c < widths.size();
         cell = gtk_widget_get_next_sibling(cell), ++c) {
        const GtkAllocation area{x, 0, widths[c], height};
        gtk_widget_size_allocate(cell, &area, -1);
        x += widths[c];
    }
}

// What a cell label adds around its text (padding, border), measured on an
// empty label of the same classes.
int cell_extents(GtkWidget* probe) {
    int minimum = 0;
    gtk_widget_measure(probe, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr, nullptr);
    return minimum;
}

// The widest run of non-blank characters of a laid-out text, in Pango units.
int widest_word(PangoLayout* layout) {
    const char* text = pango_layout_get_text(layout);
    const int length = static_cast<int>(std::strlen(text));
    int widest = 0;
    int start = -1;
    for (int i = 0; i <= length; ++i) {
        const bool blank = i == length || text[i] == ' ' || text[i] == '\n' || text[i] == '\t';
        if (!blank && start < 0) start = i;
        if (blank && start >= 0) {
            PangoRectangle from;
            PangoRectangle to;
            pango_layout_index_to_pos(layout, start, &from);
            pango_layout_index_to_pos(layout, i, &to);
            widest = std::max(widest, std::abs(to.x - from.x));
            start = -1;
        }
    }
    return widest;
}

std::shared_ptr<TableColumns> measure_columns(const TableBlock& table) {
    auto columns = std::make_shared<TableColumns>();
    const TableCells& cells = table.cells;
    columns->floor.assign(cells.columns(), 0);
    columns->minimum.assign(cells.columns(), 0);
    columns->natural.assign(cells.columns(), 0);

    // One label per kind of cell gives the font and the extents; each text is
    // laid out once, unwrapped, as the label measures its natural width.
    g_autoptr(GtkWidget) header_label = g_object_ref_sink(wrapping_label(""));
    g_autoptr(GtkWidget) body_label = g_object_ref_sink(wrapping_label(""));
    gtk_widget_add_css_class(header_label, "memwarden-md-th");
    gtk_widget_add_css_class(body_label, "memwarden-md-td");
    g_autoptr(PangoLayout) header_layout = gtk_widget_create_pango_layout(header_label, nullptr);
    g_autoptr(PangoLayout) body_layout = gtk_widget_create_pango_layout(body_label, nullptr);
    struct Probe {
        PangoLayout* layout;
        int extents;
        int char_pixels;  // Pango units
    };
    auto make_probe = [](GtkWidget* label, PangoLayout* layout) {
        pango_layout_set_attributes(layout, no_hyphens());
        const std::unique_ptr<PangoFontMetrics, decltype(&pango_font_metrics_unref)> metrics(
            pango_context_get_metrics(pango_layout_get_context(layout), nullptr, nullptr), pango_font_metrics_unref);
        return Probe{layout, cell_extents(label),
                     std::max(pango_font_metrics_get_approximate_char_width(metrics.get()),
                              pango_font_metrics_get_approximate_digit_width(metrics.get()))};
    };
    const Probe probes[2] = {make_probe(header_label, header_layout), make_probe(body_label, body_layout)};

    // Long tables repeat their values (kinds, counts, states): each distinct
    // text of a kind of cell is laid out once. A text's markup follows from
    // it, so the texts, held by the table, are the keys.
    struct Widths {
        int natural;
        int word;
    };
    std::unordered_map<std::string_view, Widths> seen[2];
    const int max_width_chars = cells.max_width_chars();
    for (std::size_t row = 0; row < cells.rows(); ++row) {
        const int kind = cells.header(row) ? 0 : 1;
        const Probe& probe = probes[kind];
        const std::size_t first = cells.row_first(row);
        for (std::size_t i = first; i < first + cells.row_size(row); ++i) {
            auto [it, added] = seen[kind].try_emplace(cells.text(i), Widths{0, 0});
            if (added) {
                // A text that is its own markup needs no parsing.
                const std::string markup = cells.markup(i);
                if (markup == cells.text(i)) {
                    pango_layout_set_attributes(probe.layout, no_hyphens());
                    pango_layout_set_text(probe.layout, markup.c_str(), static_cast<int>(markup.size()));
                } else {
                    pango_layout_set_markup(probe.layout, markup.c_str(), -1);
                }
                PangoRectangle logical;
                pango_layout_get_extents(probe.layout, nullptr, &logical);
                it->second = {logical.width, widest_word(probe.layout)};
            }
            const int natural = std::min(it->second.natural, probe.char_pixels * max_width_chars);
            const int word = std::min(it->second.word, natural);
            const std::size_t c = i - first;
            columns->natural[c] = std::max(columns->natural[c], PANGO_PIXELS_CEIL(natural) + probe.extents);
            columns->minimum[c] = std::max(columns->minimum[c], PANGO_PIXELS_CEIL(word) + probe.extents);
            columns->floor[c] = std::max(columns->floor[c], PANGO_PIXELS_CEIL(probe.char_pixels) + probe.extents);
        }
    }
    for (std::size_t c = 0; c < columns->floor.size(); ++c)
        columns->floor[c] = std::min(columns->floor[c], columns->minimum[c]);
    columns->sum_floor = std::accumulate(columns->floor.begin(), columns->floor.end(), 0);
    columns->sum_minimum = std::accumulate(columns->minimum.begin(), columns->minimum.end(), 0);
    columns->sum_natural = std::accumulate(columns->natural.begin(), columns->natural.end(), 0);
    return columns;
}

// One table row: its cells side by side at the table's column widths. The
// first row carries the table's top margin, the last its bottom margin.
GtkWidget* build_table_row(const TableBlock& table, const ReportItem& item,
                           const std::shared_ptr<TableColumns>& columns) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_layout_manager(row, gtk_custom_layout_new(row_request_mode, row_measure, row_allocate));
    g_object_set_data_full(G_OBJECT(row), kColumnsKey, new std::shared_ptr<TableColumns>(columns),
                           [](gpointer p) { delete static_cast<std::shared_ptr<TableColumns>*>(p); });
    gtk_widget_add_css_class(row, "memwarden-md-table");
    gtk_widget_add_css_class(row, "report-table-row");
    gtk_widget_set_hexpand(row, TRUE);
    gtk_widget_set_halign(row, GTK_ALIGN_FILL);
    if (!item.continues) gtk_widget_set_margin_top(row, 8);
    if (item.ends) gtk_widget_set_margin_bottom(row, 12);

    // A row that skips a column (a short row) keeps its cells at their columns.
    int next_column = 0;
    const std::size_t end = std::min(table.cells.size(), item.first + item.count);
    for (std::size_t i = item.first; i < end; ++i) {
        const TableCell& cell = table.cells[i];
        for (; next_column < cell.column; ++next_column) gtk_box_append(GTK_BOX(row), gtk_label_new(nullptr));
        GtkWidget* label = wrapping_label(cell.markup);
        gtk_widget_set_hexpand(label, cell.hexpand ? TRUE : FALSE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), cell.max_width_chars);
        for (const std::string& css_class : cell.css_classes) gtk_widget_add_css_class(label, css_class.c_str());
        gtk_box_append(GTK_BOX(row), label);
        next_column = cell.column + 1;
    }
    return row;
}

}  // namespace

std::shared_ptr<ReportDocument> report_document(std::vector<RenderBlock> blocks) {
    auto document = std::make_shared<ReportDocument>();
    document->blocks = std::move(blocks);
    document->items = report_items(document->blocks);
    document->columns.resize(document->blocks.size());
    return document;
}

std::shared_ptr<ReportDocument> markdown_document(std::string_view text) {
    return report_document(markdown_blocks(text));
}

std::shared_ptr<ReportDocument> plain_text_document(std::string_view text) {
    std::vector<RenderBlock> blocks;
    blocks.emplace_back(PlainBlock{std::string(text)});
    return report_document(std::move(blocks));
}

GtkWidget* report_item_widget(ReportDocument& document, std::size_t index) {
    install_report_list_css();
    const ReportItem& item = document.items.at(index);
    std::optional<RenderBlock> line;
    if (const auto* plain = std::get_if<PlainBlock>(&document.blocks.at(item.block))) {
        line = plain_item_block(*plain, item);
        if (const auto* code = std::get_if<CodeBlock>(&*line)) return build_code(*code, 0, code->lines.size());
    }
    const RenderBlock& block = line ? *line : document.blocks.at(item.block);
    if (const auto* b = std::get_if<LabelBlock>(&block)) return build_label(*b);
    if (const auto* b = std::get_if<CodeBlock>(&block)) return build_code(*b, item.first, item.count);
    if (const auto* b = std::get_if<TableBlock>(&block)) {
        std::shared_ptr<TableColumns>& columns = document.columns[item.block];
        if (!columns) columns = measure_columns(*b);
        return build_table_row(*b, item, columns);
    }
    if (const auto* b = std::get_if<RuleBlock>(&block)) return build_rule(*b);
    return build_spacer(std::get<SpacerBlock>(block));
}

gboolean on_report_link(GtkLabel*, const char* uri, gpointer) {
    // FALSE lets GTK's own handler open the link; TRUE ends the activation.
    return uri != nullptr && link_opens(uri) ? FALSE : TRUE;
}

void append_blocks(GtkBox* box, std::vector<RenderBlock> blocks) {
    const auto document = report_document(std::move(blocks));
    for (std::size_t i = 0; i < document->items.size(); ++i) gtk_box_append(box, report_item_widget(*document, i));
}

void append_label(GtkBox* box, std::string_view markup, const char* css_class) {
    if (auto block = label_block(std::string(markup), css_class ? css_class : ""))
        gtk_box_append(box, build_label(*block));
}

void append_code_block(GtkBox* box, std::string_view text) {
    if (auto block = code_block(text)) gtk_box_append(box, build_code(*block, 0, block->lines.size()));
}

void render_plain_text(GtkBox* box, std::string_view text) {
    append_blocks(box, plain_text_blocks(text));
}

void render_markdown(GtkBox* box, std::string_view text) {
    append_blocks(box, markdown_blocks(text));
}

void install_report_list_css() {
    static std::once_flag once;
    std::call_once(once, [] {
        static constexpr std::string_view kCss =
            "listview.report-list, listview.report-list > row, listview.report-list > row:hover,"
            " listview.report-list > row:selected, listview.report-list > row:focus"
            " { background: none; padding: 0; border: none; outline: none; box-shadow: none; }\n"
            ".memwarden-md-table.report-table-row { margin: 0; }\n";
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return;
        g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_css_provider_load_from_data(provider, kCss.data(), static_cast<gssize>(kCss.size()));
        G_GNUC_END_IGNORE_DEPRECATIONS
        // Above the report sheet's priority: a provider of lower priority
        // loses whatever its selectors' specificity.
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                                   GTK_STYLE_PROVIDER_PRIORITY_USER + 1);
    });
}

}  // namespace memwarden
