#pragma once
// What the report renderer shows, decided without GTK: a list of blocks that
// the widget builder turns into labels, code boxes, grids, rules and spacers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace memwarden {

// A wrapping, selectable label with Pango markup.
struct LabelBlock {
    std::string markup;
    std::string css_class;
};

// One monospace line of a code box.
struct CodeLine {
    std::string markup;
    std::string css_class;  // an e820 class or "memwarden-md-pre"
};

// A vertical box ("memwarden-md-code") of code lines.
struct CodeBlock {
    std::vector<CodeLine> lines;
};

struct TableCell {
    int row = 0;
    int column = 0;
    std::string markup;
    std::vector<std::string> css_classes;
    bool hexpand = false;
    int max_width_chars = 0;
};

// A grid ("memwarden-md-table") of wrapping cell labels.
struct TableBlock {
    std::vector<TableCell> cells;
};

// The horizontal-rule label: plain text, no wrapping.
struct RuleBlock {
    std::string text;
};

// An empty label 8 pixels high, for an empty plain line.
struct SpacerBlock {
    int height = 8;
};

using RenderBlock = std::variant<LabelBlock, CodeBlock, TableBlock, RuleBlock, SpacerBlock>;

// Markup without anything but white space gives no label.
std::optional<LabelBlock> label_block(std::string markup, std::string css_class);

// The non-empty lines of a text (split at every "\n", a "\r" stays in its
// line); e820 lines are coloured by class. None when no line is left.
std::optional<CodeBlock> code_block(std::string_view text);

struct TableRow {
    bool header = false;
    std::vector<std::string> cells;  // cell texts, trimmed
};

// None for a table without rows.
std::optional<TableBlock> table_block(const std::vector<TableRow>& rows);

RuleBlock rule_block();

// One row of a rendered report as the list shows it: a whole block, a run of
// a code block's lines, or the cells of one table row. Long code blocks and
// tables are cut so that only what is on screen becomes widgets.
struct ReportItem {
    std::size_t block = 0;   // index into the blocks
    std::size_t first = 0;   // code: first line; table: first cell
    std::size_t count = 0;   // code: lines; table: cells of the row
    bool continues = false;  // goes on from the item before, without a gap
    bool ends = true;        // the block's last item
};

// Code lines per list item.
inline constexpr std::size_t kCodeLinesPerItem = 64;

// The items of the blocks, in order; a table row without cells adds none.
std::vector<ReportItem> report_items(const std::vector<RenderBlock>& blocks);

// One block per line of a plain text: every "\n" splits, a "\r" stays, and a
// final "\n" gives a last, empty line.
std::vector<RenderBlock> plain_text_blocks(std::string_view text);

}  // namespace memwarden
