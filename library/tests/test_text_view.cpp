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

TEST(TextView, ForEachLineGivesTheLinesOfSplitLines) {
    const std::string texts[] = {
        "",        "\n", "\n\n", "a", "a\n", "a\r\nb\n\nc\n", "a\r\r\n", "\r", "\r\n", "a\rb", "last without break",
        "x\n\r\ny"};
    for (const std::string& text : texts) {
        std::vector<std::string> lines;
        for_each_line(text, [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(lines, split_lines(text)) << text;
    }
}

}  // namespace
}  // namespace memwarden
