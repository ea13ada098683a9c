// The renderer's real widgets under a display: classes, e820 colours, tables
// as grids, code boxes and links. Any GTK warning fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "window/gtk_api.hpp"
#include "render/label_pieces.hpp"
#include "render/render_widgets.hpp"
#include "render/report_list.hpp"
#include "support/gtk_test.hpp"

namespace memwarden {
namespace {

using testing::children;
using testing::css_classes;
using testing::find_by_css_class;
using testing::find_by_type;
using testing::has_css_class;
using testing::label_foregrounds;
using testing::label_markup;
using testing::label_text;
using Strings = std::vector<std::string>;

// Fixture for tests that render into a fresh vertical GtkBox; the fixture holds the box's only
// strong reference from SetUp to TearDown, so it stays valid while a test puts it into a window
// and takes it out again.
class RenderTest : public testing::GtkTest {
protected:
    // The base SetUp runs first so GTK is ready before any widget is made; g_object_ref_sink turns
    // the box's floating reference into the one box_ holds.
    void SetUp() override {
        GtkTest::SetUp();
        box_ = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    }
    void TearDown() override {
        // The box is released while GTK is still up, before the base TearDown; g_clear_object also
        // sets box_ back to null.
        g_clear_object(&box_);
        GtkTest::TearDown();
    }
    // box() is the type the render functions take; root() is the plain widget the walking helpers
    // take.
    GtkBox* box() const { return GTK_BOX(box_); }
    GtkWidget* root() const { return box_; }

    GtkWidget* box_ = nullptr;
};

// The renderer's own classes; GTK adds some of its own ("vertical", "link").
Strings our_classes(GtkWidget* w) {
    Strings out;
    // rfind(prefix, 0) == 0 is a prefix test, because the search may only start at position 0:
    // "memwarden-md-pre" and "e820-ram" are kept, GTK's "vertical" is dropped, and css_classes'
    // order is kept.
    for (const std::string& c : css_classes(w))
        if (c.rfind("memwarden-md-", 0) == 0 || c.rfind("e820-", 0) == 0) out.push_back(c);
    return out;
}

int height_request(GtkWidget* w) {
    int height = -1;
    // Reads the raw property; the renderer's spacers are expected to ask for a height of 8.
    g_object_get(w, "height-request", &height, nullptr);
    return height;
}

// A report list in a scrolled window of that size, shown; null when the
// window did not show.
GtkListView* shown_list(testing::TestWindow& window, int width, int height, GtkWidget** scroller_out = nullptr) {
    // The list goes straight into the scrolled window, so it does its own scrolling and the size
    // set below becomes the viewport it fills.
    GtkListView* list = report_list_new();
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), GTK_WIDGET(list));
    window.set_child(scroller);
    gtk_window_set_default_size(window.window(), width, height);
    // scroller_out is filled before the window is shown, so the caller gets it even when show()
    // fails and null is returned.
    if (scroller_out) *scroller_out = scroller;
    return window.show() ? list : nullptr;
}

// What every wrapping report label shares.
void expect_report_label(GtkWidget* w) {
    // An ASSERT in a void helper leaves only this helper; the rest of its checks are skipped, but
    // the calling test goes on.
    ASSERT_TRUE(GTK_IS_LABEL(w));
    GtkLabel* label = GTK_LABEL(w);
    EXPECT_TRUE(gtk_label_get_wrap(label));
    // Word-char wrapping lets one word longer than the line break between characters, while the
    // natural wrap mode below measures the label's natural width by whole words.
    EXPECT_EQ(gtk_label_get_wrap_mode(label), PANGO_WRAP_WORD_CHAR);
    EXPECT_EQ(gtk_label_get_natural_wrap_mode(label), GTK_NATURAL_WRAP_WORD);
    // Selectable so report text can be marked and copied; xalign 0 and halign fill keep wrapped
    // lines flush left across the full width.
    EXPECT_TRUE(gtk_label_get_selectable(label));
    EXPECT_EQ(gtk_label_get_xalign(label), 0.0f);
    EXPECT_EQ(gtk_widget_get_halign(w), GTK_ALIGN_FILL);
}

TEST_F(RenderTest, PlainLinesAreLabelsAndEmptyLinesSpacers) {
    // The text "a\n\nSPD now: corrupted\n" splits into four lines, "a", "", the SPD line and the
    // empty piece after the last newline, so the box should get a label, a spacer, a label and a
    // spacer.
    render_plain_text(box(), "a\n\nSPD now: corrupted\n");
    const auto kids = children(root());
    ASSERT_EQ(kids.size(), 4u);

    expect_report_label(kids[0]);
    EXPECT_TRUE(gtk_widget_get_hexpand(kids[0]));
    EXPECT_EQ(our_classes(kids[0]), Strings({"memwarden-md-pre"}));
    EXPECT_EQ(label_text(kids[0]), "a");

    for (GtkWidget* spacer : {kids[1], kids[3]}) {
        ASSERT_TRUE(GTK_IS_LABEL(spacer));
        EXPECT_EQ(label_text(spacer), "");
        EXPECT_EQ(height_request(spacer), 8);
    }

    EXPECT_EQ(label_text(kids[2]), "SPD now: corrupted");
    // The SPD line's colour is a foreground attribute in the laid-out text, seen as exactly one
    // coloured run.
    EXPECT_EQ(label_foregrounds(kids[2]), Strings({"#f66151"}));
}

TEST_F(RenderTest, E820LinesBecomeCodeBoxesInTheirClassColour) {
    struct Case {
        std::string line;
        const char* css_class;
        const char* colour;
    } cases[] = {
        {"BIOS-e820: [mem 0x0000000000000000-0x000000000009ffff] usable", "e820-ram", "#8ff0a4"},
        {"BIOS-e820: [mem 0x000000000a000000-0x000000000a1fffff] ACPI NVS", "e820-nvs", "#62a0ea"},
        {"BIOS-e820: [mem 0x000000000a200000-0x000000000a20ffff] ACPI data", "e820-acpi", "#99c1f1"},
        {"BIOS-e820: [mem 0x00000000fd000000-0x00000000ffffffff] reserved", "e820-reserved", "#ffbe6f"},
        {"BIOS-e820: [mem 0x0000000100000000-0x000000013fffffff] persistent", "e820-pmem", "#dc8add"},
        {"[mem 0x0000000140000000-0x000000014fffffff] type 12", "e820-other", "#c0bfbc"},
    };
    // Each line alone must become a vertical code box holding one label; the last case has no
    // "BIOS-e820:" prefix and a numeric type, and still gets a class of its own.
    for (const Case& c : cases) {
        // Clears the previous case's widgets so the child counts below start from zero.
        box_remove_all(box());
        render_plain_text(box(), c.line);
        const auto kids = children(root());
        ASSERT_EQ(kids.size(), 1u) << c.line;
        GtkWidget* code = kids[0];
        ASSERT_TRUE(GTK_IS_BOX(code)) << c.line;
        EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(code)), GTK_ORIENTATION_VERTICAL);
        EXPECT_EQ(our_classes(code), Strings({"memwarden-md-code"}));
        const auto lines = children(code);
        ASSERT_EQ(lines.size(), 1u) << c.line;
        expect_report_label(lines[0]);
        EXPECT_EQ(our_classes(lines[0]), Strings({c.css_class})) << c.line;
        EXPECT_EQ(label_text(lines[0]), c.line);
        // The colour is in the laid-out text, not only in the class.
        EXPECT_EQ(label_foregrounds(lines[0]), Strings({c.colour})) << c.line;
    }
}

TEST_F(RenderTest, FencedCodeBlockIsOneBoxOfLineLabels) {
    // The first fence holds four lines, one of them empty; the second fence holds nothing at all.
    render_markdown(box(),
                    "```\nBIOS-e820: [mem 0x0-0x9ffff] usable\n\nlog <line> & healthy\n"
                    "[mem 0xa0000-0xfffff] reserved\n```\n\n```\n```\n");
    const auto kids = children(root());
    ASSERT_EQ(kids.size(), 1u);  // the empty block adds nothing
    const auto lines = children(kids[0]);
    // Three labels from four lines: the empty line inside the block adds no label.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(our_classes(lines[0]), Strings({"e820-ram"}));
    EXPECT_EQ(label_foregrounds(lines[0]), Strings({"#8ff0a4"}));
    EXPECT_EQ(our_classes(lines[1]), Strings({"memwarden-md-pre"}));
    // The angle brackets and ampersand come out as literal text, so code lines are not read as
    // markup.
    EXPECT_EQ(label_text(lines[1]), "log <line> & healthy");
    EXPECT_TRUE(label_foregrounds(lines[1]).empty());  // no keyword colours in code
    // This line has no "BIOS-e820:" prefix, yet a bare "[mem ...]" range is still given its e820
    // class.
    EXPECT_EQ(our_classes(lines[2]), Strings({"e820-reserved"}));
}

// A table is one row widget per table row, so that a long table can be
// shown a few rows at a time; every row carries the table's class.
TEST_F(RenderTest, TablesAreRowsOfCellLabels) {
    struct Case {
        std::string markdown;
        int ncols;
        int max_width;
    } cases[] = {
        {"| Item | Details |\n|---|---|\n| a | b |\n| c | d |\n| e | f |\n", 2, 72},
        {"| A | B | C |\n|---|---|---|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n| 7 | 8 | 9 |\n", 3, 18},
    };
    // Each markdown table has a header row, a separator row and three body rows; the separator
    // gives no widget, so four row widgets are expected.
    for (const Case& c : cases) {
        box_remove_all(box());
        render_markdown(box(), c.markdown);
        const auto rows = children(root());
        ASSERT_EQ(rows.size(), 4u);
        for (int r = 0; r < 4; ++r) {
            GtkWidget* row = rows[static_cast<std::size_t>(r)];
            EXPECT_TRUE(has_css_class(row, "memwarden-md-table"));
            EXPECT_TRUE(gtk_widget_get_hexpand(row));
            const auto cells = children(row);
            ASSERT_EQ(cells.size(), static_cast<std::size_t>(c.ncols)) << r;
            for (int col = 0; col < c.ncols; ++col) {
                GtkWidget* cell = cells[static_cast<std::size_t>(col)];
                expect_report_label(cell);
                // Header cells are th and body cells td; rows 1 and 3, the first and third body
                // rows, also carry the alternate class, so the striping starts with the first body
                // row.
                Strings expected = r == 0 ? Strings{"memwarden-md-th"} : Strings{"memwarden-md-td"};
                if (r == 1 || r == 3) expected.emplace_back("memwarden-md-td-alt");
                EXPECT_EQ(our_classes(cell), expected) << r << "," << col;
                EXPECT_EQ(gtk_label_get_max_width_chars(GTK_LABEL(cell)), c.max_width);
                // Only the last column expands, so all spare width goes to it and the other
                // columns keep their own widths.
                EXPECT_EQ(gtk_widget_get_hexpand(cell) != FALSE, col == c.ncols - 1) << col;
            }
        }
        // The table's margins are the first row's top and the last row's bottom.
        EXPECT_EQ(gtk_widget_get_margin_top(rows[0]), 8);
        // The second case has rows 0 and 3 as its first and last rows too, so these margin checks
        // hold for both.
        EXPECT_EQ(gtk_widget_get_margin_bottom(rows[0]), 0);
        EXPECT_EQ(gtk_widget_get_margin_top(rows[3]), 0);
        EXPECT_EQ(gtk_widget_get_margin_bottom(rows[3]), 12);
    }
}

// Columns line up across rows built one at a time, a cell that fits is not
// wrapped, and no word is cut with a hyphen, even in a narrow window.
TEST_F(RenderTest, TableColumnsLineUpAndNeverHyphenate) {
    testing::TestWindow window;
    // A real window is needed here: widths and line counts exist only once GTK has allocated the
    // widgets.
    window.set_child(root());
    render_markdown(box(),
                    "| Boot | Kind | Counts |\n|---|---|---|\n"
                    "| 1 | shutdown_poweroff | 6578621 / 4 |\n"
                    "| 22 | cold_boot | 12 / 400000 |\n");
    gtk_window_set_default_size(window.window(), 420, 300);
    ASSERT_TRUE(window.show());
    const auto rows = children(root());
    ASSERT_EQ(rows.size(), 3u);
    // Waits until the last cell of the last row has a width, by which time every row has been
    // allocated.
    ASSERT_TRUE(testing::iterate_until([&] { return gtk_widget_get_width(children(rows[2])[2]) > 0; }));
    // Every cell of a column must be exactly as wide as that column's header cell, although each
    // row is a separate widget.
    for (std::size_t col = 0; col < 3; ++col) {
        const int x = gtk_widget_get_width(children(rows[0])[col]);
        for (GtkWidget* row : rows) EXPECT_EQ(gtk_widget_get_width(children(row)[col]), x) << col;
    }
    for (GtkWidget* row : rows) {
        for (GtkWidget* cell : children(row)) {
            PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(cell));
            // One line each: every cell fits at this width.
            EXPECT_EQ(pango_layout_get_line_count(layout), 1) << label_text(cell) << " " << gtk_widget_get_width(cell);
        }
    }
}

// Glyphs a line shows beyond its characters: a hyphen Pango inserted.
int inserted_glyphs(PangoLayoutLine* line, const char* text) {
    // The glyph count of every run on the line, minus the characters of the line's byte range; for
    // plain ASCII text that is one glyph per character, so a hyphen added at a break shows up as
    // 1.
    int glyphs = 0;
    for (GSList* run = line->runs; run != nullptr; run = run->next)
        glyphs += static_cast<PangoGlyphItem*>(run->data)->glyphs->num_glyphs;
    return glyphs - static_cast<int>(g_utf8_strlen(text + line->start_index, line->length));
}

TEST_F(RenderTest, NarrowTablesBreakWordsWithoutHyphens) {
    testing::TestWindow window;
    window.set_child(root());
    render_markdown(box(), "| Boot | Kind | Counts |\n|---|---|---|\n| 1 | unexpected_power_loss | 6578621 / 4 |\n");
    // At 150 pixels the Kind column cannot hold "unexpected_power_loss" on one line.
    gtk_window_set_default_size(window.window(), 150, 300);
    ASSERT_TRUE(window.show());
    // Row 1 is the only body row; its cell 1 is the Kind cell.
    GtkWidget* cell = children(children(root())[1])[1];
    ASSERT_TRUE(testing::iterate_until([&] { return gtk_widget_get_width(cell) > 0; }));
    ASSERT_EQ(label_text(cell), "unexpected_power_loss");
    // Makes sure the cell really is narrower than the word before the line breaks are checked.
    ASSERT_LT(gtk_widget_get_width(cell), 100);
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(cell));
    ASSERT_GT(pango_layout_get_line_count(layout), 1);  // the word had to break
    for (GSList* line = pango_layout_get_lines_readonly(layout); line != nullptr; line = line->next)
        EXPECT_EQ(inserted_glyphs(static_cast<PangoLayoutLine*>(line->data), pango_layout_get_text(layout)), 0);
}

// A table too wide for the window even at a character per column: no cell
// gets less than its label needs (wide glyphs included), and each is as high
// as its wrapped text, so nothing is cut.
TEST_F(RenderTest, CellsOfATooNarrowTableShowAllTheirText) {
    testing::TestWindow window;
    window.set_child(root());
    std::string header = "|";
    std::string rule = "|";
    std::string row = "|";
    // Sixteen columns: odd ones hold "WWWWWW", even ones three em dashes, which are wide glyphs,
    // so even a character per column does not fit in 100 pixels.
    for (int c = 0; c < 16; ++c) {
        header += " H |";
        rule += "---|";
        row += c % 2 ? " WWWWWW |" : " \u2014\u2014\u2014 |";
    }
    render_markdown(box(), header + "\n" + rule + "\n" + row + "\n");
    gtk_window_set_default_size(window.window(), 100, 300);
    ASSERT_TRUE(window.show());
    const auto rows = children(root());
    ASSERT_EQ(rows.size(), 2u);
    // Row 1, cell 15 is the last cell laid out.
    ASSERT_TRUE(testing::iterate_until([&] { return gtk_widget_get_width(children(rows[1])[15]) > 0; }));
    for (GtkWidget* r : rows) {
        for (GtkWidget* c : children(r)) {
            int minimum = 0;
            // With for_size -1 this is the label's minimum width at any height, the least it can
            // be given without cutting text.
            gtk_widget_measure(c, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr, nullptr);
            EXPECT_GE(gtk_widget_get_width(c), minimum) << label_text(c);
            int text_width = 0;
            int text_height = 0;
            pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(c)), &text_width, &text_height);
            // The cell must be at least as tall as its wrapped layout, so no wrapped line is
            // clipped.
            EXPECT_GE(gtk_widget_get_height(c), text_height) << label_text(c);
        }
    }
}

// The list shows a long report's first screen first; the rest follows, and
// its end can be scrolled to.
TEST_F(RenderTest, TheWholeOfALongReportIsListed) {
    testing::TestWindow window;
    GtkWidget* scroller = nullptr;
    GtkListView* list = shown_list(window, 400, 300, &scroller);
    ASSERT_NE(list, nullptr);
    std::string text;
    // A blank line between paragraphs makes each one its own block, so 1000 paragraphs should give
    // 1000 items.
    for (int i = 0; i < 1000; ++i) text += "Paragraph " + std::to_string(i) + ".\n\n";
    report_list_show(list, markdown_document(text));
    GListModel* model = G_LIST_MODEL(gtk_list_view_get_model(list));
    // Items are added over several main-loop turns, so the test waits for the full count.
    ASSERT_TRUE(testing::iterate_until([&] { return g_list_model_get_n_items(model) == 1000; }));
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    auto last_shown = [&] {
        // Scrolls to the bottom again on every try, because the upper bound grows as more rows are
        // measured.
        gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll));
        for (GtkWidget* label : find_by_type(GTK_WIDGET(list), GTK_TYPE_LABEL))
            if (label_text(label) == "Paragraph 999." && gtk_widget_get_mapped(label)) return true;
        return false;
    };
    EXPECT_TRUE(testing::iterate_until(last_shown));
}

// However long one line of a report is, no label of the list lays out more
// than a bounded piece of it, and the rows the list builds show its text.
TEST_F(RenderTest, NoLabelOfTheListHoldsMoreThanTheBound) {
    testing::TestWindow window;
    GtkListView* list = shown_list(window, 500, 400);
    ASSERT_NE(list, nullptr);
    // 4u << 20 is 4194304 bytes of 'A' with no space, so the text has no natural break.
    const std::string line(4u << 20, 'A');
    struct Case {
        const char* name;
        std::string text;
        bool markdown;
    } cases[] = {
        {"paragraph", "Value: " + line + "\n", true},
        {"cell", "| Item | Details |\n|---|---|\n| flags | " + line + " |\n", true},
        {"code", "```\n" + line + "\n```\n", true},
        {"plain", "SPD now: corrupted\n" + line + "\n", false},
    };
    for (const Case& c : cases) {
        // The same list is reused: each case replaces what the previous one showed.
        report_list_show(list, c.markdown ? markdown_document(c.text) : plain_text_document(c.text));
        // Waits until a mapped label shows part of the long line, so rows have really been built.
        ASSERT_TRUE(testing::iterate_until([&] {
            for (GtkWidget* label : find_by_type(GTK_WIDGET(list), GTK_TYPE_LABEL))
                if (label_text(label).find("AAAA") != std::string::npos && gtk_widget_get_mapped(label)) return true;
            return false;
        })) << c.name;
        // Lets any further rows be built before measuring, so no label is missed.
        testing::iterate_pending();
        std::size_t longest = 0;
        for (GtkWidget* label : find_by_type(GTK_WIDGET(list), GTK_TYPE_LABEL)) {
            // Counts bytes with strlen, the same unit as the bound.
            const std::size_t size = std::strlen(gtk_label_get_text(GTK_LABEL(label)));
            longest = std::max(longest, size);
        }
        // Each label holds at most kLabelTextBytes and at least kUnbrokenBytes, so the line is cut
        // into bounded pieces that are still not tiny.
        EXPECT_LE(longest, kLabelTextBytes) << c.name;
        EXPECT_GE(longest, kUnbrokenBytes) << c.name;
    }
}

TEST_F(RenderTest, ReportShownInAWindowHasItsClassesInOrder) {
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), root());
    testing::TestWindow window;
    window.set_child(scroller);
    // The two list items become two li labels; "Map: BIOS-e820..." becomes a paragraph followed by
    // a code box; the table becomes two rows; "---" becomes a paragraph label; "####" is expected
    // to come out as h3.
    render_markdown(box(),
                    "# Title\n\nSPD now: **corrupted**, see [the docs](https://docs.kernel.org/).\n\n"
                    "## Boots\n\n3. first\n4. second\n\n"
                    "Map: BIOS-e820: [mem 0x0-0x9ffff] usable\n\n"
                    "| Item | Details |\n|---|---|\n| a | b |\n\n---\n\n#### Small\n");
    ASSERT_TRUE(window.show());

    Strings seen;
    for (GtkWidget* w : children(root())) {
        const Strings classes = our_classes(w);
        // A widget with none of the renderer's classes counts as "-", so the list stays lined up
        // with the children.
        seen.push_back(classes.empty() ? "-" : classes[0]);
    }
    EXPECT_EQ(seen, Strings({"memwarden-md-h1", "memwarden-md-p", "memwarden-md-h2", "memwarden-md-li",
                             "memwarden-md-li", "memwarden-md-p", "memwarden-md-code", "memwarden-md-table",
                             "memwarden-md-table", "memwarden-md-p", "memwarden-md-h3"}));
    const auto kids = children(root());
    // The bold markers and the link target do not show; only the visible words remain.
    EXPECT_EQ(label_text(kids[1]), "SPD now: corrupted, see the docs.");
    EXPECT_EQ(label_text(kids[3]), "3. first");
    EXPECT_EQ(label_text(kids[5]), "Map:");
    // The rule is a label of line characters with wrapping off, so it stays on one line.
    EXPECT_EQ(label_text(kids[9]), "────────────────");
    EXPECT_FALSE(gtk_label_get_wrap(GTK_LABEL(kids[9])));
    // The last table row is mapped, so the scrolled window shows the report down to its table.
    EXPECT_TRUE(gtk_widget_get_mapped(kids[8]));
}

// A second handler connected after the renderer's runs only when the
// renderer let the link through; it stops the emission so nothing launches.
TEST_F(RenderTest, LinksOpenOnlyHttpAndHttps) {
    struct Case {
        const char* uri;
        bool passed_on;
    } cases[] = {
        {"https://docs.kernel.org/hwmon/spd5118.html", true},
        {"http://example.org/a?b=1&c=2", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://host/share", false},
    };
    for (const Case& c : cases) {
        box_remove_all(box());
        render_markdown(box(), std::string("see [here](") + c.uri + ")");
        // The text makes one paragraph label holding the link.
        const auto labels = find_by_type(root(), GTK_TYPE_LABEL);
        ASSERT_EQ(labels.size(), 1u);
        // Every scheme still gets an anchor in the markup; the choice is made only when the link
        // is activated.
        EXPECT_NE(label_markup(labels[0]).find("<a href="), std::string::npos);
        bool reached = false;
        // Connected after the renderer's handler: it runs only if that handler did not stop the
        // signal, records that it was reached and returns TRUE so nothing is launched.
        g_signal_connect(labels[0], "activate-link", G_CALLBACK(+[](GtkLabel*, const char*, gpointer data) -> gboolean {
                             *static_cast<bool*>(data) = true;
                             return TRUE;
                         }),
                         &reached);
        gboolean handled = FALSE;
        // Emits the signal directly; handled is TRUE either way, from the renderer refusing the
        // link or from this handler.
        g_signal_emit_by_name(labels[0], "activate-link", c.uri, &handled);
        EXPECT_TRUE(handled) << c.uri;
        EXPECT_EQ(reached, c.passed_on) << c.uri;
    }
}

TEST_F(RenderTest, SplitTagsAndOddBytesRenderWithoutWarnings) {
    testing::TestWindow window;
    window.set_child(root());
    // The emphasis spans an e820 line and is split into "lead" and a code label; "next *open"
    // never closes, so its star stays as text.
    render_markdown(box(), "*lead BIOS-e820: [mem 0x0-0x1] usable*\n\nnext *open\n\n> quote");
    // Plain text with escape and control bytes and one byte that is not valid UTF-8.
    render_plain_text(box(), "\x1b[1mbold\x1b[0m \x01 \xff end");
    ASSERT_TRUE(window.show());
    const auto labels = find_by_type(root(), GTK_TYPE_LABEL);
    Strings texts;
    for (GtkWidget* l : labels) texts.push_back(label_text(l));
    // The escape and control bytes stay as they are; the invalid 0xff byte becomes U+FFFD, the
    // bytes EF BF BD.
    EXPECT_EQ(texts, Strings({"lead", "BIOS-e820: [mem 0x0-0x1] usable", "next *open", "quote",
                              "\x1b[1mbold\x1b[0m \x01 \xEF\xBF\xBD end"}));
}

TEST_F(RenderTest, AppendHelpersSkipEmptyInput) {
    // A label of only whitespace and a code block of only newlines must both add nothing.
    append_label(box(), " \n ", "memwarden-md-p");
    append_code_block(box(), "\n\n");
    EXPECT_TRUE(children(root()).empty());
    // The label text is parsed as markup, so "<b>x</b>" shows as "x".
    append_label(box(), "<b>x</b>", "memwarden-md-li");
    append_code_block(box(), "one\ntwo");
    const auto kids = children(root());
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_TRUE(has_css_class(kids[0], "memwarden-md-li"));
    EXPECT_EQ(label_text(kids[0]), "x");
    // "one\ntwo" gives one pre label per line.
    EXPECT_EQ(find_by_css_class(kids[1], "memwarden-md-pre").size(), 2u);
}

// The failing log writer is what makes the tests above meaningful.
TEST_F(RenderTest, LogWriterSeesGtkWarnings) {
    // Expects exactly one warning from the Gtk domain about markup; the unclosed tag below makes
    // one, and any warning outside such an expectation fails a test.
    testing::ExpectLogWarning expected("Gtk", "markup");
    GtkWidget* label = g_object_ref_sink(gtk_label_new(nullptr));
    gtk_label_set_markup(GTK_LABEL(label), "<b>unclosed");
    g_object_unref(label);
    EXPECT_EQ(expected.count(), 1);
}

}  // namespace
}  // namespace memwarden
