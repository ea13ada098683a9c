#pragma once
// The renderer's blocks as text lines, for tests without a display: labels
// with their class and markup, code lines with their class and text, table
// cells with their classes and text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "render/markdown.hpp"
#include "render/render_blocks.hpp"

namespace memwarden::testing {

inline const std::string kRed = "#f66151";
inline const std::string kGreen = "#8ff0a4";

inline std::string span(const std::string& colour, const std::string& text) {
    return "<span foreground=\"" + colour + "\">" + text + "</span>";
}

inline std::string strip_tags(const std::string& markup) {
    std::string out;
    bool in_tag = false;
    for (char c : markup) {
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag)
            out += c;
    }
    return out;
}

inline std::string short_class(std::string css) {
    const std::string prefix = "memwarden-md-";
    return css.rfind(prefix, 0) == 0 ? css.substr(prefix.size()) : css;
}

// One line per block: labels with their class and markup, code lines with
// their class and text, table cells with their classes and text.
struct Describe {
    std::string operator()(const LabelBlock& b) const { return short_class(b.css_class) + ": " + b.markup; }
    std::string operator()(const CodeBlock& b) const {
        std::string out = "code";
        for (const CodeLine& line : b.lines)
            out += " {" + short_class(line.css_class) + " " + strip_tags(line.markup) + "}";
        return out;
    }
    std::string operator()(const TableBlock& b) const {
        std::string out = "table";
        for (const TableCell& cell : b.cells) {
            // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
            // on a literal added to a temporary string here.
            out.append(" {").append(std::to_string(cell.row)).append(",").append(std::to_string(cell.column));
            for (const std::string& c : cell.css_classes) out.append(" ").append(short_class(c));
            out.append(" ").append(cell.markup).append("}");
        }
        return out;
    }
    std::string operator()(const RuleBlock& b) const { return "rule " + b.text; }
    std::string operator()(const SpacerBlock& b) const { return "spacer " + std::to_string(b.height); }
    std::string operator()(const PlainBlock& b) const { return "plain " + b.text; }
};

inline std::vector<std::string> describe(const std::vector<RenderBlock>& blocks) {
    std::vector<std::string> out;
    for (const RenderBlock& b : blocks) out.push_back(std::visit(Describe{}, b));
    return out;
}

using Lines = std::vector<std::string>;

// The blocks of a text parsed whole, after checking that the text cut into
// the smallest pieces it allows gives the same ones.
inline Lines blocks_of(const std::string& markdown) {
    const Lines whole = describe(markdown_blocks(markdown, SIZE_MAX));
    EXPECT_EQ(describe(markdown_blocks(markdown, 1)), whole) << markdown;
    return whole;
}

}  // namespace memwarden::testing
