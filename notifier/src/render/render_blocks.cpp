/*
 * Builds the GTK-free blocks of a rendered report and splits them into the list items that get
 * widgets only when on screen. Labels, code lines and table cells carry markup from escape_markup
 * and colorize, and long text is cut or split by kLabelTextBytes and kCellTextBytes. TableCells
 * packs every cell's text into one string behind a lazily made Data, and builds a TableCell with
 * its coloured markup only on access. report_items walks the blocks in order and yields code runs,
 * table rows, and plain lines or line pieces. plain_item_block turns a plain item back into the
 * block that shows it, which is how plain_text_blocks builds its result.
 */
#include "render/render_blocks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "render/label_pieces.hpp"
#include "render/markup.hpp"
#include "util/text.hpp"

namespace memwarden {

std::optional<LabelBlock> label_block(std::string markup, std::string css_class) {
    // trim sees the markup with its tags, so "<b></b>" still gives a label; only blank markup is
    // dropped.
    if (trim(markup).empty()) return std::nullopt;
    return LabelBlock{std::move(markup), std::move(css_class)};
}

std::vector<LabelBlock> label_blocks(std::string_view markup, const std::string& css_class) {
    std::vector<LabelBlock> labels;
    std::vector<std::string> pieces = markup_pieces(markup, kLabelTextBytes);
    // A single piece goes through label_block, which drops blank markup. With several pieces,
    // blankness is judged once on the whole markup and every piece is kept; labels.empty() is true
    // only for the first, so each later piece continues.
    if (pieces.size() == 1) {
        if (auto label = label_block(std::move(pieces[0]), css_class)) labels.push_back(std::move(*label));
        return labels;
    }
    if (trim(markup).empty()) return labels;
    for (std::string& piece : pieces) labels.push_back({std::move(piece), css_class, !labels.empty()});
    return labels;
}

namespace {

// Calls `line` with the offset and length of each line of a text. Unlike the
// capture readers, every "\n" splits here: a trailing one gives a last, empty
// line, and a "\r" is kept as part of its line.
template <typename Line>
void for_each_plain_line(std::string_view text, Line line) {
    // For example, "a\n\nb\n" calls (0,1), (2,0), (3,1) and (5,0); an empty text gives one call,
    // (0,0).
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            line(start, text.size() - start);
            return;
        }
        line(start, end - start);
        start = end + 1;
    }
}

CodeLine code_line(std::string_view text, std::optional<ReportColour> e820) {
    // The colour is read from the tone in force when the line is built and stays in the markup, so
    // a later theme change does not alter it.
    if (e820) {
        const E820Style style = e820_style_of(*e820);
        return {fmt::format("<span font_family=\"monospace\" foreground=\"{}\">{}</span>", style.colour,
                            escape_markup(text)),
                style.css_class};
    }
    return {fmt::format("<span font_family=\"monospace\">{}</span>", escape_markup(text)), "memwarden-md-pre"};
}

LabelBlock pre_label(std::string_view text) {
    // The span keeps the markup from being only white space: every line is a
    // label.
    return LabelBlock{fmt::format("<span font_family=\"monospace\">{}</span>", colorize(text)), "memwarden-md-pre"};
}

}  // namespace

void append_code_lines(CodeBlock& block, std::string_view text) {
    for_each_plain_line(text, [&](std::size_t first, std::size_t count) {
        // Empty lines add nothing. The e820 colour is taken from the whole line so every piece of
        // a long line keeps its style, and piece is set only when the line was split into more
        // than one.
        if (count == 0) return;
        const std::string_view line = text.substr(first, count);
        const std::optional<ReportColour> e820 = e820_colour(line);
        const std::vector<std::string_view> pieces = text_pieces(line, kLabelTextBytes);
        for (const std::string_view piece : pieces) {
            block.lines.push_back(code_line(piece, e820));
            block.lines.back().piece = pieces.size() > 1;
        }
    });
}

std::optional<CodeBlock> code_block(std::string_view text) {
    CodeBlock block;
    append_code_lines(block, text);
    if (block.lines.empty()) return std::nullopt;
    return block;
}

// Cells are stored flat: ends holds running end offsets into text, so cell i spans ends[i-1] to
// ends[i]. row_first holds each row's first cell in ascending order, and a row without cells
// shares its value with the next row.
struct TableCells::Data {
    std::string text;
    std::vector<uint32_t> ends;       // per cell: the end of its text
    std::vector<bool> coloured;       // per cell: its markup is not its text
    std::vector<uint32_t> row_first;  // per row
    std::vector<bool> header;         // per row
    std::size_t columns = 0;          // of the widest row
};

TableCells::TableCells(const TableCells& other) : data_(other.data_ ? std::make_unique<Data>(*other.data_) : nullptr) {}

TableCells& TableCells::operator=(const TableCells& other) {
    if (this != &other) data_ = other.data_ ? std::make_unique<Data>(*other.data_) : nullptr;
    return *this;
}

TableCells::TableCells() = default;
TableCells::TableCells(TableCells&& other) noexcept = default;
TableCells& TableCells::operator=(TableCells&& other) noexcept = default;
TableCells::~TableCells() = default;

std::size_t TableCells::size() const {
    return data_ ? data_->ends.size() : 0;
}

std::size_t TableCells::columns() const {
    return data_ ? data_->columns : 0;
}

// header, row_first, operator[], text, markup and row_size read data_ unchecked, so they need a
// table with at least one added row and an index in range.
bool TableCells::header(std::size_t row) const {
    return data_->header.at(row);
}

std::size_t TableCells::rows() const {
    return data_ ? data_->row_first.size() : 0;
}

std::size_t TableCells::row_first(std::size_t row) const {
    return data_->row_first.at(row);
}

TableCell TableCells::operator[](std::size_t index) const {
    const Data& d = *data_;
    // upper_bound finds the first row starting after the cell, so the cell's row is the one before
    // it. With row_first {0,3,5}, cell 4 is row 1, column 1; with {0,3,3}, cell 3 falls in row 2,
    // never in the empty row 1.
    const auto after = std::upper_bound(d.row_first.begin(), d.row_first.end(), static_cast<uint32_t>(index));
    const auto row = static_cast<std::size_t>(after - d.row_first.begin()) - 1;
    const std::size_t column = index - d.row_first[row];
    TableCell cell;
    cell.row = static_cast<int>(row);
    cell.column = static_cast<int>(column);
    cell.markup = markup(index);
    cell.css_classes.reserve(2);
    if (d.header[row]) {
        cell.css_classes.emplace_back("memwarden-md-th");
    } else {
        cell.css_classes.emplace_back("memwarden-md-td");
        // The row index counts header rows too, so the alternate class goes on the odd rows of the
        // whole table.
        if (row % 2 == 1) cell.css_classes.emplace_back("memwarden-md-td-alt");
    }
    // Only the last column of the widest row grows; no cell in a shorter row does.
    cell.hexpand = column + 1 == d.columns;
    cell.max_width_chars = max_width_chars();
    return cell;
}

std::string_view TableCells::text(std::size_t index) const {
    const Data& d = *data_;
    const std::size_t begin = index == 0 ? 0 : d.ends[index - 1];
    return std::string_view(d.text).substr(begin, d.ends[index] - begin);
}

std::string TableCells::markup(std::size_t index) const {
    // An unflagged cell returns its text as is: colorize_changes found that colorize would leave
    // it unchanged, so the result is the same and the scan is saved.
    return data_->coloured[index] ? colorize(text(index)) : std::string(text(index));
}

int TableCells::max_width_chars() const {
    // Two columns read as label and value and may run long; wider tables
    // share the width.
    return columns() < 3 ? 72 : 18;
}

std::size_t TableCells::row_size(std::size_t row) const {
    const Data& d = *data_;
    const std::size_t end = row + 1 < d.row_first.size() ? d.row_first[row + 1] : d.ends.size();
    return end - d.row_first[row];
}

void TableCells::add_row(bool header) {
    // Data is made on the first row, which is why size, columns and rows check for it. A new row
    // starts at the current cell count, and add_cell needs such a row before it.
    if (!data_) data_ = std::make_unique<Data>();
    data_->row_first.push_back(static_cast<uint32_t>(data_->ends.size()));
    data_->header.push_back(header);
}

void TableCells::add_cell(std::string_view whole) {
    Data& d = *data_;
    const std::string cut =
        text_piece_length(whole, kCellTextBytes) < whole.size() ? cut_with_mark(whole, kCellTextBytes) : std::string();
    const std::string_view text = cut.empty() ? whole : cut;
    d.text += text;
    // Checked after appending, so every stored offset and the cell count fit in uint32_t; past
    // that, std::length_error is thrown.
    if (d.text.size() > UINT32_MAX || d.ends.size() >= UINT32_MAX) throw std::length_error("table too large");
    d.ends.push_back(static_cast<uint32_t>(d.text.size()));
    // Most cells are their own markup; the others are coloured again when
    // built.
    d.coloured.push_back(colorize_changes(text));
    d.columns = std::max(d.columns, d.ends.size() - d.row_first.back());
}

void TableCells::shrink_to_fit() {
    if (!data_) return;
    data_->text.shrink_to_fit();
    data_->ends.shrink_to_fit();
    data_->coloured.shrink_to_fit();
    data_->row_first.shrink_to_fit();
    data_->header.shrink_to_fit();
}

std::optional<TableBlock> table_block(const std::vector<TableRow>& rows) {
    if (rows.empty()) return std::nullopt;
    TableBlock table;
    for (const TableRow& row : rows) {
        table.cells.add_row(row.header);
        for (const std::string& cell : row.cells) table.cells.add_cell(cell);
    }
    table.cells.shrink_to_fit();
    return table;
}

RenderBlock plain_line_block(std::string_view line) {
    // An empty line gives a spacer. Only a line over kLabelTextBytes is cut, with a mark.
    if (line.empty()) return SpacerBlock{};
    // The items of a plain text show a longer line in pieces; alone, it is cut.
    const std::string cut =
        text_piece_length(line, kLabelTextBytes) < line.size() ? cut_with_mark(line, kLabelTextBytes) : std::string();
    const std::string_view shown = cut.empty() ? line : cut;
    // The e820 colour is judged on the uncut line, so cutting cannot drop its marker.
    if (const auto e820 = e820_colour(line)) return CodeBlock{{code_line(shown, e820)}};
    return pre_label(shown);
}

RenderBlock plain_item_block(const PlainBlock& block, const ReportItem& item) {
    const std::string_view text = std::string_view(block.text).substr(item.first, item.count);
    // Whole-line items fall through to plain_line_block below. text and e820 items are pieces of a
    // longer line and keep the style that for_each_plain_item chose from that whole line.
    switch (item.style) {
        case PieceStyle::line:
            break;
        case PieceStyle::text: {
            LabelBlock label = pre_label(text);
            label.continues = item.continues;
            return label;
        }
        case PieceStyle::e820:
            return CodeBlock{{code_line(text, item.e820)}};
    }
    return plain_line_block(text);
}

std::vector<RenderBlock> plain_text_blocks(std::string_view text) {
    std::vector<RenderBlock> plain;
    // The text is wrapped in one PlainBlock and taken apart again by report_items, so the result
    // matches the list's items: "a\n" gives a label for "a", then a spacer.
    plain.emplace_back(PlainBlock{std::string(text)});
    std::vector<RenderBlock> blocks;
    for (const ReportItem& item : report_items(plain))
        blocks.push_back(plain_item_block(std::get<PlainBlock>(plain[0]), item));
    return blocks;
}

namespace {

// Calls `run` with the first line and the number of lines of each item of a
// code block: at most kCodeLinesPerItem lines, no more markup than
// kCodeItemBytes once it holds a line, and at most kCodeItemPieces pieces of
// cut lines.
template <typename Run>
void for_each_code_run(const CodeBlock& code, Run run) {
    std::size_t first = 0;
    std::size_t bytes = 0;
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < code.lines.size(); ++i) {
        const CodeLine& line = code.lines[i];
        // A run is cut before line i only once it holds a line, so a single line over
        // kCodeItemBytes still gets its own item. For example, 130 short lines give runs (0,64),
        // (64,64) and (128,2); with kCodeItemPieces at 1, a second cut-line piece always starts a
        // new run.
        if (i > first && (i - first == kCodeLinesPerItem || bytes + line.markup.size() > kCodeItemBytes ||
                          (line.piece && pieces == kCodeItemPieces))) {
            run(first, i - first);
            first = i;
            bytes = pieces = 0;
        }
        bytes += line.markup.size();
        pieces += line.piece ? 1 : 0;
    }
    if (first < code.lines.size()) run(first, code.lines.size() - first);
}

// Calls `piece` with each item of a plain text: a line, or the pieces of a
// line too long for one label, styled as their whole line.
template <typename Piece>
void for_each_plain_item(std::string_view text, Piece piece) {
    for_each_plain_line(text, [&](std::size_t first, std::size_t count) {
        const std::string_view line = text.substr(first, count);
        if (text_piece_length(line, kLabelTextBytes) == count) {
            piece(ReportItem{0, first, count, false, true});
            return;
        }
        const std::optional<ReportColour> e820 = e820_colour(line);
        std::size_t offset = 0;
        for (const std::string_view part : text_pieces(line, kLabelTextBytes)) {
            // Pieces after the first continue, and only the one reaching the line's end ends it: a
            // line cut in three gives continues false, true, true and ends false, false, true.
            ReportItem item{0, first + offset, part.size(), offset > 0, offset + part.size() == count};
            item.style = e820 ? PieceStyle::e820 : PieceStyle::text;
            item.e820 = e820.value_or(ReportColour::Other);
            piece(item);
            offset += part.size();
        }
    });
}

}  // namespace

std::vector<ReportItem> report_items(const std::vector<RenderBlock>& blocks) {
    // Counted first: a long report has hundreds of thousands of items.
    std::size_t count = 0;
    for (const RenderBlock& block : blocks) {
        if (const auto* code = std::get_if<CodeBlock>(&block)) {
            for_each_code_run(*code, [&](std::size_t, std::size_t) { ++count; });
        } else if (const auto* table = std::get_if<TableBlock>(&block)) {
            count += table->cells.rows();
        } else if (const auto* plain = std::get_if<PlainBlock>(&block)) {
            count += static_cast<std::size_t>(std::count(plain->text.begin(), plain->text.end(), '\n')) + 1;
        } else {
            ++count;
        }
    }
    std::vector<ReportItem> items;
    items.reserve(count);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::size_t start = items.size();
        if (const auto* code = std::get_if<CodeBlock>(&blocks[b])) {
            for_each_code_run(*code, [&](std::size_t first, std::size_t lines) { items.push_back({b, first, lines}); });
        } else if (const auto* table = std::get_if<TableBlock>(&blocks[b])) {
            for (std::size_t row = 0; row < table->cells.rows(); ++row) {
                if (const std::size_t cells = table->cells.row_size(row))
                    items.push_back({b, table->cells.row_first(row), cells});
            }
        } else if (const auto* plain = std::get_if<PlainBlock>(&blocks[b])) {
            // Each line stands apart, as a block of its own.
            for_each_plain_item(plain->text, [&](ReportItem item) {
                item.block = b;
                items.push_back(item);
            });
            // Plain items bring continues and ends from for_each_plain_item, and a label's come
            // from its block, so both skip the loop below.
            continue;
        } else if (const auto* label = std::get_if<LabelBlock>(&blocks[b])) {
            items.push_back({b, 0, 0, label->continues, true});
            continue;
        } else {
            items.push_back({b, 0, 0});
        }
        // Within a code block or table, the first item starts fresh, the rest continue, and only
        // the last ends the block; a table with only empty rows adds no item, so the loop does
        // nothing.
        for (std::size_t i = start; i < items.size(); ++i) {
            items[i].continues = i > start;
            items[i].ends = i + 1 == items.size();
        }
    }
    return items;
}

RuleBlock rule_block() {
    std::string text;
    // The rule is 16 copies of one box-drawing character, which takes several bytes in UTF-8.
    for (int i = 0; i < 16; ++i) text += "─";
    return RuleBlock{std::move(text)};
}

}  // namespace memwarden
