// The Analyze report, its boots table and the emphasis removal.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "report/analyze_report.hpp"
#include "report/boot_timeline.hpp"
#include "report/transitions_section.hpp"
#include "support/fixtures.hpp"
#include "test_report_support.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// Eight columns; every row and the left-out line must match this count.
const std::string kHeader =
    "| Boot | Started | Events | Sleeps | SPD | First | Last | Firmware kB |\n|---|---|---|---|---|---|---|---|";

TEST(BootTimelineTable, EmptyAndRows) {
    EXPECT_EQ(boot_timeline_table({}), "_No events recorded yet._");
    const EventList events = timeline({
        Ev("boot", "f11b22d0-5a1e-4c9b-9d4e-1f0c2b3a4d5e").boot_kind("warm_reboot").memtotal_kb(1),
        Ev("suspend-pre", "f11b22d0-5a1e-4c9b-9d4e-1f0c2b3a4d5e"),
        Ev("hibernate-pre", "f11b22d0-5a1e-4c9b-9d4e-1f0c2b3a4d5e"),
        Ev("Suspend-pre", "f11b22d0-5a1e-4c9b-9d4e-1f0c2b3a4d5e").memtotal_kb("65786214"),
        Ev("boot", "abc").alert("yes"),
        Ev("reboot", "").memtotal_kb(2.5),
    });
    // Group one uses its recorded warm_reboot kind. It shows 4 events but 2 sleeps, because
    // "Suspend-pre" is not counted as a sleep, yet it is the Last event. Its firmware kB comes
    // from that last event's string value, not the 1 on the first event. "abc" is corrupted
    // through its alert. The empty id shows as `unknown`, and 2.5 kB shows as 0.
    EXPECT_EQ(boot_timeline_table(group_by_boot(events)),
              kHeader +
                  "\n| `f11b22d0…` | warm_reboot | 4 | 2 | healthy | `boot` | `Suspend-pre` | 65786214 |"
                  "\n| `abc…` | unexpected_power_loss | 1 | 0 | corrupted | `boot` | `boot` | 0 |"
                  "\n| `unknown…` | unexpected_power_loss | 1 | 0 | healthy | `reboot` | `reboot` | 0 |");
}

TEST(BootTimelineTable, StartWord) {
    struct Case {
        const char* name;
        EventList events;
        std::string second_start;  // of the second group
    };
    // Each start is derived from the last event of the group before it, unless a usable kind was
    // recorded. Per these cases, a recorded "unknown" or "same_boot" counts as not usable, and
    // only the first boot event's recorded kind is read.
    const std::vector<Case> cases{
        {"after reboot", timeline({Ev("reboot", "a"), Ev("boot", "b")}), "warm_reboot"},
        {"after recover", timeline({Ev("recover", "a"), Ev("boot", "b")}), "warm_reboot"},
        {"after poweroff", timeline({Ev("poweroff", "a"), Ev("suspend-post", "b")}), "shutdown_poweroff"},
        {"after suspend-pre", timeline({Ev("suspend-pre", "a"), Ev("boot", "b")}), "unexpected_power_loss"},
        {"after an unnamed event", timeline({Ev("", "a"), Ev("boot", "b")}), "—"},
        {"a recorded kind wins", timeline({Ev("reboot", "a"), Ev("boot", "b").boot_kind("Cold")}), "Cold"},
        {"only the first boot event counts",
         timeline({Ev("suspend-pre", "a"), Ev("boot", "b").boot_kind("same_boot"),
                   Ev("boot", "b").boot_kind("warm_reboot")}),
         "unexpected_power_loss"},
        {"recorded unknown is derived", timeline({Ev("halt", "a"), Ev("boot", "b").boot_kind("unknown")}),
         "shutdown_poweroff"},
        // The group before in first-seen order, not the previous boot in time.
        {"interleaved boot ids", timeline({Ev("boot", "a"), Ev("reboot", "b"), Ev("shutdown", "a"), Ev("boot", "c")}),
         "shutdown_poweroff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = split_lines(boot_timeline_table(group_by_boot(c.events)));
        ASSERT_GE(lines.size(), 4u);
        // With nothing recorded and no group before it, the first group always starts as "—".
        EXPECT_TRUE(starts_with(lines[2], "| `a…` | — | ")) << lines[2];
        EXPECT_TRUE(starts_with(lines[3], "| `b…` | " + c.second_start + " | ")) << lines[3];
    }
}

TEST(BootTimelineTable, BootIdCutAtACharacterBoundary) {
    // "abcdefg" and a two-byte character: the 8th byte is inside it.
    const EventList events = timeline({Ev("boot", "abcdefgé12"), Ev("boot", "abcdefgh"), Ev("boot", "")});
    const std::vector<std::string> lines = split_lines(boot_timeline_table(group_by_boot(events)));
    // The id is cut at 8 bytes, moved back to a character boundary: the two-byte "é" spans bytes
    // 8–9, so 7 characters remain.
    EXPECT_TRUE(starts_with(lines[2], "| `abcdefg…` |"));
    EXPECT_TRUE(starts_with(lines[3], "| `abcdefgh…` |"));
    // An empty boot id is shown as `unknown`.
    EXPECT_TRUE(starts_with(lines[4], "| `unknown…` |"));
}

// A timeline of a great many boots lists the last ones, each started as the
// boot before it in the whole list says; up to the bound, every boot is listed.
TEST(BootTimelineTable, ListsTheLastBootsPastTheBound) {
    for (const std::size_t count : {BOOT_ROWS_SHOWN, BOOT_ROWS_SHOWN + 3}) {
        SCOPED_TRACE(count);
        std::vector<Ev> built;
        for (std::size_t n = 0; n < count; ++n) {
            const std::string id = fmt::format("b{}", n);
            built.push_back(Ev("boot", id));
            // Each boot has two events; only b2 ends with a reboot, so only the boot after it
            // starts as warm_reboot.
            built.push_back(Ev(n == 2 ? "reboot" : "shutdown", id));
        }
        const std::vector<std::string> lines = split_lines(boot_timeline_table(group_by_boot(timeline(built))));
        const std::size_t left_out = count - std::min(count, BOOT_ROWS_SHOWN);
        // Header, separator and the bounded rows, plus one summary line when boots were left out.
        ASSERT_EQ(lines.size(), 2 + BOOT_ROWS_SHOWN + (left_out > 0 ? 1 : 0));
        if (left_out == 0) {
            EXPECT_TRUE(starts_with(lines[2], "| `b0…` | — | 2 |")) << lines[2];
            continue;
        }
        EXPECT_EQ(lines[2], "| … | 3 earlier boot(s) left out | | | | | | |");
        // The first boot listed follows the left-out "reboot" of boot 2.
        EXPECT_TRUE(starts_with(lines[3], "| `b3…` | warm_reboot | 2 |")) << lines[3];
        EXPECT_TRUE(starts_with(lines.back(), fmt::format("| `b{}…` | shutdown_poweroff | 2 |", count - 1)))
            << lines.back();
    }
}

// Each alert without a boot id is its own transition: past the bound the
// list counts the rest instead of growing with them.
TEST(AnalyzeReport, CorruptionEventsPastTheBoundAreCounted) {
    TempDir dir;
    for (const std::size_t count : {TRANSITIONS_DESCRIBED, TRANSITIONS_DESCRIBED + 3}) {
        SCOPED_TRACE(count);
        Analysis analysis = build_analysis({}, dir.path(), fixed_live_facts().dmi);
        // The report numbers each transition; the literals 1000 and 1001 below assume the bound is
        // 1000. At exactly the bound, the last item is listed and no count line follows.
        analysis.transitions.resize(count);
        const std::string report = analyze_report({}, analysis, fixed_live_facts());
        EXPECT_NE(report.find("\n  1000. "), std::string::npos);
        EXPECT_EQ(report.find("\n  1001. "), std::string::npos);
        const bool counted =
            report.find("\n\n_3 later corruption event(s) not listed: the first 1000 are._\n\n## SPD5118 hub") !=
            std::string::npos;
        EXPECT_EQ(counted, count > TRANSITIONS_DESCRIBED);
    }
}

// A cut load's counts cover less than its files: the History section says
// what was left out, right under them, and nothing changes otherwise.
// "Earlier" and "the newest" only when all that was left out is older than
// all that was read.
TEST(AnalyzeReport, WhatTheLoadLeftOut) {
    TempDir dir;
    const EventList events = timeline({Ev("boot", "b1").ts("t0"), Ev("suspend-pre", "b1").ts("t1")});
    Analysis analysis = build_analysis(events, dir.path(), fixed_live_facts().dmi);
    // Baseline with nothing cut; each case below must differ from it only by the inserted lines.
    const std::string whole = analyze_report(events, analysis, fixed_live_facts());
    const std::string table_end = "| In-band fix events | 0 |\n";
    ASSERT_NE(whole.find(table_end + "\n## Reproduction pattern"), std::string::npos);
    EXPECT_EQ(whole.find("left out"), std::string::npos);

    struct Case {
        LoadCuts cuts;
        std::string lines;
    };
    // From these cases: the first pair gives timeline records read and left out, and the second
    // pair gives capture folders read and left out. The fifth flag turns on the "earlier"/"newest"
    // wording for the timeline line and the sixth for the folder line. Four-number cases get both
    // wordings, so the flags default to on. A line appears only when its left-out count is
    // nonzero.
    const Case cases[] = {
        {{50000, 25000, 7, 900},
         "\n_25000 earlier timeline record(s) left out: the newest 50000 are read._\n"
         "\n_900 earlier capture folder(s) left out: the newest 7 are read._\n"},
        {{50000, 25000, 7, 900, false, true},
         "\n_25000 timeline record(s) left out: 50000 are read._\n"
         "\n_900 earlier capture folder(s) left out: the newest 7 are read._\n"},
        {{50000, 25000, 7, 900, true, false},
         "\n_25000 earlier timeline record(s) left out: the newest 50000 are read._\n"
         "\n_900 capture folder(s) left out: 7 are read._\n"},
        {{0, 3, 0, 0, false, true}, "\n_3 timeline record(s) left out: 0 are read._\n"},
        {{2, 0, 0, 4, true, true}, "\n_4 earlier capture folder(s) left out: the newest 0 are read._\n"},
        {{2, 0, 0, 4, true, false}, "\n_4 capture folder(s) left out: 0 are read._\n"},
        {{2, 0, 1, 0, false, false}, ""},
    };
    for (const Case& c : cases) {
        analysis.cuts = c.cuts;
        std::string expected = whole;
        // The lines go right under the History table, before the blank line that opens the next
        // section.
        expected.insert(whole.find(table_end) + table_end.size(), c.lines);
        EXPECT_EQ(analyze_report(events, analysis, fixed_live_facts()), expected);
    }
}

TEST(RecoverEvents, ExactNameInOrder) {
    const EventList events =
        timeline({Ev("recover", "a").ts("1"), Ev("Recover", "a"), Ev("boot", "a").recover(Json{{"ok", true}}),
                  Ev("recover ", "a"), Ev("recover", "b").ts("2")});
    const EventList found = recover_events(events);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->ts, "1");
    EXPECT_EQ(found[1]->ts, "2");
    EXPECT_TRUE(recover_events({}).empty());
}

TEST(RemoveEmphasis, OnePassWithinLines) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"hub_mr11_stuck", "hubmr11stuck"},   {"a_b_c_d", "abc_d"}, {"__word__", "_word_"},
        {"split_\nline_", "split_\nline_"},   {"__", "__"},         {"_é_", "é"},
        {"no underscores", "no underscores"},
    };
    for (const Case& c : cases) EXPECT_EQ(remove_emphasis(c.text), c.expected) << c.text;
}

TEST(AnalyzeReport, EmptyTimeline) {
    TempDir dir;
    const Analysis analysis = build_analysis({}, dir.path(), fixed_live_facts().dmi);
    // Board, BIOS, CPU, OS, kernel, boot mode and the 7 kernel suspends all come from the fixed
    // live facts, because there is no captured event.
    EXPECT_EQ(analyze_report({}, analysis, fixed_live_facts()),
              "SPD now: unknown\n\n## System\n\n"
              "| Item | Details |\n|---|---|\n"
              "| Board | X670E TALON WIFI |\n"
              "| BIOS | 1813 |\n"
              "| CPU | AMD Ryzen 9 7950X 16-Core Processor |\n"
              "| OS | Debian GNU/Linux 12 (bookworm) |\n"
              "| Kernel | 6.1.0-18-amd64 |\n"
              "| Boot mode | UEFI |\n"
              "\n## History\n\n"
              "| Item | Details |\n|---|---|\n"
              "| Events | 0 |\n"
              "| Alerts | 0 |\n"
              "| Boots | 0 |\n"
              "| Recorded suspends | 0 |\n"
              "| Kernel suspends this boot | 7 (from /sys/power/suspend_stats/success) |\n"
              "| Recorded by this package | 0 suspend-pre/hibernate-pre event(s) |\n"
              "| In-band fix events | 0 |\n"
              "\nNo sleep captures in this log yet. Pre/post-sleep units are oneshot, so inactive between sleeps is "
              "normal.\n"
              "\n## Reproduction pattern\n\n"
              "No corruption events recorded yet. Leave the monitor enabled through sleep and the next reboot.\n"
              "\n## Boots\n\n_No events recorded yet._\n"
              "\nNo corruption transitions yet.\n"
              "\n## SPD5118 hub\n\n"
              "No SPD5118 hub probe evidence yet. Capture as root (or via the polkit snapshot helper) so `/dev/i2c-*` "
              "can be read, or look for `spd5118: Adapter does not support 16-bit register addresses` in dmesg.\n"
              "\nFor a ticket: memwarden report\n");
}

TEST(AnalyzeReport, SectionsThatDependOnTheRecords) {
    TempDir dir;
    DimmRecord nameless = ghost_dimm("x");
    nameless.erase("locator");
    Transition one;
    one.alert_event = Ev("boot", "b2").ts("t2").flags("unknown_part").alert().share();
    one.boot_kind = "warm_reboot";
    one.sleeps_before = 2;
    one.anomalous_dimms = {ghost_dimm("DIMM_A1"), nameless};
    Transition two;
    two.alert_event = Ev("suspend-post", "b3").ts("t3").alert().share();
    two.boot_kind = "unknown";

    // Built by hand rather than by build_analysis, so the pattern text and the transitions reach
    // the report as given.
    Analysis analysis;
    analysis.spd_now = "healthy";
    analysis.state_dir = dir.path();
    analysis.recorded_suspends = 1;
    analysis.transitions = {one, two};
    analysis.pattern = "pattern line 1\npattern line 2";
    // The latest event's captured system replaces the live kernel and boot mode in the System
    // table.
    analysis.latest = testing::with(Ev("boot", "b3"), [](TimelineEvent& e) {
        e.capture_for_edit().system = Json{{"kernel", {{"release", "captured-kernel"}}}, {"boot_mode", "legacy"}};
    });
    const EventList events =
        timeline({Ev("boot", "b1"), Ev("recover", "b1").ts("r1").recover(Json{{"ok", true}}), Ev("boot", "b2")});
    const std::string report = analyze_report(events, analysis, fixed_live_facts());

    EXPECT_NE(report.find("| Kernel | captured-kernel |\n| Boot mode | legacy |\n"), std::string::npos);
    // The recover event with ok set makes the In-band fix section appear between History and
    // Reproduction pattern.
    EXPECT_NE(report.find("| In-band fix events | 1 |\n\n## In-band fix\n\n- Identity looks restored after in-band "
                          "MR11 clear (`r1`) and a warm reboot (not an AC power loss).\n\n## Reproduction pattern\n\n"
                          "pattern line 1\npattern line 2\n"),
              std::string::npos);
    // With one recorded suspend, the no-sleep-captures note from the empty report is left out.
    EXPECT_EQ(report.find("No sleep captures"), std::string::npos);
    // A DIMM without a locator, and a transition with no DIMMs, both print "?". A transition with
    // no flags prints an empty flags field.
    EXPECT_NE(report.find("\n## Corruption events\n\n"
                          "  1. t2 boot boot=warm_reboot sleeps_before=2 dimms=DIMM_A1,? flags=unknown_part\n"
                          "  2. t3 suspend-post boot=unknown sleeps_before=0 dimms=? flags=\n"
                          "\n## SPD5118 hub\n\n"),
              std::string::npos);
    EXPECT_TRUE(report.ends_with("\nFor a ticket: memwarden report\n"));
}

TEST(AnalyzeReport, EmptyCapturedSystemUsesTheLiveSnapshot) {
    TempDir dir;
    Analysis analysis;
    analysis.spd_now = "unknown";
    analysis.state_dir = dir.path();
    // An empty captured system object is treated as absent, so the live kernel is shown.
    analysis.latest =
        testing::with(Ev("boot", "b"), [](TimelineEvent& e) { e.capture_for_edit().system = Json::object(); });
    EXPECT_NE(analyze_report({}, analysis, fixed_live_facts()).find("| Kernel | 6.1.0-18-amd64 |"), std::string::npos);
}

TEST(AnalyzeReport, HubSectionLosesEmphasisTheTicketKeeps) {
    TempDir dir;
    const EventList events{testing::with(Ev("boot", "b").ts("t1").alert(), [](TimelineEvent& e) {
        e.capture_for_edit().dmesg_spd5118 = "hub_mr11_stuck\na_b_c_d\n__x__\n";
    })};
    Analysis analysis;
    analysis.spd_now = "corrupted";
    analysis.state_dir = dir.path();
    const std::string report = analyze_report(events, analysis, fixed_live_facts());
    // Each dmesg line becomes its own bullet with the event's timestamp and name, and emphasis
    // removed as in RemoveEmphasis.
    EXPECT_NE(report.find("\n## SPD5118 hub\n\nEvidence from this machine (corrupt captures kept even if identity "
                          "later restored):\n- `t1` `boot` dmesg: `hubmr11stuck`\n- `t1` `boot` dmesg: `abc_d`\n"
                          "- `t1` `boot` dmesg: `_x_`\n"),
              std::string::npos)
        << report;
}

}  // namespace
}  // namespace memwarden
