// The report window built for real under Xvfb: its widget tree, the four
// views over the demo state folder and small fixtures, the report colours on
// light and dark themes, the Fix button's state, Copy and the activation token.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "analysis/hub_probe.hpp"
#include "package/package.hpp"
#include "window/decisions.hpp"
#include "gui_window_support.hpp"
#include "render/palette.hpp"
#include "util/text.hpp"
#include "support/contrast.hpp"

namespace memwarden {
namespace {

using namespace memwarden::testing;

// No state of its own: each test opens its own WindowSession and OpenWindow.
class ReportWindowTest : public GtkTest {};

// One hub answer that tests give as the probe helper's output and also feed to hub_probe_summary
// to get the expected text.
const std::string kHubJson =
    R"({"hubs":[{"bus":0,"addr_hex":"0x53","sysfs":"0-0053","stuck":true,"mr11_hex":"0x08"}],"stuck":[]})";

std::vector<std::string> sensitive_view_buttons(const OpenWindow& w) {
    std::vector<std::string> out;
    for (const char* label : {"Status", "Analyze", "Report", "Probe"})
        if (gtk_widget_get_sensitive(w.button(label))) out.push_back(label);
    return out;
}

TEST_F(ReportWindowTest, OpensOnTheLaunchViewWithItsTitleFromTheFirstFrame) {
    WindowSession session(demo_state_dir());
    session.helper("pkexec-probe", "printf '%s' '" + kHubJson + "'\n");

    // The title the window has when it is first mapped.
    std::string mapped_title;
    // Every window the application adds gets a map handler, so the title is recorded at the moment
    // the window is first mapped.
    const gulong added = g_signal_connect(
        test_application(), "window-added", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer data) {
            g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* w, gpointer d) {
                                 *static_cast<std::string*>(d) = gtk_window_get_title(GTK_WINDOW(w));
                             }),
                             data);
        }),
        &mapped_title);

    const struct {
        const char* action;
        const char* label;
    } cases[] = {
        {"report", "Report"}, {"analyze", "Analyze"}, {"probe", "Probe"},
        {"status", "Status"}, {"default", "Status"},  {"Report", "Status"},
    };
    for (const auto& c : cases) {
        // Cleared so the wait below only ends when this case's window is mapped.
        mapped_title.clear();
        OpenWindow w(c.action);
        const std::string title = std::string("Zaviz IRAD · Memwarden ") + c.label;
        EXPECT_EQ(w.title(), title) << c.action;
        EXPECT_EQ(w.header_title(), title) << c.action;
        EXPECT_TRUE(iterate_until([&] { return !mapped_title.empty(); })) << c.action;
        EXPECT_EQ(mapped_title, title) << c.action;
        // The window opens on a usable view button, not on a report label
        // whose whole text GTK would show selected.
        iterate_pending();
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w.window));
        // Focus must rest on a sensitive button, so the first keyboard focus lands on a view
        // button.
        EXPECT_TRUE(focus && GTK_IS_BUTTON(focus) && gtk_widget_get_sensitive(focus)) << c.action;
        for (GtkWidget* label : find_by_type(w.content(), GTK_TYPE_LABEL))
            EXPECT_FALSE(gtk_label_get_selection_bounds(GTK_LABEL(label), nullptr, nullptr)) << c.action;
        EXPECT_FALSE(gtk_widget_get_sensitive(w.button(c.label))) << c.action;
        // Four view buttons with the shown one disabled leave three.
        EXPECT_EQ(sensitive_view_buttons(w).size(), 3u) << c.action;
        EXPECT_NE(gtk_widget_get_first_child(w.content()), nullptr) << c.action;
        EXPECT_EQ(w.notice(), "") << c.action;
    }
    g_signal_handler_disconnect(test_application(), added);
}

TEST_F(ReportWindowTest, LaysOutHeaderContentAndButtonBar) {
    WindowSession session(demo_state_dir());
    OpenWindow w("status");

    int width = 0, height = 0;
    // Reads the size the window asks for at first, not its current allocation.
    gtk_window_get_default_size(GTK_WINDOW(w.window), &width, &height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 680);
    EXPECT_STREQ(gtk_window_get_icon_name(GTK_WINDOW(w.window)), "org.larkfen.memWarden");
    EXPECT_TRUE(GTK_IS_APPLICATION_WINDOW(w.window));

    auto* header = GTK_HEADER_BAR(gtk_window_get_titlebar(GTK_WINDOW(w.window)));
    ASSERT_NE(header, nullptr);
    // Nothing before the colon, so minimize, maximize and close all sit on the right.
    EXPECT_STREQ(gtk_header_bar_get_decoration_layout(header), ":minimize,maximize,close");
    EXPECT_EQ(gtk_header_bar_get_title_widget(header), GTK_WIDGET(w.state->title_label.get()));
    // The first image in the header is the window icon, drawn at 32 pixels.
    const auto images = find_by_type(GTK_WIDGET(header), GTK_TYPE_IMAGE);
    ASSERT_FALSE(images.empty());
    EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(images.front())), "org.larkfen.memWarden");
    EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(images.front())), 32);

    // Root: the scrolled report area, a separator, the bar.
    const auto root = children(gtk_window_get_child(GTK_WINDOW(w.window)));
    ASSERT_EQ(root.size(), 3u);
    ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(root[0]));
    // The report list scrolls itself: no viewport around it.
    EXPECT_EQ(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(root[0])), w.content());
    GtkPolicyType horizontal{}, vertical{};
    gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(root[0]), &horizontal, &vertical);
    // Never scrolls sideways, so lines must wrap to the window width; vertical scrolling appears
    // only when needed.
    EXPECT_EQ(horizontal, GTK_POLICY_NEVER);
    EXPECT_EQ(vertical, GTK_POLICY_AUTOMATIC);
    EXPECT_TRUE(gtk_widget_get_vexpand(root[0]));
    EXPECT_TRUE(GTK_IS_SEPARATOR(root[1]));

    // From the left: four views, the stretching spacer, the notice right
    // next to Fix, then Package and Copy.
    const auto bar = children(root[2]);
    std::vector<std::string> seen;
    // Buttons by label, labels with "dim-label" as the notice, and any other widget by whether it
    // expands.
    for (GtkWidget* child : bar) {
        if (GTK_IS_BUTTON(child))
            seen.push_back(gtk_button_get_label(GTK_BUTTON(child)));
        else if (GTK_IS_LABEL(child))
            seen.push_back(has_css_class(child, "dim-label") ? "notice" : "label");
        else
            seen.push_back(gtk_widget_get_hexpand(child) ? "spacer" : "other");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Status", "Analyze", "Report", "Probe", "spacer", "notice", "Fix",
                                              "Package", "Copy"}));
    // The label at position 5 is the very one the window state writes notices into.
    EXPECT_EQ(bar[5], GTK_WIDGET(w.state->notice_label.get()));

    EXPECT_STREQ(gtk_widget_get_tooltip_text(w.button("Package")),
                 "Write an evidence tarball and open its folder for a support ticket");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(w.button("Probe")),
                 "Read SPD5118 MR11 on kernel hubs (no password in a local session)");
    // Packaging is offered when the window shows a live state folder.
    EXPECT_TRUE(gtk_widget_get_sensitive(w.button("Package")));
}

TEST_F(ReportWindowTest, RendersMarkdownViewsAsReportsAndPlainViewsAsLines) {
    WindowSession session(demo_state_dir());
    OpenWindow w("status");
    // Status is shown as plain lines: pre labels and no markdown headings.
    EXPECT_FALSE(find_by_css_class(w.content(), "memwarden-md-pre").empty());
    EXPECT_TRUE(find_by_css_class(w.content(), "memwarden-md-h2").empty());
    EXPECT_EQ(w.state->report_text->find("<span"), std::string::npos);

    for (const char* view : {"Analyze", "Report"}) {
        w.click(view);
        EXPECT_FALSE(find_by_css_class(w.content(), "memwarden-md-h2").empty()) << view;
        EXPECT_FALSE(find_by_css_class(w.content(), "memwarden-md-table").empty()) << view;
        EXPECT_FALSE(find_by_css_class(w.content(), "memwarden-md-th").empty()) << view;
        // The source is kept, not the markup made from it.
        EXPECT_NE(w.state->report_text->find("## "), std::string::npos) << view;
        EXPECT_EQ(w.state->report_text->find("<span"), std::string::npos) << view;
    }
}

// The colour GTK resolves for a widget's text from the style sheets alone.
std::string css_colour(GtkWidget* widget) {
    // The deprecated style-context call gives the colour the CSS resolves, with no markup
    // involved; the deprecation guards keep it from raising build warnings, and hex_of drops
    // alpha.
    GdkRGBA colour{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return hex_of({colour.red, colour.green, colour.blue});
}

TEST_F(ReportWindowTest, ReportColoursFollowTheThemeAndReadOnALightOne) {
    WindowSession session(demo_state_dir());
    ThemeSettings theme;
    OpenWindow w("analyze");
    ASSERT_TRUE(
        iterate_until([&] { return gtk_widget_get_mapped(w.window) && gtk_widget_get_height(w.content()) > 0; }));
    // The scrolled window around the list is the area whose background colour is sampled.
    GtkWidget* report_area = gtk_widget_get_ancestor(w.content(), GTK_TYPE_SCROLLED_WINDOW);

    // One window through every change: the sheet and the shown view follow.
    const struct {
        const char* name;
        bool prefer_dark;
        std::string theme_name;
        ThemeTone tone;
    } cases[] = {
        {"the default theme", false, theme.initial_name(), ThemeTone::Light},
        {"the dark variant preferred", true, theme.initial_name(), ThemeTone::Dark},
        {"light again", false, theme.initial_name(), ThemeTone::Light},
        {"a theme named dark", false, "Adwaita-dark", ThemeTone::Dark},
    };
    // The report list holds only its own rows: the probes go in the button bar.
    GtkWidget* box = gtk_widget_get_parent(GTK_WIDGET(w.state->notice_label.get()));
    // Cases run in order on one window: light, dark, light again, then a theme whose name ends in
    // "-dark".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New theme settings apply only after the main loop has run.
        theme.set(c.prefer_dark, c.theme_name);
        iterate_pending();
        // The most common colour of the report area in the drawn window is the background all
        // contrasts are measured on.
        const std::string background = dominant_colour(w.window, report_area);
        ASSERT_FALSE(background.empty());
        std::set<std::string> tone_colours;
        for (const PaletteEntry& entry : report_palette())
            tone_colours.insert(c.tone == ThemeTone::Dark ? entry.dark : entry.light);

        // A label of each e820 class, coloured by the sheet alone (no markup).
        for (const PaletteEntry& entry : report_palette()) {
            // Palette entries without an e820 class have no CSS class to check.
            if (entry.e820_class == nullptr) continue;
            GtkWidget* label = gtk_label_new("x");
            gtk_widget_add_css_class(label, entry.e820_class);
            // The test label goes into the button bar, the notice label's parent, so the window's
            // style sheet applies; it is removed again before the next entry.
            gtk_box_append(GTK_BOX(box), label);
            const std::string colour = css_colour(label);
            EXPECT_EQ(colour, palette_colour(entry.colour, c.tone)) << entry.e820_class;
            if (c.tone == ThemeTone::Light) {
                // On light themes each class colour needs a contrast ratio of at least 4.5 against
                // the background.
                EXPECT_GE(contrast_ratio(colour, background), 4.5)
                    << entry.e820_class << " " << colour << " on " << background;
            }
            gtk_box_remove(GTK_BOX(box), label);
        }

        // Every coloured run of the shown report, made again for this theme.
        std::set<std::string> runs;
        // Gathers every foreground colour in the shown labels' laid-out text.
        for (GtkWidget* label : find_by_type(w.content(), GTK_TYPE_LABEL))
            for (const std::string& colour : label_foregrounds(label)) runs.insert(colour);
        EXPECT_TRUE(runs.count(palette_colour(ReportColour::Ram, c.tone))) << "no healthy run";
        EXPECT_TRUE(runs.count(palette_colour(ReportColour::Bad, c.tone))) << "no corrupted run";
        for (const std::string& colour : runs) {
            // Every run must be in this tone's palette, so the markup was made again for the theme
            // and none of the previous tone's colours remain.
            EXPECT_TRUE(tone_colours.count(colour)) << colour;
            if (c.tone == ThemeTone::Light) {
                EXPECT_GE(contrast_ratio(colour, background), 4.5) << colour << " on " << background;
            }
        }
        // The body text, for comparison.
        if (c.tone == ThemeTone::Light) {
            // Plain body text must reach the higher ratio of 7.0.
            EXPECT_GE(contrast_ratio(css_colour(w.content()), background), 7.0);
        }
    }
}

TEST_F(ReportWindowTest, ShowingAViewAgainReplacesItAndClearsTheNotice) {
    WindowSession session(demo_state_dir());
    OpenWindow w("analyze");
    // More than one child shows that the analysis has several blocks.
    const std::size_t first = children(w.content()).size();
    ASSERT_GT(first, 1u);
    w.click("Copy");
    EXPECT_EQ(w.notice(), "Copied");
    w.click("Analyze");
    // Showing the view again gives the same number of rows, not twice as many, and clears
    // "Copied".
    EXPECT_EQ(children(w.content()).size(), first);
    EXPECT_EQ(w.notice(), "");
}

TEST_F(ReportWindowTest, AViewReplacesAReportLabelThatHasTheFocus) {
    WindowSession session(demo_state_dir());
    OpenWindow w("analyze");
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(w.window) != FALSE; }));
    const auto labels = find_by_css_class(w.content(), "memwarden-md-p");
    ASSERT_FALSE(labels.empty());
    // Focuses the last paragraph label, one of the widgets a view change replaces.
    gtk_widget_grab_focus(labels.back());
    iterate_pending();
    ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(w.window)), labels.back());
    // GTK must not be left tracking a focus widget that is gone.
    w.click("Status");
    iterate_pending();
    w.click("Analyze");
    iterate_pending();
    EXPECT_EQ(w.title(), "Zaviz IRAD · Memwarden Analyze");
}

GtkAdjustment* report_scroll(const OpenWindow& w) {
    // The list itself is scrollable, so its vertical adjustment is the report's scroll position.
    return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(w.content()));
}

double bottom_of(GtkAdjustment* adjustment) {
    // The largest value the position can take: for an upper of 3000 and a page of 500 this is
    // 2500.
    return gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment);
}

// The first heading of the report is on screen.
bool heading_shown(const OpenWindow& w) {
    const auto headings = find_by_css_class(w.content(), "memwarden-md-h1");
    return !headings.empty() && gtk_widget_get_mapped(headings.front());
}

TEST_F(ReportWindowTest, EveryViewOpensAtItsTop) {
    WindowSession session(demo_state_dir());
    OpenWindow w("analyze");
    GtkAdjustment* scroll = report_scroll(w);
    // Waits until the report is well over a page tall, more than 200 beyond the page size, so
    // scrolling can be seen.
    ASSERT_TRUE(iterate_until([&] { return bottom_of(scroll) > 200; }));
    for (const char* view : {"Report", "Analyze", "Report"}) {
        // Scrolls each view to its bottom first, so returning to 0 shows the view really reset its
        // position.
        gtk_adjustment_set_value(scroll, bottom_of(scroll));
        ASSERT_TRUE(iterate_until([&] { return gtk_adjustment_get_value(scroll) > 100; }));
        w.click(view);
        iterate_pending();
        EXPECT_EQ(gtk_adjustment_get_value(scroll), 0.0) << view;
    }
    EXPECT_TRUE(iterate_until([&] { return heading_shown(w); }));
}

// However its lines are measured, a report asks for no more width than the
// bar of buttons under it already does, so it never makes the window wider.
TEST_F(ReportWindowTest, TheReportNeedsNoMoreWidthThanTheButtonBar) {
    WindowSession session(demo_state_dir());
    OpenWindow w("status");
    GtkWidget* bar = gtk_widget_get_parent(w.button("Status"));
    int bar_width = 0;
    // The bar's minimum width, with for_size -1.
    gtk_widget_measure(bar, GTK_ORIENTATION_HORIZONTAL, -1, &bar_width, nullptr, nullptr, nullptr);
    ASSERT_GT(bar_width, 0);
    for (const char* view : {"Status", "Analyze", "Report"}) {
        w.click(view);
        ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_width(w.content()) > 0; })) << view;
        int report_width = 0;
        gtk_widget_measure(w.content(), GTK_ORIENTATION_HORIZONTAL, -1, &report_width, nullptr, nullptr, nullptr);
        EXPECT_GT(report_width, 0) << view;
        // The report's minimum width must be below the bar's, so the bar alone sets the window's
        // minimum width.
        EXPECT_LT(report_width, bar_width) << view;
    }
}

// Focus starts on the view buttons; the paging keys scroll the report all
// the same.
TEST_F(ReportWindowTest, PagingKeysScrollTheReportFromTheStart) {
    WindowSession session(demo_state_dir());
    OpenWindow w("report");
    GtkAdjustment* scroll = report_scroll(w);
    ASSERT_TRUE(iterate_until([&] { return bottom_of(scroll) > 200; }));
    // Checks that focus starts on a button, not on the report.
    ASSERT_TRUE(GTK_IS_BUTTON(gtk_window_get_focus(GTK_WINDOW(w.window))));

    GtkEventController* keys = nullptr;
    // Looks for the window's key controller among those it observes; g_autoptr drops the list and
    // each item reference, and the window keeps the controller alive.
    g_autoptr(GListModel) controllers = gtk_widget_observe_controllers(w.window);
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && keys == nullptr; ++i) {
        g_autoptr(GObject) controller = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) keys = GTK_EVENT_CONTROLLER(controller);
    }
    ASSERT_NE(keys, nullptr);
    auto press = [&](guint keyval, GdkModifierType state = GdkModifierType(0)) {
        gboolean handled = FALSE;
        // Emits key-pressed straight on the controller with keycode 0 and returns whether it
        // claimed the key.
        g_signal_emit_by_name(keys, "key-pressed", keyval, 0u, state, &handled);
        iterate_pending();
        return handled != FALSE;
    };

    // One page, for judging how far each key has moved the report.
    const double page = gtk_adjustment_get_page_size(scroll);
    // The scrolled window animates the move over a few frames.
    auto value = [&] { return gtk_adjustment_get_value(scroll); };
    EXPECT_TRUE(press(GDK_KEY_Page_Down));
    EXPECT_TRUE(iterate_until([&] { return value() > page / 2; }));
    EXPECT_TRUE(press(GDK_KEY_End));
    EXPECT_TRUE(iterate_until([&] { return value() >= bottom_of(scroll) - 1; }));
    EXPECT_TRUE(press(GDK_KEY_Page_Up));
    // Page Up from the bottom must move back by more than half a page.
    EXPECT_TRUE(iterate_until([&] { return value() < bottom_of(scroll) - page / 2; }));
    EXPECT_TRUE(press(GDK_KEY_Home));
    // Home must bring the report back exactly to its top, heading shown.
    EXPECT_TRUE(iterate_until([&] { return value() == 0.0; }));
    EXPECT_TRUE(iterate_until([&] { return heading_shown(w); }));
    // Other keys, and the paging keys with a modifier, are left to others.
    EXPECT_FALSE(press(GDK_KEY_a));
    // Control plus Page Down is not claimed, so other handlers may use it.
    EXPECT_FALSE(press(GDK_KEY_Page_Down, GDK_CONTROL_MASK));
}

TEST_F(ReportWindowTest, CopyPutsTheShownViewsSourceOnTheClipboard) {
    WindowSession session(demo_state_dir());
    session.helper("pkexec-probe", "printf '%s' '" + kHubJson + "'\n");
    OpenWindow w("status");
    for (const char* view : {"Analyze", "Report", "Status", "Probe"}) {
        w.click(view);
        w.click("Copy");
        EXPECT_EQ(w.notice(), "Copied") << view;
        // Reads the window's clipboard after each Copy; no text at all fails the case.
        const auto copied = clipboard_text(w.window);
        ASSERT_TRUE(copied.has_value()) << view;
        // The clipboard holds the view's source text as kept in the state, not the rendered
        // labels.
        EXPECT_EQ(*copied, *w.state->report_text) << view;
        EXPECT_FALSE(copied->empty()) << view;
    }
    // Copy's text is the view's: Markdown for Analyze, plain lines for Probe.
    EXPECT_EQ(*w.state->report_text, hub_probe_summary(Json::parse(kHubJson)));
}

TEST_F(ReportWindowTest, CopyOfAnEmptyViewGivesAnEmptyText) {
    WindowSession session(demo_state_dir());
    TempDir no_share;
    // With the share folder pointed at an empty directory there is no template, so the Report view
    // has no text.
    session.set("MEMWARDEN_SHARE", no_share.path());  // no ticket template: an empty Report
    OpenWindow w("report");
    ASSERT_EQ(*w.state->report_text, "");
    EXPECT_EQ(gtk_widget_get_first_child(w.content()), nullptr);
    w.click("Copy");
    EXPECT_EQ(w.notice(), "Copied");
    // value_or("") makes missing clipboard text count the same as an empty one.
    EXPECT_EQ(clipboard_text(w.window).value_or(""), "");
}

// A corrupted state folder whose one successful clear is in boot "a".
std::string cleared_in_first_boot(const TempDir& tmp, const char* boot_event) {
    // The folder is named after the event, so each call gets its own state folder under tmp.
    const std::string root = tmp / boot_event;
    write_file(root + "/SPD_NOW", "corrupt\n");
    write_file(root + "/events/a-recover/recover.json", R"({"ok": true})");
    // Timeline: the given event in boot "a", a successful recover in "a", then the event again in
    // boot "b" with an alert.
    write_file(root + "/timeline.jsonl",
               std::string(R"({"event":")") + boot_event + R"(","boot_id":"a"})" + "\n" +
                   R"({"event":"recover","boot_id":"a","dir":"/var/log/memwarden/events/a-recover"})" + "\n" +
                   R"({"event":")" + boot_event + R"(","boot_id":"b","alert":true})" + "\n");
    return root;
}

TEST_F(ReportWindowTest, FixFollowsTheLiveStateFolder) {
    TempDir tmp;
    make_dirs(tmp / "empty");
    const struct {
        const char* name;
        std::string state_dir;
        bool sensitive;
        const char* tooltip;
    } cases[] = {
        {"demo, cleared in this boot", demo_state_dir(), false, FIX_TOOLTIP_ALREADY_CLEARED},
        {"demo before the fix", demo_before_fix(tmp), true, FIX_TOOLTIP_AVAILABLE},
        {"empty state folder", tmp / "empty", false, FIX_TOOLTIP_NOT_CORRUPTED},
        {"cleared in an earlier boot", cleared_in_first_boot(tmp, "boot"), true, FIX_TOOLTIP_AVAILABLE},
        {"cleared, no boot events", cleared_in_first_boot(tmp, "suspend-pre"), false, FIX_TOOLTIP_ALREADY_CLEARED},
    };
    for (const auto& c : cases) {
        // Each case gets its own session and window, so nothing carries from one state folder to
        // the next.
        WindowSession session(c.state_dir);
        OpenWindow w("analyze");
        EXPECT_EQ(gtk_widget_get_sensitive(w.fix()) != FALSE, c.sensitive) << c.name;
        EXPECT_EQ(w.fix_tooltip(), c.tooltip) << c.name;
    }
}

TEST_F(ReportWindowTest, EachClickLoadsTheStateOnceAndSeesTheFolderAsItIsNow) {
    TempDir tmp;
    const std::string state_dir = demo_before_fix(tmp);
    WindowSession session(state_dir);
    session.helper("pkexec-probe", "echo '" + kHubJson + "'\n");
    OpenWindow w("status");
    for (const char* view : {"Analyze", "Report", "Probe", "Status"}) {
        // state_loads is a running count; the difference is what this click loaded.
        const std::uint64_t loads = state_loads();
        w.click(view);
        // The view and the Fix button share one load (the live Probe loads
        // only for Fix).
        EXPECT_EQ(state_loads() - loads, 1u) << view;
        // The folder is the demo before the clear, so the Fix button stays sensitive whatever view
        // is shown.
        EXPECT_TRUE(gtk_widget_get_sensitive(w.fix())) << view;
    }

    // Nothing is kept between clicks: the clear written since shows at once.
    write_file(state_dir + "/timeline.jsonl", read_file(demo_state_dir() + "/timeline.jsonl"));
    w.click("Analyze");
    EXPECT_FALSE(gtk_widget_get_sensitive(w.fix()));
    EXPECT_EQ(w.fix_tooltip(), FIX_TOOLTIP_ALREADY_CLEARED);
    EXPECT_NE(w.state->report_text->find("In-band MR11 clear applied"), std::string::npos);
}

// A view's text without the lines that carry the time it was made.
std::string without_times(const std::string& text) {
    auto stamped = [](std::string_view line) {
        // Looks at every 14-character window of the line: digits, '-' at 4 and 7, 'T' at 10, ':'
        // at 13; lines shorter than 14 never match.
        for (std::size_t i = 0; i + 14 <= line.size(); ++i) {
            bool match = true;
            for (std::size_t k = 0; k < 14 && match; ++k) {
                const char c = line[i + k];
                match = k == 4 || k == 7 ? c == '-' : k == 10 ? c == 'T' : k == 13 ? c == ':' : std::isdigit(c) != 0;
            }
            if (match) return true;
        }
        return false;
    };
    std::string out;
    for (const std::string& line : split(text, '\n'))
        if (!stamped(line)) out += line + "\n";
    return out;
}

// The first view's load, begun before the window, is that view's one load:
// the window shows what loading it there would show, and loads nothing more.
TEST_F(ReportWindowTest, TheFirstViewUsesTheLoadBegunBeforeTheWindow) {
    TempDir tmp;
    WindowSession session(demo_before_fix(tmp));
    for (const char* view : {"status", "analyze", "report"}) {
        std::string loaded_here;
        {
            // The plain window is scoped so it closes before the counted window opens.
            OpenWindow plain(view);
            loaded_here = *plain.state->report_text;
        }
        const std::uint64_t loads = state_loads();
        // preload_view is called after loads is read, so its load is counted, and the window must
        // add none.
        OpenWindow w(WindowLaunch{view, std::nullopt, nullptr, preload_view(view, std::nullopt), {}});
        EXPECT_EQ(state_loads() - loads, 1u) << view;
        // Each load stamps its own time, so those lines are dropped before comparing.
        EXPECT_EQ(without_times(*w.state->report_text), without_times(loaded_here)) << view;
        EXPECT_TRUE(gtk_widget_get_sensitive(w.fix())) << view;
    }
}

TEST_F(ReportWindowTest, APackageIsViewedWithoutPackageOrFix) {
    TempDir tmp;
    // The live folder is the demo before the clear, so a disabled Fix can only come from the
    // package.
    WindowSession session(demo_before_fix(tmp));  // the live state would enable Fix
    auto opened = open_package(demo_state_dir());
    ASSERT_TRUE(opened) << opened.error();
    auto package = std::make_shared<OpenedPackage>(std::move(opened.value()));
    // The helper only creates a file; that file staying absent shows a package's Probe never runs
    // it.
    session.helper("pkexec-probe", "touch '" + session.path("probe-ran") + "'\n");

    OpenWindow w(WindowLaunch{"probe", std::nullopt, package, nullptr, {}});
    EXPECT_FALSE(gtk_widget_get_sensitive(w.button("Package")));
    EXPECT_FALSE(gtk_widget_get_sensitive(w.fix()));
    EXPECT_EQ(w.fix_tooltip(), FIX_TOOLTIP_PACKAGE);
    EXPECT_EQ(w.title(), "Zaviz IRAD · Memwarden Probe");
    const std::string prefix = "Captured hub.json (package, not a live probe)\n\n";
    // The text must start with the prefix, then show the package's captured hub data.
    ASSERT_EQ(w.state->report_text->rfind(prefix, 0), 0u);
    EXPECT_NE(w.state->report_text->find("0-0051"), std::string::npos);
    EXPECT_FALSE(file_exists(session.path("probe-ran")));

    // A view of the package stays a view of the package.
    w.click("Analyze");
    // Switching views keeps the package view and its reason for disabling Fix.
    EXPECT_FALSE(gtk_widget_get_sensitive(w.fix()));
    EXPECT_EQ(w.fix_tooltip(), FIX_TOOLTIP_PACKAGE);
}

TEST_F(ReportWindowTest, ProbeOfAPackageWithoutEventsSummarisesAnEmptyDocument) {
    TempDir tmp;
    write_file(tmp / "pkg/timeline.jsonl", "");
    WindowSession session(tmp / "pkg");
    // An opened package that is only a folder with an empty timeline.
    auto package = std::make_shared<OpenedPackage>(OpenedPackage{tmp / "pkg", std::nullopt});
    OpenWindow w(WindowLaunch{"probe", std::nullopt, package, nullptr, {}});
    // With no capture the summary is of an empty JSON object, after the same prefix.
    EXPECT_EQ(*w.state->report_text,
              "Captured hub.json (package, not a live probe)\n\n" + hub_probe_summary(Json::object()));
}

TEST_F(ReportWindowTest, LiveProbeShowsWhatTheHelperAnswered) {
    WindowSession session(demo_state_dir());
    const std::string failed = "Could not read SPD hubs (polkit/i2c).\n\n";
    const struct {
        const char* name;
        std::string helper;  // empty: no helper installed
        std::string text;
    } cases[] = {
        {"json answer", "printf '%s\\n' '" + kHubJson + "'\n", hub_probe_summary(Json::parse(kHubJson))},
        {"json, but exit 1", "printf '%s' '" + kHubJson + "'\necho ' no access ' >&2\nexit 1\n", failed + "no access"},
        {"not json", "printf '  plain\\n text \\n'\n", "  plain\n text \n"},
        {"silent exit 2", "exit 2\n", failed},
        {"no helper", "", ""},
    };
    for (const auto& c : cases) {
        std::string expected = c.text;
        if (c.helper.empty()) {
            // Deletes the helper the previous case installed, so the path really is missing.
            std::remove(session.path("libexec/pkexec-probe").c_str());
            expected = "polkit helper missing (" + helper_path(HelperKind::Probe) +
                       ")\nInstall the package or run: sudo memwarden probe";
        } else {
            session.helper("pkexec-probe", c.helper);
        }
        OpenWindow w("status");
        // Copy first leaves "Copied" in the notice, which showing Probe must clear.
        w.click("Copy");
        w.click("Probe");
        EXPECT_EQ(*w.state->report_text, expected) << c.name;
        EXPECT_EQ(w.title(), "Zaviz IRAD · Memwarden Probe") << c.name;
        EXPECT_EQ(w.notice(), "") << c.name;
        EXPECT_NE(gtk_widget_get_first_child(w.content()), nullptr) << c.name;
    }
}

TEST_F(ReportWindowTest, AnActivationTokenIsHandedOnAtRealize) {
    WindowSession session(demo_state_dir());
    // The signal id used to ask whether anything is connected to realize.
    const guint realize = g_signal_lookup("realize", GTK_TYPE_WIDGET);
    const struct {
        const char* name;
        std::optional<std::string> token;
        bool handler;
    } cases[] = {
        {"no token", std::nullopt, false},
        {"empty token", std::string(), true},
        {"token", std::string(" tok-1 "), true},
    };
    for (const auto& c : cases) {
        OpenWindow w(WindowLaunch{"status", c.token, nullptr, nullptr, {}});
        // A realize handler exists only when a token is given, even an empty one.
        EXPECT_EQ(g_signal_has_handler_pending(w.window, realize, 0, FALSE) != FALSE, c.handler) << c.name;
        // On X11 the handler makes no GDK call; the window simply shows.
        EXPECT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(w.window) != FALSE; })) << c.name;
    }
}

}  // namespace
}  // namespace memwarden
