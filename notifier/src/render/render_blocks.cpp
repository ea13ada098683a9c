#include "render/render_blocks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "render/markup.hpp"
#include "util/text.hpp"

namespace memwarden {

std::optional<LabelBlock> label_block(std::string markup, std::string css_class) {
    if (trim(markup).empty()) return std::nullopt;
    return LabelBlock{std::move(markup), std::move(css_class)};
}

std::optional<CodeBlock> code_block(std::string_view text) {
    CodeBlock block;
    for (const std::string& line : split(text, '\n')) {
        if (line.empty()) continue;
        if (const auto style = e820_style(line)) {
            block.lines.push_back({fmt::format("<span font_family=\"monospace\" foreground=\"{}\">{}</span>",
                                               style->colour, escape_markup(line)),
                                   style->css_class});
        } else {
            block.lines.push_back(
                {fmt::format("<span font_family=\"monospace\">{}</span>", escape_markup(line)), "memwarden-md-pre"});
        }
    }
    if (block.lines.empty()) return std::nullopt;
    return block;
}

TableCell TableCells::operator[](std::size_t index) const {
    const auto after = std::upper_bound(row_first_.begin(), row_first_.end(), static_cast<uint32_t>(index));
    const auto row = static_cast<std::size_t>(after - row_first_.begin()) - 1;
    const std::size_t column = index - row_first_[row];
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    TableCell cell;
    cell.row = static_cast<int>(row);
    cell.column = static_cast<int>(column);
    const std::string_view text = std::string_view(text_).substr(begin, ends_[index] - begin);
    cell.markup = coloured_[index] ? colorize(text) : std::string(text);
    cell.css_classes.reserve(2);
    if (header_[row]) {
        cell.css_classes.emplace_back("memwarden-md-th");
    } else {
        cell.css_classes.emplace_back("memwarden-md-td");
        if (row % 2 == 1) cell.css_classes.emplace_back("memwarden-md-td-alt");
    }
    cell.hexpand = column + 1 == columns_;
    // Two columns read as label and value and may run long; wider tables
    // share the width.
    cell.max_width_chars = columns_ < 3 ? 72 : 18;
    return cell;
}

std::size_t TableCells::row_size(std::size_t row) const {
    const std::size_t end = row + 1 < row_first_.size() ? row_first_[row + 1] : ends_.size();
    return end - row_first_[row];
}

void TableCells::add_row(bool header) {
    row_first_.push_back(static_cast<uint32_t>(ends_.size()));
    header_.push_back(header);
}

void TableCells::add_cell(std::string_view text) {
    text_ += text;
    if (text_.size() > UINT32_MAX || ends_.size() >= UINT32_MAX) throw std::length_error("table too large");
    ends_.push_back(static_cast<uint32_t>(text_.size()));
    // Most cells are their own markup; the others are coloured again when
    // built.
    coloured_.push_back(colorize(text) != text);
    columns_ = std::max(columns_, ends_.size() - row_first_.back());
}

void TableCells::shrink_to_fit() {
    text_.shrink_to_fit();
    ends_.shrink_to_fit();
    coloured_.shrink_to_fit();
    row_first_.shrink_to_fit();
    header_.shrink_to_fit();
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
    if (line.empty()) return SpacerBlock{};
    if (e820_style(line)) return std::move(*code_block(line));
    // The span keeps the markup from being only white space: every line is a
    // label.
    return LabelBlock{fmt::format("<span font_family=\"monospace\">{}</span>", colorize(line)), "memwarden-md-pre"};
}

namespace {

// Calls `line` with the offset and length of each line of a text. Unlike the
// capture readers, every "\n" splits here: a trailing one gives a last, empty
// line, and a "\r" is kept as part of its line.
template <typename Line>
void for_each_plain_line(std::string_view text, Line line) {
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

}  // namespace

std::vector<RenderBlock> plain_text_blocks(std::string_view text) {
    std::vector<RenderBlock> blocks;
    for_each_plain_line(text, [&](std::size_t first, std::size_t count) {
        blocks.push_back(plain_line_block(text.substr(first, count)));
    });
    return blocks;
}

std::vector<ReportItem> report_items(const std::vector<RenderBlock>& blocks) {
    // Counted first: a long report has hundreds of thousands of items.
    std::size_t count = 0;
    for (const RenderBlock& block : blocks) {
        if (const auto* code = std::get_if<CodeBlock>(&block)) {
            count += (code->lines.size() + kCodeLinesPerItem - 1) / kCodeLinesPerItem;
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
            for (std::size_t first = 0; first < code->lines.size(); first += kCodeLinesPerItem)
                items.push_back({b, first, std::min(kCodeLinesPerItem, code->lines.size() - first)});
        } else if (const auto* table = std::get_if<TableBlock>(&blocks[b])) {
            for (std::size_t row = 0; row < table->cells.rows(); ++row) {
                if (const std::size_t cells = table->cells.row_size(row))
                    items.push_back({b, table->cells.row_first(row), cells});
            }
        } else if (const auto* plain = std::get_if<PlainBlock>(&blocks[b])) {
            // Each line stands apart, as a block of its own.
            for_each_plain_line(plain->text, [&](std::size_t first, std::size_t length) {
                items.push_back({b, first, length, false, true});
            });
            continue;
        } else {
            items.push_back({b, 0, 0});
        }
        for (std::size_t i = start; i < items.size(); ++i) {
            items[i].continues = i > start;
            items[i].ends = i + 1 == items.size();
        }
    }
    return items;
}

RuleBlock rule_block() {
    std::string text;
    for (int i = 0; i < 16; ++i) text += "─";
    return RuleBlock{std::move(text)};
}

}  // namespace memwarden
