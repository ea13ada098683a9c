#include "render/render_blocks.hpp"

#include <fmt/format.h>

#include <algorithm>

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

std::optional<TableBlock> table_block(const std::vector<TableRow>& rows) {
    if (rows.empty()) return std::nullopt;
    std::size_t ncols = 0;
    for (const TableRow& row : rows) ncols = std::max(ncols, row.cells.size());
    // Two columns read as label and value and may run long; wider tables
    // share the width.
    const int max_width = ncols < 3 ? 72 : 18;
    TableBlock table;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const TableRow& row = rows[r];
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            TableCell cell;
            cell.row = static_cast<int>(r);
            cell.column = static_cast<int>(c);
            cell.markup = colorize(row.cells[c]);
            if (row.header) {
                cell.css_classes = {"memwarden-md-th"};
            } else {
                cell.css_classes = {"memwarden-md-td"};
                if (r % 2 == 1) cell.css_classes.emplace_back("memwarden-md-td-alt");
            }
            cell.hexpand = c + 1 == ncols;
            cell.max_width_chars = max_width;
            table.cells.push_back(std::move(cell));
        }
    }
    return table;
}

std::vector<RenderBlock> plain_text_blocks(std::string_view text) {
    std::vector<RenderBlock> blocks;
    // Unlike the capture readers, every "\n" splits here: a trailing one
    // shows as a last spacer, and a "\r" is kept as part of its line.
    for (const std::string& line : split(text, '\n')) {
        if (line.empty()) {
            blocks.emplace_back(SpacerBlock{});
        } else if (e820_style(line)) {
            if (auto code = code_block(line)) blocks.emplace_back(std::move(*code));
        } else if (auto label = label_block(fmt::format("<span font_family=\"monospace\">{}</span>", colorize(line)),
                                            "memwarden-md-pre")) {
            blocks.emplace_back(std::move(*label));
        }
    }
    return blocks;
}

std::vector<ReportItem> report_items(const std::vector<RenderBlock>& blocks) {
    std::vector<ReportItem> items;
    items.reserve(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::size_t start = items.size();
        if (const auto* code = std::get_if<CodeBlock>(&blocks[b])) {
            for (std::size_t first = 0; first < code->lines.size(); first += kCodeLinesPerItem)
                items.push_back({b, first, std::min(kCodeLinesPerItem, code->lines.size() - first)});
        } else if (const auto* table = std::get_if<TableBlock>(&blocks[b])) {
            // Cells come row by row.
            std::size_t first = 0;
            while (first < table->cells.size()) {
                std::size_t end = first;
                while (end < table->cells.size() && table->cells[end].row == table->cells[first].row) ++end;
                items.push_back({b, first, end - first});
                first = end;
            }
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
