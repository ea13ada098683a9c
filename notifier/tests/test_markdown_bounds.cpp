// How the renderer bounds what one label lays out, without a display: long
// texts cut into pieces or short with a mark, and long tables and code blocks
// parsed in pieces.
#include <gtest/gtest.h>
#include <pango/pango.h>

#include <string>
#include <vector>

#include "render/label_pieces.hpp"
#include "render/markdown.hpp"
#include "render/markup.hpp"
#include "render/render_widgets.hpp"
#include "support/markdown_text.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

using namespace testing;

// The text a label shows of its markup: tags dropped, entities unescaped.
// Links are the label's own markup, not Pango's.
std::string shown_text(std::string markup) {
    for (std::size_t at = markup.find("<a "); at != std::string::npos; at = markup.find("<a ", at))
        markup.erase(at, markup.find('>', at) - at + 1);
    for (std::size_t at = markup.find("</a>"); at != std::string::npos; at = markup.find("</a>", at))
        markup.erase(at, 4);
    g_autofree char* text = nullptr;
    EXPECT_TRUE(pango_parse_markup(markup.c_str(), -1, 0, nullptr, &text, nullptr, nullptr)) << markup.substr(0, 200);
    return text ? std::string(text) : std::string();
}

// Markup bytes outside tags: what the bound counts.
std::size_t text_bytes(const std::string& markup) {
    std::size_t n = 0;
    bool in_tag = false;
    for (const char c : markup) {
        if (c == '<') in_tag = true;
        if (!in_tag) ++n;
        if (c == '>') in_tag = false;
    }
    return n;
}

std::string repeat(const std::string& unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Table cells are coloured only when colouring changes them; the quick check
// must agree with colouring itself.
TEST(RenderColorize, ChangesOnlyWhatColourOrEscapingChanges) {
    for (const std::string text : {"", "plain 12 / 400", "corrupted", "Unhealthy", "healthy2", "a & b", "q\"", "tab\t",
                                   "\x7f", "\xC3\xA9", "\xFF", "system ramp", "ACPI NVS"})
        EXPECT_EQ(colorize_changes(text), colorize(text) != text) << text;
}

TEST(RenderLabelPieces, TextIsCutAfterABlankOrAtACharacterBoundary) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::size_t length;
    } cases[] = {
        {"abcdefgh", 8, 8},                  // just at the bound: whole
        {"abcdefghi", 8, 8},                 // no blank: at the bound
        {"abcde fghi", 8, 6},                // after the blank in the second half
        {"a bcdefghi", 8, 8},                // a blank in the first half is too early
        {"abcdef\xC3\xA9xyz", 7, 6},         // never inside "é"
        {"abcde\xE2\x80\x94xyz", 7, 5},      // nor inside "—"
        {"\x80\x80\x80\x80\x80\x80", 4, 4},  // not UTF-8: anywhere
    };
    for (const Case& c : cases) EXPECT_EQ(text_piece_length(c.text, c.limit), c.length) << c.text;

    const std::string text = repeat("word \xC3\xA9t\xC3\xA9 ", 2000);
    std::string joined;
    for (const std::string_view piece : text_pieces(text, 1000)) {
        EXPECT_LE(piece.size(), 1000u);
        EXPECT_TRUE(g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr));
        joined += piece;
    }
    EXPECT_EQ(joined, text);
}

TEST(RenderLabelPieces, CutWithMarkSaysHowManyCharactersWereLeftOut) {
    EXPECT_EQ(cut_with_mark("short", 5), "short");
    EXPECT_EQ(cut_with_mark("abcdefgh", 4), "abcd … (4 more characters)");
    EXPECT_EQ(cut_with_mark("abc \xC3\xA9\xC3\xA9\xC3\xA9", 4), "abc  … (3 more characters)");
}

// Each piece stays within the bound, parses on its own, and shows its part
// of the text in the look the whole gave it.
TEST(RenderLabelPieces, MarkupPiecesReopenTheirTagsAndNeverCutAnEntity) {
    const std::string markup = "lead <span foreground=\"#f66151\">" + repeat("a&amp;b ", 40) + "<i>" +
                               repeat("\xC3\xA9&lt;", 50) + "</i></span> <a href=\"https://e.org/?a&amp;b\">" +
                               repeat("link ", 30) + "</a> tail";
    for (const std::size_t limit : {16u, 37u, 100u, 500u}) {
        const auto pieces = markup_pieces(markup, limit);
        std::string shown;
        for (const std::string& piece : pieces) {
            EXPECT_LE(text_bytes(piece), limit) << piece;
            EXPECT_EQ(balance_markup_tags(piece), piece);
            shown += shown_text(piece);
        }
        EXPECT_EQ(shown, shown_text(markup)) << limit;
        EXPECT_GT(pieces.size(), 1u);
    }
    const auto pieces = markup_pieces(markup, 100);
    EXPECT_EQ(pieces[1].rfind("<span foreground=\"#f66151\">", 0), 0u) << pieces[1];
    EXPECT_EQ(pieces.back().rfind("<a href=\"https://e.org/?a&amp;b\">", 0), 0u) << pieces.back();
    // Markup no longer than the bound is its own one piece.
    EXPECT_EQ(markup_pieces("<b>x</b>", 8), std::vector<std::string>({"<b>x</b>"}));
}

// Every piece is UTF-8 that parses, no emptier than a character and within
// the bound; together they show what the whole shows.
void expect_whole_characters(const std::string& markup, std::size_t limit) {
    std::string shown;
    for (const std::string& piece : markup_pieces(markup, limit)) {
        EXPECT_TRUE(is_valid_utf8(piece)) << piece << " of " << markup << " at " << limit;
        EXPECT_GT(text_bytes(piece), 0u) << markup << " at " << limit;
        EXPECT_LE(text_bytes(piece), limit) << piece;
        shown += shown_text(piece);
    }
    EXPECT_EQ(shown, shown_text(markup)) << limit;
}

// A label given half a character shows nothing at all. Characters of two,
// three and four bytes sit at every offset around the room and the unbroken
// bound, first in a run (just after a tag) and inside one.
TEST(RenderLabelPieces, NoPieceSplitsACharacter) {
    for (const std::string ch : {"\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80"}) {
        for (std::size_t limit = 1; limit <= 9; ++limit) {
            for (std::size_t lead = 0; lead <= limit + 1; ++lead) {
                const std::string text = std::string(lead, 'x') + repeat(ch, 4) + " " + repeat(ch, 3);
                std::string joined;
                for (const std::string_view piece : text_pieces(text, limit)) {
                    EXPECT_TRUE(is_valid_utf8(piece)) << text << " at " << limit;
                    // Only a character longer than the limit passes it.
                    EXPECT_TRUE(piece.size() <= limit || piece == ch) << piece << " at " << limit;
                    joined += piece;
                }
                EXPECT_EQ(joined, text);
            }
        }
        for (std::size_t limit = 16; limit <= 21; ++limit) {
            for (std::size_t lead = limit - 5; lead <= limit; ++lead) {
                const std::string x(lead, 'x');
                expect_whole_characters("<b>" + x + "</b>" + repeat(ch, 3), limit);
                expect_whole_characters(x + repeat(ch, 3) + " tail", limit);
                expect_whole_characters("<i>" + x + "<b>" + ch + "</b>" + ch + "</i>", limit);
            }
        }
        // At the real bounds: a run grown too long to wrap, and a label full.
        for (std::size_t lead = kUnbrokenBytes - 6; lead <= kUnbrokenBytes + 1; ++lead) {
            const std::string x(lead, 'x');
            expect_whole_characters(x + "<b>y</b>" + ch + "\xE2\x80\xA6", kLabelTextBytes);
            expect_whole_characters(x + repeat(ch, 3) + " tail", kLabelTextBytes);
        }
        const std::string words = repeat("abcdefg ", kLabelTextBytes / 8 - 1);
        for (std::size_t lead = 0; lead <= 8; ++lead) {
            const std::string x(lead, 'x');
            expect_whole_characters(words + x + "<b>" + repeat(ch, 3) + "</b> tail", kLabelTextBytes);
            expect_whole_characters(words + x + repeat(ch, 3) + " tail", kLabelTextBytes);
        }
    }
    // A character that does not fit what is left of the piece starts the next.
    EXPECT_EQ(markup_pieces("<b>" + repeat("x", 15) + "</b>\xC3\xA9", 16),
              std::vector<std::string>({"<b>" + repeat("x", 15) + "</b>", "\xC3\xA9"}));
    EXPECT_EQ(markup_pieces(repeat("a", 510) + "<b>b</b>\xC3\xA9\xE2\x80\xA6", kLabelTextBytes),
              std::vector<std::string>({repeat("a", 510) + "<b>b</b>", "\xC3\xA9\xE2\x80\xA6"}));
    EXPECT_EQ(text_piece_length("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2), 4u);
}

// The labels of long blocks: how many, their classes, and that together they
// show the block's whole text, no label more than the bound.
struct LabelRun {
    std::string css_class;
    std::size_t labels = 0;
    std::string text;
};

std::vector<LabelRun> label_runs(const std::vector<RenderBlock>& blocks) {
    std::vector<LabelRun> runs;
    for (const RenderBlock& block : blocks) {
        const auto* label = std::get_if<LabelBlock>(&block);
        if (label == nullptr) continue;
        EXPECT_LE(text_bytes(label->markup), kLabelTextBytes);
        if (!label->continues || runs.empty()) runs.push_back({short_class(label->css_class), 0, {}});
        ++runs.back().labels;
        runs.back().text += shown_text(label->markup);
    }
    return runs;
}

TEST(RenderBoundedLabels, LongParagraphsHeadingsAndItemsAreShownInPieces) {
    const std::string words = repeat("corrupted & <healthy> *x* ", 600);  // 16,200 bytes, with markup more
    const std::string shown = repeat("corrupted & <healthy> x ", 600);
    const std::string just = repeat("abcdefg ", kLabelTextBytes / 8 - 1) + "abcdefgh";
    struct Case {
        std::string markdown;
        std::vector<std::pair<std::string, std::size_t>> runs;  // class, labels
    } cases[] = {
        {"# " + words + "\n\n" + words + "\n\n- " + words + "\n- b\n", {{"h1", 5}, {"p", 5}, {"li", 5}, {"li", 1}}},
        {just, {{"p", 1}}},
        {just + " b", {{"p", 2}}},
        // A run with no blank is cut where it grows too long to wrap.
        {repeat("a", 2 * kUnbrokenBytes + 100), {{"p", 3}}},
        // A character the run's bound leaves no room for goes on in the next.
        {repeat("a", kUnbrokenBytes - 2) + "**b**\xC3\xA9\xE2\x80\xA6", {{"p", 2}}},
    };
    for (const Case& c : cases) {
        const auto blocks = markdown_blocks(c.markdown);
        const auto runs = label_runs(blocks);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].css_class, c.runs[i].first);
            EXPECT_EQ(runs[i].labels, c.runs[i].second) << runs[i].css_class;
        }
        EXPECT_EQ(describe(markdown_blocks(c.markdown, 1)), describe(blocks));
    }
    const auto runs = label_runs(markdown_blocks("# " + words + "\n\n" + words + "\n\n- " + words + "\n- b\n"));
    EXPECT_EQ(runs[0].text, trim(shown));
    EXPECT_EQ(runs[1].text, trim(shown));
    EXPECT_EQ(runs[2].text, "• " + trim(shown));

    // Each piece is its own row of the list, going on without a gap.
    const auto document = markdown_document(words);
    ASSERT_EQ(document->items.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(document->items[i].continues, i > 0);
}

TEST(RenderBoundedLabels, ALongTableCellIsCutWithAMark) {
    const std::string cell = repeat("xyz ", 1250);
    const auto blocks = markdown_blocks("| a | b |\n|---|---|\n| " + cell + " | healthy |\n| " +
                                        repeat("w", kUnbrokenBytes + 88) + " | c |\n");
    ASSERT_EQ(blocks.size(), 1u);
    const auto& cells = std::get<TableBlock>(blocks[0]).cells;
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[2].markup, repeat("xyz ", kCellTextBytes / 4) + " … (" + std::to_string(5000 - 1 - kCellTextBytes) +
                                   " more characters)");
    EXPECT_EQ(cells[3].markup, span(kGreen, "healthy"));
    EXPECT_EQ(cells[4].markup, repeat("w", kUnbrokenBytes) + " … (88 more characters)");
    const std::string just = repeat("yyy ", kCellTextBytes / 4 - 1) + "yyyy";
    const auto fits = markdown_blocks("| " + just + " |\n|---|\n");
    EXPECT_EQ(std::get<TableBlock>(fits[0]).cells[0].markup, just);
}

TEST(RenderBoundedLabels, ALongCodeLineGoesOnInTheLinesAfterIt) {
    const std::string e820 = "BIOS-e820: [mem 0x0-0x1] usable " + repeat("<z> ", 3000);
    const std::string plain = repeat("q", 9000);
    const auto block = code_block(e820 + "\nshort\n" + plain);
    ASSERT_TRUE(block);
    Lines shown;
    for (const CodeLine& line : block->lines)
        shown.push_back(short_class(line.css_class) + " " + shown_text(line.markup) + (line.piece ? " +" : ""));
    Lines expected;
    for (const std::string_view piece : text_pieces(e820, kLabelTextBytes))
        expected.push_back("e820-ram " + std::string(piece) + " +");
    expected.push_back("pre short");
    for (const std::string_view piece : text_pieces(plain, kLabelTextBytes))
        expected.push_back("pre " + std::string(piece) + " +");
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(expected.size(), 3 + 1 + (9000 + kUnbrokenBytes - 1) / kUnbrokenBytes);

    // A list row holds a run of lines, and not more than a bounded amount of
    // markup or of pieces of cut lines.
    const std::string wide = repeat(repeat("r", 7) + " ", 500);  // 4000 bytes, not cut
    const auto document = markdown_document("```\n" + repeat(wide + "\n", 40) + repeat("s", 8 * kUnbrokenBytes) +
                                            "\n```\n\n```\n" + repeat("line\n", 100) + "```\n");
    std::vector<std::size_t> counts;
    for (const ReportItem& item : document->items) counts.push_back(item.count);
    EXPECT_EQ(counts, std::vector<std::size_t>({4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 1, 1, 1, 1, 1, 1, 1, 1, 64, 36}));
}

TEST(RenderBoundedLabels, ALongPlainLineIsShownInPiecesStyledAsTheWholeLine) {
    const std::string e820 = "  BIOS-e820: [mem 0x0-0x1] reserved " + repeat("y", 9000);
    const std::string text =
        "first\n" + repeat("corrupted ", 1000) + "\n" + e820 + "\n" + repeat("z", 4 * kUnbrokenBytes);
    const auto document = plain_text_document(text);
    const auto& plain = std::get<PlainBlock>(document->blocks[0]);
    Lines shown;
    for (const ReportItem& item : document->items) {
        const RenderBlock block = plain_item_block(plain, item);
        std::string line = item.continues ? "+" : "";
        if (const auto* label = std::get_if<LabelBlock>(&block)) {
            line += short_class(label->css_class) + " " + std::to_string(shown_text(label->markup).size());
        } else {
            const auto& code = std::get<CodeBlock>(block);
            ASSERT_EQ(code.lines.size(), 1u);
            line +=
                short_class(code.lines[0].css_class) + " " + std::to_string(shown_text(code.lines[0].markup).size());
        }
        shown.push_back(line);
    }
    Lines expected = {"pre 5", "pre 4090", "+pre 4090", "+pre 1820", "e820-reserved 548"};
    for (int i = 0; i < 16; ++i) expected.push_back("+e820-reserved 512");
    expected.push_back("+e820-reserved 296");
    expected.push_back("pre 512");
    for (int i = 0; i < 3; ++i) expected.push_back("+pre 512");
    EXPECT_EQ(shown, expected);
    // Keywords keep their colour in the pieces.
    const RenderBlock second = plain_item_block(plain, document->items[1]);
    EXPECT_NE(std::get<LabelBlock>(second).markup.find(span(kRed, "corrupted")), std::string::npos);
    // The box renderer shows the same pieces.
    EXPECT_EQ(plain_text_blocks(text).size(), shown.size());
}

// Long tables and fenced code blocks are parsed in pieces that repeat the
// block's opening lines; what the pieces give is what the whole text gives.
TEST(RenderMarkdownPieces, LongTablesAndFencesAreCutInsideAndRenderAsWhole) {
    struct Case {
        std::string markdown;
        std::size_t parts;
    } cases[] = {
        {"| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |\n", 4},
        {"| *a* | b |\n|---|---|\n| 1 | **2** |\n| 3 | 4 |\n\nafter\n\n| c |\n|---|\n| 5 |\n| 6 |\n", 7},
        {"a | b\n---|---\n1 | 2\n3 | 4\n", 1},            // no leading pipes: not cut
        {"| a | b |\n|---|\n| 1 | 2 |\n| 3 | 4 |\n", 1},  // not a table: header and delimiter differ
        {"| a | b |\n|---|---|\n| 1 |\n| 3 | 4 |\n", 1},  // a short row ends the cutting
        {"| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 | 5 |\n| 6 | 7 |\n", 2},
        {"| a | b |\n|---|---|\n| \\| | 2 |\n| 3 | 4 |\n", 1},
        {"| a | b |\n|---|---|\n| 1 | 2 |\nlazy\n| 3 | 4 |\n", 2},
        {"```text\nBIOS-e820: [mem 0x0-0x1] usable\n\nx\n```\n\nafter\n", 5},
        {"~~~\n```\n\ny\n~~~\n", 4},
        {"```\nnever closed\n\nz\n", 4},
        // A "]:" that no line can start as a link definition cuts as before.
        {"para [a]: b\n\n| a |\n|---|\n| 1 |\n| 2 |\n", 4},
    };
    for (const Case& c : cases) {
        const auto parts = markdown_parts(c.markdown, 1, true);
        std::string joined;
        for (const MarkdownPiece& part : parts) joined += part.body;
        EXPECT_EQ(parts.size(), c.parts) << c.markdown;
        EXPECT_EQ(joined, c.markdown);
        blocks_of(c.markdown);
    }
    EXPECT_EQ(markdown_parts("| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n", 1, true)[1].head,
              "| a | b |\n|---|:-:|\n");
    EXPECT_EQ(markdown_parts("```text\nx\ny\n", 1, true)[2].head, "```text\n");
}

TEST(RenderMarkdownPieces, ATableOfManyRowsIsParsedInPiecesAsOneTable) {
    const std::string head = "| Boot | Kind | State |\n|---|---|---|\n";
    std::string text = "# Boots\n\n" + head;
    constexpr int kRows = 160000;
    for (int row = 0; row < kRows; ++row)
        text += "| " + std::to_string(row) + " | cold_boot | " + (row % 7 ? "healthy" : "corrupted") + " |\n";
    text += "\nafter\n";
    const auto parts = markdown_parts(text, kMarkdownPieceBytes, true);
    EXPECT_GT(parts.size(), 50u);
    for (const MarkdownPiece& part : parts) EXPECT_LT(part.body.size(), kMarkdownPieceBytes + 100);

    const auto blocks = markdown_blocks(text);
    ASSERT_EQ(blocks.size(), 3u);
    const auto& cells = std::get<TableBlock>(blocks[1]).cells;
    ASSERT_EQ(cells.rows(), static_cast<std::size_t>(kRows) + 1);
    // Rows anywhere in the table are as a small table parsed whole gives them.
    for (const int first : {0, 12345, kRows - 3}) {
        std::string small = head;
        for (int row = first; row < first + 3; ++row)
            small += "| " + std::to_string(row) + " | cold_boot | " + (row % 7 ? "healthy" : "corrupted") + " |\n";
        const auto whole = markdown_blocks(small, SIZE_MAX);
        const auto& expected = std::get<TableBlock>(whole[0]).cells;
        for (std::size_t i = 3; i < expected.size(); ++i) {
            const TableCell got = cells[static_cast<std::size_t>(first) * 3 + i];
            EXPECT_EQ(got.markup, expected[i].markup);
            EXPECT_EQ(got.row, first + expected[i].row);
            EXPECT_EQ(got.css_classes.size(), (first + expected[i].row) % 2 ? 2u : 1u);
        }
    }
    EXPECT_EQ(describe({blocks[2]}), Lines({"p: after"}));
}

}  // namespace
}  // namespace memwarden
