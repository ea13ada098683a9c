// Long values quoted from captures and the timeline: the cut itself, and each
// kind of value cut with its mark in every view that shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/hub_probe.hpp"
#include "report/analyze_report.hpp"
#include "report/details_table.hpp"
#include "report/status.hpp"
#include "test_report_support.hpp"
#include "ticket/ticket.hpp"
#include "util/quote.hpp"

namespace memwarden {
namespace {

using testing::with;

// Checks how long quoted values are cut. quote_capture_value keeps 2000 bytes at most, ending on a
// UTF-8 character boundary, and appends a mark counting the dropped bytes. quote_capture_list
// joins its items first and cuts the joined text as one value, and details_table escapes only the
// kept part. The last test fills every kind of quoted field in one timeline at a chosen size,
// renders the status, analyze, ticket and probe views, and checks that each view shows exactly its
// row's fields, cut the same way.
TEST(QuoteCaptureValue, CutsAtTheBoundOnACharacterBoundary) {
    const std::string a1996(1996, 'a');
    struct Case {
        std::string value;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"", ""},
        {std::string(2000, 'a'), std::string(2000, 'a')},
        {std::string(2001, 'a'), std::string(2000, 'a') + "… (cut: 1 more byte)"},
        // A character across the bound is left out whole: 2, 3 and 4 bytes.
        {std::string(1999, 'a') + "é" + "z", std::string(1999, 'a') + "… (cut: 3 more bytes)"},
        {std::string(1998, 'a') + "…" + "z", std::string(1998, 'a') + "… (cut: 4 more bytes)"},
        {std::string(1997, 'a') + "😀", std::string(1997, 'a') + "… (cut: 4 more bytes)"},
        {a1996 + "😀" + "z", a1996 + "😀" + "… (cut: 1 more byte)"},
        // Not UTF-8 at the bound: cut there.
        {a1996 + std::string(10, '\x80'), a1996 + std::string(4, '\x80') + "… (cut: 6 more bytes)"},
        {std::string(8u << 20, 'a'), std::string(2000, 'a') + "… (cut: 8,386,608 more bytes)"},
        {std::string(3000, 'a'), std::string(2000, 'a') + "… (cut: 1,000 more bytes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_capture_value(c.value), c.expected) << c.value.size();
}

// 999 + 2 + 999 is exactly 2000 bytes, so nothing is cut, while 1000 makes 2001 and cuts 1 byte.
// "a", 3000 b and "c" join to 3006 bytes, so 1997 b remain after "a, " and 1,006 bytes are
// counted.
TEST(QuoteCaptureValue, ListIsCutAsOneValue) {
    const std::string big(3000, 'b');
    struct Case {
        std::vector<std::string_view> items;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{}, ""},
        {{"0-0051", "0-0053"}, "0-0051, 0-0053"},
        {{std::string_view(big).substr(0, 999), std::string_view(big).substr(0, 999)},
         std::string(999, 'b') + ", " + std::string(999, 'b')},
        {{std::string_view(big).substr(0, 999), std::string_view(big).substr(0, 1000)},
         std::string(999, 'b') + ", " + std::string(999, 'b') + "… (cut: 1 more byte)"},
        {{"a", big, "c"}, "a, " + std::string(1997, 'b') + "… (cut: 1,006 more bytes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_capture_list(c.items, ", "), c.expected) << c.items.size();
    // Many short items: only the shown ones are joined, the count covers all.
    const std::vector<std::string_view> many(10000, "0-0051");
    std::string joined = "0-0051";
    for (std::size_t i = 1; i < many.size(); ++i) joined += ", 0-0051";
    // 10000 items of 6 bytes plus 9999 separators of 2 bytes make 79,998 bytes; 2,000 are kept,
    // leaving 77,998.
    EXPECT_EQ(quote_capture_list(many, ", "), joined.substr(0, 2000) + "… (cut: 77,998 more bytes)");
}

TEST(QuoteCaptureValue, TableCellEscapesTheKeptPartAndCountsRawBytes) {
    // The "|" inside the kept part is escaped after the cut; the count is of
    // the value's own bytes, and the row is kept whatever its tail holds.
    const std::string value = std::string(1999, 'b') + "|" + std::string(5000, 'c');
    // The value is 7000 bytes, and the kept 2000 end with "|". That "|" becomes "\|" only after
    // the cut, so the escape does not move the cut, and 5,000 raw bytes are counted. The
    // placeholder test after this one shows the blank-and-placeholder check sees the whole
    // 6014-byte value.
    EXPECT_EQ(details_table({{"Board", value}}),
              "| Item | Details |\n|---|---|\n| Board | " + std::string(1999, 'b') + "\\|… (cut: 5,000 more bytes) |");
    // A long run of blanks around a placeholder is still a placeholder.
    EXPECT_EQ(details_table({{"Board", std::string(3000, ' ') + "Default string" + std::string(3000, '\n')}}),
              "_No system details available._");
}

// A value of `size` bytes naming its kind, and how a view shows it.
std::string long_value(const std::string& kind, std::size_t size) {
    // Builds exactly `size` bytes: the kind, a colon, x filler and ":END", so size must be at
    // least the kind's length plus 5. Finding ":END" in a view means the value was shown uncut.
    const std::string head = kind + ":";
    return head + std::string(size - head.size() - 4, 'x') + ":END";
}

std::string shown(const std::string& value) {
    // The fixed count fits the only over-bound size the test passes, 100000 bytes, less the 2000
    // kept.
    if (value.size() <= QUOTED_VALUE_BYTES) return value;
    return value.substr(0, QUOTED_VALUE_BYTES) + "… (cut: 98,000 more bytes)";
}

struct Views {
    std::string status;
    std::string analyze;
    std::string ticket;
    std::string probe;
};

// One healthy boot, a sleep, a corrupt boot and a failed in-band fix, with
// every kind of quoted value `size` bytes long.
Views views_with_values_of(std::size_t size) {
    // Each kind heads its own value, so a search for one kind's text cannot match another.
    const auto v = [size](const std::string& kind) { return long_value(kind, size); };
    DimmRecord module = good_dimm("DIMM_A1");
    module["part"] = v("part");
    // The ghost's locator carries a long value, so slot names are checked too.
    DimmRecord ghost = ghost_dimm(v("slot"));
    const Json hub{{"stuck", Json::array({{{"sysfs", v("sysfs")}, {"mr11_hex", "0x08"}}})},
                   {"dmesg_stuck", Json::array({v("stuck")})}};
    const EventList events{
        Ev("boot", "b1").ts("t1").dimms({module}).share(),
        Ev("suspend-pre", "b1").ts("t2").mem_sleep(v("sleep")).dimms({module}).e820(v("e820")).share(),
        with(
            Ev("boot", "b2").ts(v("ts")).alert().flags(v("flags")).boot_kind(v("kind")).dimms({module, ghost}).hub(hub),
            [&](TimelineEvent& e) { e.capture_for_edit().dmesg_spd5118 = "\n" + v("dmesg") + "\nshort\n"; }),
        with(Ev("recover", "b2")
                 .ts("t4")
                 .alert()
                 .recover(Json{{"ok", false}, {"reason", v("reason")}})
                 .dmi({{"board_name", v("board")}, {"bios_version", "1.0"}})
                 .dimms({module, ghost})
                 .e820(v("e820b")),
             [&](TimelineEvent& e) {
                 CaptureData& capture = e.capture_for_edit();
                 capture.system = Json{{"kernel", {{"release", v("kernel")}}}, {"os", {{"PRETTY_NAME", v("os")}}}};
                 capture.spd_page0 =
                     std::vector<std::pair<std::string, std::string>>{{"spd-page0-0-0051.txt", v("0000") + "\n"}};
             }),
    };
    const TempDir dir;
    testing::write_file(dir / "NOTICE", v("notice"));
    // With the live DMI cleared, the board value can reach the views only from the recover
    // capture's DMI.
    LiveFacts live = fixed_live_facts();
    live.dmi.clear();
    live.snapshot = Json::object();
    const Analysis analysis = build_analysis(events, dir.path(), live.dmi);
    // The probe view gets only the hub JSON, so at most the sysfs and stuck values can reach it.
    return {status_text(events, analysis, live), analyze_report(events, analysis, live),
            ticket_report(testing::source_dir() + "/share", events, analysis, Config{}, live), hub_probe_summary(hub)};
}

TEST(QuotedValues, EachKindIsCutInEveryViewThatShowsIt) {
    struct Row {
        std::string kind;
        bool status, analyze, ticket, probe;
    };
    const std::vector<Row> rows{
        // kind      status analyze ticket probe
        {"board", true, true, true, false},  {"part", false, false, true, false},  {"slot", true, true, true, false},
        {"reason", true, true, true, false}, {"notice", true, false, true, false}, {"kernel", false, true, true, false},
        {"os", false, true, true, false},    {"ts", false, true, true, false},     {"flags", false, true, true, false},
        {"kind", false, true, true, false},  {"sleep", false, false, true, false}, {"sysfs", false, true, true, true},
        {"stuck", false, true, true, true},  {"dmesg", false, true, true, false},  {"0000", false, true, true, false},
        {"e820", false, false, true, false}, {"e820b", false, false, true, false},
    };
    // At the bound nothing is cut and each value must appear whole; at 100000 bytes each must
    // appear as its kept head plus the mark.
    for (const std::size_t size : {std::size_t{100000}, QUOTED_VALUE_BYTES}) {
        const Views views = views_with_values_of(size);
        const std::vector<std::pair<const char*, const std::string*>> named{
            {"status", &views.status}, {"analyze", &views.analyze}, {"ticket", &views.ticket}, {"probe", &views.probe}};
        for (const Row& row : rows) {
            const std::string expected = shown(long_value(row.kind, size));
            const bool shows[] = {row.status, row.analyze, row.ticket, row.probe};
            // Both directions are checked: a view that shows a kind its row excludes fails just as
            // one that omits it.
            for (std::size_t i = 0; i < named.size(); ++i)
                EXPECT_EQ(named[i].second->find(expected) != std::string::npos, shows[i])
                    << row.kind << " in " << named[i].first << " at " << size << " bytes";
        }
        // No view may hold any value's ":END" tail or reach 100000 bytes, so no uncut copy gets
        // through another path.
        if (size > QUOTED_VALUE_BYTES) {
            for (const auto& [name, text] : named) {
                EXPECT_EQ(text->find(":END"), std::string::npos) << name;
                EXPECT_LT(text->size(), 100000u) << name;
            }
        }
    }
}

}  // namespace
}  // namespace memwarden
