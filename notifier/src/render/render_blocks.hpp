#pragma once
// What the report renderer shows, decided without GTK: a list of blocks that
// the widget builder turns into labels, code boxes, grids, rules and spacers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "render/palette.hpp"

namespace memwarden {

// A wrapping, selectable label with Pango markup. A paragraph, heading or
// list item with more text than one label lays out is shown as several,
// each a later piece going on from the one before without a gap.
struct LabelBlock {
    std::string markup;
    std::string css_class;
    bool continues = false;
};

// One monospace line of a code box; a line longer than one label lays out
// goes on in the lines after it, each of its pieces styled as the whole line.
struct CodeLine {
    std::string markup;
    std::string css_class;  // an e820 class or "memwarden-md-pre"
    bool piece = false;     // of a line cut for length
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

// A table's cells, row by row. Long tables are most of a long report: the
// cells' texts are held in one string and a cell is built (its text coloured)
// as a TableCell only when asked for.
class TableCells {
public:
    class iterator {
    public:
        using value_type = TableCell;
        using difference_type = std::ptrdiff_t;
        iterator(const TableCells* cells, std::size_t index) : cells_(cells), index_(index) {}
        TableCell operator*() const { return (*cells_)[index_]; }
        iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const iterator& other) const { return index_ == other.index_; }
        bool operator!=(const iterator& other) const { return index_ != other.index_; }

    private:
        const TableCells* cells_;
        std::size_t index_;
    };

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    TableCell operator[](std::size_t index) const;
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

    // A cell's text, and its markup (the text, coloured).
    std::string_view text(std::size_t index) const;
    std::string markup(std::size_t index) const;
    std::size_t columns() const;
    bool header(std::size_t row) const;
    // The widest a cell's label grows, in characters.
    int max_width_chars() const;

    std::size_t rows() const;
    // The first cell of a row and the number of its cells.
    std::size_t row_first(std::size_t row) const;
    std::size_t row_size(std::size_t row) const;

    void add_row(bool header);
    // Adds a cell's (trimmed) text to the last row.
    void add_cell(std::string_view text);
    // Frees what growing the table reserved.
    void shrink_to_fit();

    TableCells();
    TableCells(const TableCells& other);
    TableCells& operator=(const TableCells& other);
    TableCells(TableCells&& other) noexcept;
    TableCells& operator=(TableCells&& other) noexcept;
    ~TableCells();

private:
    struct Data;
    // Held apart, so that a table is as small in a report's list of blocks as
    // a label: a long report holds tens of thousands of small tables among
    // hundreds of thousands of labels.
    std::unique_ptr<Data> data_;
};

// A grid ("memwarden-md-table") of wrapping cell labels.
struct TableBlock {
    TableCells cells;
};

// The horizontal-rule label: plain text, no wrapping.
struct RuleBlock {
    std::string text;
};

// An empty label 8 pixels high, for an empty plain line.
struct SpacerBlock {
    int height = 8;
};

// The lines of a plain text, shown one per row as plain_line_block gives
// them: a plain report is held as its text however many lines it has.
struct PlainBlock {
    std::string text;
};

using RenderBlock = std::variant<LabelBlock, CodeBlock, TableBlock, RuleBlock, SpacerBlock, PlainBlock>;

// Markup without anything but white space gives no label.
std::optional<LabelBlock> label_block(std::string markup, std::string css_class);

// The labels of a block's markup: none for only white space, else one per
// piece of at most kLabelTextBytes of text, the later ones continuing.
std::vector<LabelBlock> label_blocks(std::string_view markup, const std::string& css_class);

// The non-empty lines of a text (split at every "\n", a "\r" stays in its
// line); e820 lines are coloured by class. None when no line is left.
std::optional<CodeBlock> code_block(std::string_view text);

// Adds the non-empty lines of a text to a code box, as code_block does.
void append_code_lines(CodeBlock& block, std::string_view text);

struct TableRow {
    bool header = false;
    std::vector<std::string> cells;  // cell texts, trimmed
};

// None for a table without rows.
std::optional<TableBlock> table_block(const std::vector<TableRow>& rows);

RuleBlock rule_block();

// How a plain item is styled: a line by its own text; a piece of a line too
// long for one label as its whole line is, plain text or an e820 line.
enum class PieceStyle : std::uint8_t { line, text, e820 };

// One row of a rendered report as the list shows it: a whole block, a run of
// a code block's lines, the cells of one table row, or a plain line or a
// piece of one. Long code blocks and tables are cut so that only what is on
// screen becomes widgets.
struct ReportItem {
    std::size_t block = 0;                    // index into the blocks
    std::size_t first = 0;                    // code: first line; table: first cell; plain: first byte of the line
    std::size_t count = 0;                    // code: lines; table: cells of the row; plain: bytes of the line
    bool continues = false;                   // goes on from the item before, without a gap
    bool ends = true;                         // the block's last item
    PieceStyle style = PieceStyle::line;      // plain
    ReportColour e820 = ReportColour::Other;  // plain, a piece of an e820 line
};

// Code lines per list item; the most markup one item's lines hold together
// once it holds a line, and the most pieces of lines cut for length.
inline constexpr std::size_t kCodeLinesPerItem = 64;
inline constexpr std::size_t kCodeItemBytes = 16 * 1024;
inline constexpr std::size_t kCodeItemPieces = 1;

// The items of the blocks, in order; a table row without cells adds none.
std::vector<ReportItem> report_items(const std::vector<RenderBlock>& blocks);

// One block per line of a plain text: every "\n" splits, a "\r" stays, and a
// final "\n" gives a last, empty line.
std::vector<RenderBlock> plain_text_blocks(std::string_view text);

// The block of one plain line (without its "\n").
RenderBlock plain_line_block(std::string_view line);

// The block of a plain block's item: its line, or its piece of a long line.
RenderBlock plain_item_block(const PlainBlock& block, const ReportItem& item);

}  // namespace memwarden
