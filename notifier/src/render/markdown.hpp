#pragma once
// The report renderer: Markdown (Analyze, Report) and plain lines (Status,
// Probe) appended to a vertical GtkBox as labels, code boxes and grids.
#include <gtk/gtk.h>

#include <string_view>
#include <vector>

#include "render/markup.hpp"
#include "render/render_blocks.hpp"

namespace memwarden {

// The blocks a Markdown text renders to.
std::vector<RenderBlock> markdown_blocks(std::string_view text);

void render_markdown(GtkBox* box, std::string_view text);
void render_plain_text(GtkBox* box, std::string_view text);

// Nothing when the markup is empty or only white space.
void append_label(GtkBox* box, std::string_view markup, const char* css_class);
// Nothing when the text has no non-empty line.
void append_code_block(GtkBox* box, std::string_view text);

void append_blocks(GtkBox* box, const std::vector<RenderBlock>& blocks);

// The "activate-link" handler every rendered label gets: lets GTK open http
// and https links and swallows every other scheme.
gboolean on_report_link(GtkLabel* label, const char* uri, gpointer data);

}  // namespace memwarden
