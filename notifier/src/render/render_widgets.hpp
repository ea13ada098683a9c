#pragma once
// The report renderer's widgets: Markdown (Analyze, Report) and plain lines
// (Status, Probe) as labels, code boxes and table rows. The window shows them
// through a list that builds only the rows on screen (report_list.hpp); the
// functions here append every row to a box at once.
#include <gtk/gtk.h>

#include <memory>
#include <string_view>
#include <vector>

#include "render/markup.hpp"
#include "render/render_blocks.hpp"

namespace memwarden {

struct TableColumns;

// A rendered text: its blocks, the rows the list shows, and each table's
// column widths once they have been measured.
struct ReportDocument {
    std::vector<RenderBlock> blocks;
    std::vector<ReportItem> items;
    std::vector<std::shared_ptr<TableColumns>> columns;  // per block; null until a row is built
};

std::shared_ptr<ReportDocument> report_document(std::vector<RenderBlock> blocks);
std::shared_ptr<ReportDocument> markdown_document(std::string_view text);
std::shared_ptr<ReportDocument> plain_text_document(std::string_view text);

// The widget of one item. A table row measures its table's columns the first
// time one of its rows is built.
GtkWidget* report_item_widget(ReportDocument& document, std::size_t item);

void render_markdown(GtkBox* box, std::string_view text);
void render_plain_text(GtkBox* box, std::string_view text);

// Nothing when the markup is empty or only white space.
void append_label(GtkBox* box, std::string_view markup, const char* css_class);
// Nothing when the text has no non-empty line.
void append_code_block(GtkBox* box, std::string_view text);

void append_blocks(GtkBox* box, std::vector<RenderBlock> blocks);

// The "activate-link" handler every rendered label gets: lets GTK open http
// and https links and swallows every other scheme.
gboolean on_report_link(GtkLabel* label, const char* uri, gpointer data);

// The style of the report's list and table rows (no background or padding of
// its own, the table's margins on its first and last rows); installed once
// on the default display.
void install_report_list_css();

}  // namespace memwarden
