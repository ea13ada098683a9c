#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"
#include "util/text_slices.hpp"

namespace memwarden {
namespace {

TEST(TextView, TrimViewKeepsWhatTrimKeeps) {
    const std::string texts[] = {
        "",
        " ",
        " \t\n\v\f\r",
        "x",
        "  Size: 16 GB \r",
        "\tLocator: DIMM_A1",
        "a b",
        "\xC2\xA0x\xC2\xA0",                // no-break spaces at both ends
        " \t\xE3\x80\x80x y\xE2\x80\xA8 ",  // ideographic and line separator behind ASCII space
        "\xC2\x85",                         // next line, alone
        "x\xC2\x85",
        "\xE2\x80\x8Bx\xE2\x80\x8B",  // zero-width space is no white space
        "\xC3\xA9 ",
        " \xC3\xA9",
        "\xFF x \xFF",  // invalid bytes stay
        " \xC2",        // a cut sequence at the end
        std::string("\0 x \0", 5),
    };
    for (const std::string& text : texts) {
        const std::string_view view = trim_view(text);
        EXPECT_EQ(std::string(view), trim(text)) << text;
        // A view into the text itself, not into a copy.
        if (!view.empty()) {
            EXPECT_GE(view.data(), text.data()) << text;
            EXPECT_LE(view.data() + view.size(), text.data() + text.size()) << text;
        }
    }
}

TEST(TextView, ForEachLineSplitsAtLfDroppingOneCr) {
    using Lines = std::vector<std::string>;
    const struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"a", {"a"}},
        {"a\n", {"a"}},  // no empty line after a final LF
        {"a\r\nb\n\nc\n", {"a", "b", "", "c"}},
        {"a\r\r\n", {"a\r"}},  // one CR only
        {"\r", {"\r"}},        // a CR without an LF after it stays
        {"\r\n", {""}},
        {"a\rb", {"a\rb"}},
        {"last without break", {"last without break"}},
        {"x\n\r\ny", {"x", "", "y"}},
        {"a\nb\r", {"a", "b\r"}},
    };
    for (const Case& c : cases) {
        Lines lines;
        for_each_line(c.text, [&](std::string_view line) {
            // A view into the text itself, not into a copy.
            EXPECT_TRUE(line.empty() ||
                        (line.data() >= c.text.data() && line.data() + line.size() <= c.text.data() + c.text.size()))
                << c.text;
            lines.emplace_back(line);
        });
        EXPECT_EQ(lines, c.lines) << c.text;
        EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
    }
}

TEST(TextView, ForEachLineWhileStopsAtTheFirstFalse) {
    const struct Case {
        std::string text;
        std::size_t stop_after;  // visits before the visitor answers false
        std::vector<std::string> visited;
        bool all;
    } cases[] = {
        {"a\nb\nc", 2, {"a", "b"}, false},       {"a\r\nb\r\nc\r\n", 1, {"a"}, false},
        {"a\nb\nc", 3, {"a", "b", "c"}, false},  // false on the last line still counts
        {"a\nb\nc\n", 9, {"a", "b", "c"}, true}, {"", 0, {}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> visited;
        const bool all = for_each_line_while(c.text, [&](std::string_view line) {
            visited.emplace_back(line);
            return visited.size() < c.stop_after;
        });
        EXPECT_EQ(visited, c.visited) << c.text;
        EXPECT_EQ(all, c.all) << c.text;
    }
}

}  // namespace
}  // namespace memwarden
