// The renderer's decisions, without a display: markup, e820 classes, and the
// blocks that Markdown and plain lines turn into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/markdown.hpp"
#include "render/markdown_events.hpp"
#include "render/markup.hpp"
#include "render/render_widgets.hpp"
#include "support/markdown_text.hpp"

namespace memwarden {
namespace {

using namespace testing;

// Each case pairs an input with the exact markup colorize must return. A keyword is coloured where
// it ends a word: a following letter or digit blocks it ("corruption", "healthy2"), while "_" or a
// non-ASCII byte does not ("corrupt_x", "healthyé"). No word start is needed, so "unhealthy"
// colours its tail. Everything else is escaped, and a stray 0xFF byte becomes the U+FFFD bytes EF
// BF BD.
TEST(RenderColorize, ColoursKeywordsAtWordEndsAndEscapesTheRest) {
    struct Case {
        std::string text;
        std::string markup;
    } cases[] = {
        {"", ""},
        {"SPD now: corrupted", "SPD now: " + span(kRed, "corrupted")},
        {"CORRUPTED & <x> \"q\"", span(kRed, "CORRUPTED") + " &amp; &lt;x&gt; &quot;q&quot;"},
        {"corruption", "corruption"},
        {"corrupt_x", span(kRed, "corrupt") + "_x"},
        {"unhealthy", "un" + span(kGreen, "healthy")},
        {"healthy2 healthyé", "healthy2 " + span(kGreen, "healthy") + "é"},
        {"System RAM, ACPI NVS, ACPI data, BIOS-e820, reserved, Unknown",
         span(kGreen, "System RAM") + ", " + span("#62a0ea", "ACPI NVS") + ", " + span("#99c1f1", "ACPI data") + ", " +
             span("#c0bfbc", "BIOS-e820") + ", " + span("#ffbe6f", "reserved") + ", " + span(kRed, "Unknown")},
        {"system ramp", "system ramp"},
        {"bad \xFF healthy", "bad \xEF\xBF\xBD " + span(kGreen, "healthy")},
    };
    // Streaming the input after each check makes a failing case name itself in the output.
    for (const Case& c : cases) EXPECT_EQ(colorize(c.text), c.markup) << c.text;
}

// Beyond the characters colorize's cases show, the apostrophe is escaped too, as &apos;.
TEST(RenderEscapeMarkup, EscapesMarkupCharactersAndReplacesInvalidUtf8) {
    EXPECT_EQ(escape_markup("a&b<c>'d\""), "a&amp;b&lt;c&gt;&apos;d&quot;");
    // A lone UTF-8 lead byte (0xC3) followed by an ASCII byte becomes one replacement character,
    // and the ASCII byte "(" is kept as it stands.
    EXPECT_EQ(escape_markup("\xC3("), "\xEF\xBF\xBD(");
    EXPECT_EQ(escape_markup(""), "");
}

// A line gets a class only with the "BIOS-e820:" or "[mem " marker in that exact case. Past the
// marker the type words pick the class: "usable" and "unusable" both land in e820-ram, a
// "persistent" entry in e820-pmem, and any unknown type such as "type 12" in e820-other. The hex
// digits' case does not matter, so "0X" still counts.
TEST(RenderE820Class, ClassifiesOnlyLinesWithAnE820Marker) {
    struct Case {
        std::string line;
        std::optional<std::string> css_class;
        const char* colour;
    } cases[] = {
        {"BIOS-e820: [mem 0x0000000000000000-0x000000000009ffff] usable", "e820-ram", "#8ff0a4"},
        {"BIOS-e820: [mem 0x00000000a0000000-0x00000000a00fffff] unusable", "e820-ram", "#8ff0a4"},
        {"  [mem 0x0000000009c00000-0x0000000009ffffff] System RAM", "e820-ram", "#8ff0a4"},
        {"BIOS-e820: [mem 0x000000000a000000-0x000000000a1fffff] ACPI NVS", "e820-nvs", "#62a0ea"},
        {"BIOS-e820: [mem 0x000000000a200000-0x000000000a20ffff] ACPI data", "e820-acpi", "#99c1f1"},
        {"[mem 0X00000000fd000000-0x00000000ffffffff] reserved", "e820-reserved", "#ffbe6f"},
        {"BIOS-e820: [mem 0x0000000100000000-0x000000013fffffff] persistent (type 7)", "e820-pmem", "#dc8add"},
        {"BIOS-e820: [mem 0x0000000140000000-0x000000014fffffff] type 12", "e820-other", "#c0bfbc"},
        // Without a marker a line is no e820 line, whatever else it holds;
        // the markers' case counts.
        {"usable ACPI NVS reserved", std::nullopt, nullptr},
        {"bios-e820: [MEM 0x0-0x1] usable", std::nullopt, nullptr},
        {"", std::nullopt, nullptr},
    };
    // The colour is checked only where a class is expected. What e820_style returns for unmarked
    // lines is left unchecked.
    for (const Case& c : cases) {
        EXPECT_EQ(e820_class(c.line), c.css_class) << c.line;
        const auto style = e820_style(c.line);
        if (c.colour) {
            // ASSERT inside the loop ends the whole test at the first line missing its style, so
            // later cases go unchecked after such a failure.
            ASSERT_TRUE(style) << c.line;
            EXPECT_STREQ(style->colour, c.colour) << c.line;
        }
    }
}

// The cases show the rule: open tags are closed in reverse order at the end, and a closing tag
// that does not match the innermost open one is dropped. So "<b>x</i>y</b>" loses only "</i>".
// Attributes and entities inside tags pass through unchanged, and an empty "<b></b>" pair is kept.
TEST(RenderBalanceMarkupTags, ClosesOpenTagsAndDropsStrayCloses) {
    struct Case {
        std::string markup;
        std::string balanced;
    } cases[] = {
        {"plain &amp; text", "plain &amp; text"},
        {"<i>lead", "<i>lead</i>"},
        {"</i>next", "next"},
        {"<b><i>x", "<b><i>x</i></b>"},
        {"</i></b><b></b>y", "<b></b>y"},
        {"<a href=\"https://e.org/?a&amp;b\">t</a> <span foreground=\"#f66151\">c</span>",
         "<a href=\"https://e.org/?a&amp;b\">t</a> <span foreground=\"#f66151\">c</span>"},
        {"<b>x</i>y</b>", "<b>xy</b>"},
    };
    for (const Case& c : cases) EXPECT_EQ(balance_markup_tags(c.markup), c.balanced) << c.markup;
}

// The scheme is matched without regard to case, but only at the very start and only with "://"
// after it. So "relative/https:" and a bare "https" are refused, like every other scheme.
TEST(RenderLinkOpens, OnlyHttpAndHttps) {
    struct Case {
        const char* uri;
        bool opens;
    } cases[] = {
        {"https://docs.kernel.org/hwmon/spd5118.html", true},
        {"http://example.org", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:a@b.c", false},
        {"ssh://host", false},
        {"relative/https:", false},
        {"https", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(link_opens(c.uri), c.opens) << c.uri;
}

TEST(RenderCodeBlock, KeepsNonEmptyLinesAndColoursE820Ones) {
    // The input holds an e820 line, a blank line, a CRLF line with markup characters, and an e820
    // line marked only by "[mem ". The blank line is dropped, which leaves three lines.
    const auto block = code_block("BIOS-e820: [mem 0x0-0x9ffff] usable\n\nplain <line>\r\n[mem 0x1-0x2] ACPI NVS\n");
    ASSERT_TRUE(block);
    ASSERT_EQ(block->lines.size(), 3u);
    EXPECT_EQ(block->lines[0].css_class, "e820-ram");
    EXPECT_EQ(block->lines[0].markup,
              "<span font_family=\"monospace\" foreground=\"#8ff0a4\">BIOS-e820: [mem "
              "0x0-0x9ffff] usable</span>");
    // No keyword colours in code; the "\r" stays in its line.
    EXPECT_EQ(block->lines[1].css_class, "memwarden-md-pre");
    // Code lines are escaped but get no keyword colours, and the split is on "\n" alone, so the
    // "\r" of a CRLF line stays inside the span.
    EXPECT_EQ(block->lines[1].markup, "<span font_family=\"monospace\">plain &lt;line&gt;\r</span>");
    EXPECT_EQ(block->lines[2].css_class, "e820-nvs");

    // A block made only of line feeds has no lines left after empty ones are dropped, so it yields
    // no block at all, just as empty text does.
    EXPECT_FALSE(code_block(""));
    EXPECT_FALSE(code_block("\n\n"));
}

// Whitespace here includes tab, line feed and the no-break space U+00A0. "<b></b>" shows no text
// yet still gives a label, so the test is made on the raw markup, not on the visible text.
TEST(RenderLabelBlock, WhiteSpaceOnlyMarkupGivesNoLabel) {
    EXPECT_FALSE(label_block("", "memwarden-md-p"));
    EXPECT_FALSE(label_block(" \n\t\u00a0", "memwarden-md-p"));
    EXPECT_TRUE(label_block("<b></b>", "memwarden-md-p"));
}

TEST(RenderTableBlock, ClassesAlternationWidthsAndExpansion) {
    // The first row is the head; every other row is a body row. In both tables below, rows at odd
    // indices get td-alt, and cells are passed through colorize ("healthy" turns green).
    const auto two =
        table_block({{true, {"Item", "Details"}}, {false, {"a", "healthy"}}, {false, {"b", "c"}}, {false, {"d", "e"}}});
    ASSERT_TRUE(two);
    EXPECT_EQ(describe({*two}),
              Lines({"table {0,0 th Item} {0,1 th Details} {1,0 td td-alt a} {1,1 td td-alt " +
                     span(kGreen, "healthy") + "} {2,0 td b} {2,1 td c} {3,0 td td-alt d} {3,1 td td-alt e}"}));
    // With two columns each cell is capped at 72 characters, and only the last column (index 1)
    // expands.
    for (const TableCell& cell : two->cells) {
        EXPECT_EQ(cell.max_width_chars, 72);
        EXPECT_EQ(cell.hexpand, cell.column == 1);
    }

    // The widest row sets the column count; a row without cells keeps its number.
    const auto three = table_block({{false, {"a"}}, {false, {}}, {false, {"b", "c", "d"}}});
    ASSERT_TRUE(three);
    EXPECT_EQ(describe({*three}), Lines({"table {0,0 td a} {2,0 td b} {2,1 td c} {2,2 td d}"}));
    for (const TableCell& cell : three->cells) {
        EXPECT_EQ(cell.max_width_chars, 18);
        EXPECT_EQ(cell.hexpand, cell.column == 2);
    }

    // An empty row list yields no table.
    EXPECT_FALSE(table_block({}));
}

// The text is split at each "\n", so a trailing line feed leaves one more empty line. Each empty
// line becomes "spacer 8" and each other line a monospace "pre" block with keyword colours. An
// e820 line becomes a code block instead, keeping its leading blanks. So "a\n\nb\n" gives a,
// spacer, b, spacer, and "" gives one spacer.
TEST(RenderPlainText, OneBlockPerLineEveryLineFeedSplits) {
    struct Case {
        std::string text;
        Lines blocks;
    } cases[] = {
        {"a\n\nb\n",
         {"pre: <span font_family=\"monospace\">a</span>", "spacer 8", "pre: <span font_family=\"monospace\">b</span>",
          "spacer 8"}},
        {"", {"spacer 8"}},
        {"x\r\n", {"pre: <span font_family=\"monospace\">x\r</span>", "spacer 8"}},
        {"SPD now: corrupted & <gone>",
         {"pre: <span font_family=\"monospace\">SPD now: " + span(kRed, "corrupted") + " &amp; &lt;gone&gt;</span>"}},
        {"  BIOS-e820: [mem 0x0-0x1] usable\n[mem 0x2-0x3] reserved",
         {"code {e820-ram   BIOS-e820: [mem 0x0-0x1] usable}", "code {e820-reserved [mem 0x2-0x3] reserved}"}},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(plain_text_blocks(c.text)), c.blocks) << c.text;
}

TEST(RenderPlainText, TheDocumentHoldsTheTextAndShowsEachLineAsItsOwnBlock) {
    // Taking each literal by value into a std::string lets the same body compare plain.text with
    // the input.
    for (const std::string text : {"a\n\nb\n", "", "x\r\n  \n", "one line",
                                   "SPD: corrupted\n  BIOS-e820: [mem 0x0-0x1] usable\n[mem 0x2-0x3] reserved"}) {
        const auto document = plain_text_document(text);
        // The document keeps the whole text as one PlainBlock. Its items mark each line by an
        // offset (first) and a length (count) into that text.
        ASSERT_EQ(document->blocks.size(), 1u);
        const auto& plain = std::get<PlainBlock>(document->blocks[0]);
        EXPECT_EQ(plain.text, text);
        std::vector<RenderBlock> shown;
        for (const ReportItem& item : document->items) {
            EXPECT_FALSE(item.continues);
            EXPECT_TRUE(item.ends);
            // Rendering each item's slice on its own must give the same blocks as
            // plain_text_blocks on the whole text. That holds only if every item is a complete
            // line, which the continues and ends checks above demand.
            shown.push_back(plain_line_block(std::string_view(plain.text).substr(item.first, item.count)));
        }
        EXPECT_EQ(describe(shown), describe(plain_text_blocks(text))) << text;
    }
}

TEST(RenderMarkdownEvents, TableHeaderRowIsTheTableHeadAndCodeBlocksAreTriples) {
    // The input is a one-column table with a header and a single body row, followed by a fenced
    // code block.
    const auto events = markdown_events("| a |\n|---|\n| b |\n\n```\nx\n```\n");
    std::vector<std::string> seen;
    for (const MdEvent& e : events) {
        // The tag is used as an index into this table, so its entries must follow the tag
        // enumeration's order. Any event that is neither start, end nor text is logged as "other",
        // and none may appear.
        static const char* kTags[] = {"p",   "h",    "quote", "codeblock", "list", "item", "table", "head",
                                      "row", "cell", "em",    "strong",    "s",    "a",    "img",   "?"};
        switch (e.kind) {
            case MdEventKind::start:
                seen.push_back(std::string("+") + kTags[int(e.tag)]);
                break;
            case MdEventKind::end:
                seen.push_back(std::string("-") + kTags[int(e.tag)]);
                break;
            case MdEventKind::text:
                seen.push_back("'" + e.text + "'");
                break;
            default:
                seen.push_back("other");
                break;
        }
    }
    // The header row's cells sit directly inside "head", with no "row" around them; body rows get
    // "row". A fence's text keeps its closing line feed.
    EXPECT_EQ(seen, Lines({"+table", "+head", "+cell", "'a'", "-cell", "-head", "+row", "+cell", "'b'", "-cell", "-row",
                           "-table", "+codeblock", "'x\n'", "-codeblock"}));
}

TEST(RenderMarkdownBlocks, BlocksInlineMarkupAndBreaks) {
    struct Case {
        std::string markdown;
        Lines blocks;
    } cases[] = {
        {"# One\n## Two\n### Three\n###### Six", {"h1: One", "h2: Two", "h3: Three", "h3: Six"}},
        {"first\nsecond  \nthird", {"p: first second\nthird"}},
        {"*i* **b** ~~s~~ `x<y` [t](https://e.org/?a=1&b=2)",
         {"p: <i>i</i> <b>b</b> <s>s</s> <span font_family=\"monospace\">x&lt;y</span> "
          "<a href=\"https://e.org/?a=1&amp;b=2\">t</a>"}},
        {"State: healthy", {"p: State: " + span(kGreen, "healthy")}},
        {"a <b>raw</b> & more", {"p: a &lt;b&gt;raw&lt;/b&gt; &amp; more"}},
        {"a\n\n---\n\nb", {"p: a", "rule ────────────────", "p: b"}},
        {"> quoted\n\nafter", {"p: quoted", "p: after"}},
        {"![alt text](x.png)", {"p: alt text"}},
        {"```\nBIOS-e820: [mem 0x0-0x1] usable\n\nother line\n[mem 0x2-0x3] ACPI NVS\n```",
         {"code {e820-ram BIOS-e820: [mem 0x0-0x1] usable} {pre other line} {e820-nvs [mem "
          "0x2-0x3] ACPI NVS}"}},
        {"```\n```\n\n    \n", {}},
        {"    indented code\n", {"code {pre indented code}"}},
    };
    for (const Case& c : cases) EXPECT_EQ(blocks_of(c.markdown), c.blocks) << c.markdown;
}

TEST(RenderMarkdownBlocks, Lists) {
    struct Case {
        std::string markdown;
        Lines blocks;
    } cases[] = {
        {"3. three\n4. four\n5. five", {"li: 3. three", "li: 4. four", "li: 5. five"}},
        {"- a\n- b", {"li: • a", "li: • b"}},
        // The nested list closes its parent item's label first.
        {"- a\n  - b\n  - c\n- d", {"li: • a", "li: • b", "li: • c", "li: • d"}},
        {"1. a\n   - x\n2. b", {"li: 1. a", "li: • x", "li: 2. b"}},
        // Paragraph ends do not close a list item: a loose item's paragraphs
        // run together.
        {"- one\n\n  two\n", {"li: • onetwo"}},
    };
    for (const Case& c : cases) EXPECT_EQ(blocks_of(c.markdown), c.blocks) << c.markdown;
}

TEST(RenderMarkdownBlocks, PendingHtmlCommentJoinsTheNextTextBlockOnly) {
    // An HTML comment is held back, escaped and followed by a line feed, then placed before the
    // next paragraph, heading or first list item. A table, code block or rule drops it, and a
    // comment with no block after it never shows.
    const std::string comment = "&lt;!-- note --&gt;\n";
    struct Case {
        std::string markdown;
        Lines blocks;
    } cases[] = {
        {"<!-- note -->\n\npara", {"p: " + comment + "para"}},
        {"<!-- note -->\n# Title", {"h1: " + comment + "Title"}},
        {"<!-- note -->\n\n- item\n- next", {"li: " + comment + "• item", "li: • next"}},
        {"<!-- note -->\n\n| a |\n|---|\n| b |", {"table {0,0 th a} {1,0 td td-alt b}"}},
        {"<!-- note -->\n\n```\ncode\n```", {"code {pre code}"}},
        {"<!-- note -->\n\n***", {"rule ────────────────"}},
        {"para\n\n<!-- note -->", {"p: para"}},
    };
    for (const Case& c : cases) EXPECT_EQ(blocks_of(c.markdown), c.blocks) << c.markdown;
}

TEST(RenderMarkdownBlocks, Tables) {
    // Inline markup inside cells is not kept there: bold and code spans show as plain text, though
    // keyword colours stay. The stray bold tags turn up as "<b></b>" before the next paragraph.
    EXPECT_EQ(blocks_of("| Item | Details |\n|---|---|\n| a | **bold** x |\n| b | "
                        "corrupted |\n| c | `code` |\n\nnext"),
              Lines({"table {0,0 th Item} {0,1 th Details} {1,0 td td-alt a} {1,1 td td-alt bold x} "
                     "{2,0 td b} {2,1 td " +
                         span(kRed, "corrupted") + "} {3,0 td td-alt c} {3,1 td td-alt code}",
                     // The bold tags of the cell went to the pending markup.
                     "p: <b></b>next"}));

    // Three columns give the 18-character cap and expansion of column 2, as table_block does for
    // three columns.
    const auto wide = markdown_blocks("| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 |");
    ASSERT_EQ(wide.size(), 1u);
    for (const TableCell& cell : std::get<TableBlock>(wide[0]).cells) {
        EXPECT_EQ(cell.max_width_chars, 18);
        EXPECT_EQ(cell.hexpand, cell.column == 2);
    }

    // A table with only its header row.
    EXPECT_EQ(blocks_of("| h1 | h2 |\n|----|----|"), Lines({"table {0,0 th h1} {0,1 th h2}"}));
}

TEST(RenderMarkdownBlocks, E820TextLeavesTheParagraphAsCodeBoxes) {
    struct Case {
        std::string markdown;
        Lines blocks;
    } cases[] = {
        {"Map: BIOS-e820: [mem 0x0-0x9ffff]  usable BIOS-e820: [mem 0xa0000-0xfffff] reserved",
         {"p: Map:", "code {e820-ram BIOS-e820: [mem 0x0-0x9ffff]  usable}",
          "code {e820-reserved BIOS-e820: [mem 0xa0000-0xfffff] reserved}"}},
        // One text event per line: the lead-in keeps the soft break's blank.
        {"Lead-in\nBIOS-e820: [mem 0x0-0x1] usable\nBIOS-e820: [mem 0x2-0x3] ACPI data",
         {"p: Lead-in ", "code {e820-ram BIOS-e820: [mem 0x0-0x1] usable}",
          "code {e820-acpi BIOS-e820: [mem 0x2-0x3] ACPI data}"}},
        {"healthy [mem 0x0-0x1] System RAM", {"code {e820-ram healthy [mem 0x0-0x1] System RAM}"}},
        {"BIOS-e820:", {"code {e820-other BIOS-e820:}"}},
        // After the code box no block is open: the soft break adds nothing and
        // the rest of the paragraph stands before the next one.
        {"BIOS-e820: [mem 0x0-0x1] usable\ntail\n\nnext",
         {"code {e820-ram BIOS-e820: [mem 0x0-0x1] usable}", "p: tailnext"}},
        // An emphasis cut by the code boxes is closed in its own label; its
        // stray end never reaches the next one.
        {"*lead BIOS-e820: [mem 0x0-0x1] usable*\n\nnext",
         {"p: <i>lead</i>", "code {e820-ram BIOS-e820: [mem 0x0-0x1] usable}", "p: next"}},
    };
    for (const Case& c : cases) EXPECT_EQ(blocks_of(c.markdown), c.blocks) << c.markdown;
}

TEST(RenderMarkdownPieces, CutOnlyWhereTheParserEndsATopLevelBlock) {
    // With a size of 1, the text is cut at every end of a top-level block. The cases check how
    // many pieces come out, and that joined back together the pieces give the input exactly. A one
    // in the count means nothing could be cut, such as a link reference defined at the end, which
    // the first paragraph needs.
    struct Case {
        std::string markdown;
        std::size_t pieces;
    } cases[] = {
        {"# A\n\npara one\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nafter the table\n", 4},
        // Blank lines inside fences, comments and indented code cut nothing.
        {"```\ncode\n\nstill code\n```\n\nafter\n", 2},
        {"~~~~\n```\n\nnot a fence\n~~~~\n\ny\n", 2},
        {"```\n~~~\n\nx\n```\n\ny\n", 2},
        {"<!--\nx\n\ny\n-->\n\nz\n", 2},
        {"<pre>\n\nx\n</PRE>\n\nz\n", 2},
        {"<!-- note -->\n\npara\n", 2},
        {"<div>\n\ntext\n\n</div>\n", 3},
        {"para\n\n    indented\n\n    code\n\nafter\n", 2},
        {"> quote\n\n> again\n\nend\n", 3},
        // A list goes on after a blank line with its next item.
        {"- a\n\n- b\n\n  continued\n\nnext\n", 2},
        {"1. one\n\n1. two\n\n10) ten\n\nend\n", 2},
        {"**bold**\n\n+ item\n\nend\n", 2},
        // Parsed whole: a link reference defined at the end, a fence inside a
        // list item, a fence or a comment right after a paragraph or table
        // line, a lone carriage return.
        {"[x][r]\n\npara\n\n[r]: https://e.org\n", 1},
        {"- item\n\n  ```\n  a\n\n  b\n  ```\n\nafter\n", 1},
        {" ```\na\n\nb\n ```\n\nafter\n", 1},
        {"para\n```\nx\n\ny\n```\n", 1},
        {"| a |\n|---|\n```\n\nx\n", 1},
        {"para\n<!--\n\nx\n-->\n\ny\n", 1},
        {"a\rb\n\nc\n", 1},
    };
    for (const Case& c : cases) {
        const auto pieces = markdown_pieces(c.markdown, 1);
        EXPECT_EQ(pieces.size(), c.pieces) << c.markdown;
        std::string joined;
        for (const std::string_view piece : pieces) joined += piece;
        EXPECT_EQ(joined, c.markdown);
        // The result is discarded, so this call only makes sure each case also goes through the
        // full renderer.
        blocks_of(c.markdown);
    }
    // This shows why that text must stay in one piece: the reference defined at its end turns
    // "[x][r]" into a link.
    EXPECT_EQ(blocks_of("[x][r]\n\npara\n\n[r]: https://e.org\n"),
              Lines({"p: <a href=\"https://e.org\">x</a>", "p: para"}));
    // With a size of 64, this nine-byte document stays one piece, though it has two top-level
    // blocks.
    EXPECT_EQ(markdown_pieces("# A\n\nb\n", 64).size(), 1u);
}

TEST(RenderMarkdownPieces, ALongReportInPiecesRendersAsWhole) {
    // Each of the 200 sections holds an emphasis that is never closed, an ordered list with a
    // nested item, a fence with a blank line inside, a 20-row table and a rule. So cuts must land
    // between these structures, not inside them.
    std::string text = "# Report\n\n<!-- generated -->\n\n";
    for (int section = 0; section < 200; ++section) {
        text += "## Boot " + std::to_string(section) + "\n\nState: *healthy, then corrupted\n\n";
        text += "1. first\n\n2. second\n   - nested\n\n```\nBIOS-e820: [mem 0x0-0x1] usable\n\nline\n```\n\n";
        text += "| Boot | State |\n|---|---|\n";
        for (int row = 0; row < 20; ++row) text += "| " + std::to_string(row) + " | healthy |\n";
        text += "\n---\n\n";
    }
    // With a size of 4096 the report falls into more than 20 pieces. Rendering those pieces must
    // match rendering with SIZE_MAX, which the whole report cannot reach.
    EXPECT_GT(markdown_pieces(text, 4096).size(), 20u);
    EXPECT_EQ(describe(markdown_blocks(text, 4096)), describe(markdown_blocks(text, SIZE_MAX)));
}

TEST(RenderMarkdownBlocks, InvalidUtf8IsReplaced) {
    // As in colorize, a byte that is not valid UTF-8 becomes U+FFFD in the paragraph, and the
    // bytes around it stay as they were.
    EXPECT_EQ(blocks_of("bad \xFF byte"), Lines({"p: bad \xEF\xBF\xBD byte"}));
}

}  // namespace
}  // namespace memwarden
