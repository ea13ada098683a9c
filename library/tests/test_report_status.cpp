// The Status text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "report/status.hpp"
#include "support/fake_programs.hpp"
#include "support/fixtures.hpp"
#include "test_report_support.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// Checks status_text, which prints the SPD state, system details, module lines, firmware RAM,
// sleep policy, log counts, any fix from this boot, monitor units, an optional notice and a fixed
// tail. Most tests build an Analysis from a timeline and a temporary state folder, render it with
// fixed_live_facts, and compare the whole text or lines at fixed positions. A line added above
// those positions therefore shifts the indices used below. The last two tests run
// gather_live_facts with PATH set to an empty folder or to a fake systemctl.
const std::string kSystem =
    "System: \n"
    " · BOARD: X670E TALON WIFI\n"
    " · BIOS: 1813\n"
    " · CPU: AMD Ryzen 9 7950X 16-Core Processor\n"
    " · OS: Debian GNU/Linux 12 (bookworm)\n"
    " · KERNEL: 6.1.0-18-amd64\n"
    " · BOOT MODE: UEFI\n";
// The sleep hook reads installed here; the test with a missing hook spells out its own monitor
// block.
const std::string kMonitor =
    "\nMonitor\n"
    "  memwarden.service: active, enabled\n"
    "  memwarden-pre-sleep.service: inactive, enabled (oneshot; idle until sleep)\n"
    "  memwarden-post-sleep.service: inactive, enabled (oneshot; idle until sleep)\n"
    "  sleep hook: installed\n";
const std::string kTail = "\nFor sleep/reboot history: memwarden analyze\n";

// Builds the analysis with the same live DMI that fixed_live_facts hands to the renderer.
Analysis analysis_of(const EventList& events, const std::string& state_dir) {
    return build_analysis(events, state_dir, fixed_live_facts().dmi);
}

TEST(StatusText, EmptyStateFolder) {
    TempDir dir;
    LiveFacts live = fixed_live_facts();
    live.memtotal_kb = 1048576;
    live.sleep_hook_installed = false;
    // With no events and no baseline, SPD is unknown, one placeholder module line appears and no
    // baseline or notice follows; 1048576 kB is exactly 1.00 GiB.
    EXPECT_EQ(status_text({}, analysis_of({}, dir.path()), live),
              "SPD now: unknown\n" + kSystem +
                  " · No populated DIMM snapshot yet. Run: memwarden snapshot\n"
                  "Firmware published RAM: 1048576 kB (1.00 GiB)\n"
                  "Sleep policy: s2idle [deep]\n"
                  "Log: 0 events, 0 alert(s), 0 recorded suspend(s)\n"
                  "\nMonitor\n"
                  "  memwarden.service: active, enabled\n"
                  "  memwarden-pre-sleep.service: inactive, enabled (oneshot; idle until sleep)\n"
                  "  memwarden-post-sleep.service: inactive, enabled (oneshot; idle until sleep)\n"
                  "  sleep hook: missing\n" +
                  kTail);
}

TEST(StatusText, CorruptedWithAFixThisBootAndTheNotice) {
    TempDir dir;
    // The leading blank line and the spaces around each line are dropped when the notice is
    // printed, which happens because SPD is corrupted.
    testing::write_file(dir / "NOTICE", "\n  Warm reboot now.\nThen check again.  \n");
    // 65536000 kB / 1048576 = 62.5, printed as 62.50 GiB for both the live value and this
    // baseline.
    testing::write_file(dir / "baseline.json", R"({"memtotal_kb": 65536000})");
    const EventList events = timeline({
        Ev("boot", "b1").ts("t0").dimms({good_dimm("DIMM_A1"), good_dimm("DIMM_B1")}),
        Ev("suspend-pre", "b1").ts("t1"),
        Ev("boot", "b2").ts("t2").alert().dimms({good_dimm("DIMM_A1"), ghost_dimm("DIMM_B1")}),
        Ev("recover", "b2")
            .ts("t3")
            .recover(Json{{"ok", true}})
            .alert()
            .dimms({good_dimm("DIMM_A1"), ghost_dimm("DIMM_B1")}),
    });
    // The recover event shares boot b2 with the latest event, so its fix is reported as this
    // boot's, and ok=true gives the applied wording.
    EXPECT_EQ(status_text(events, analysis_of(events, dir.path()), fixed_live_facts()),
              "SPD now: corrupted\n" + kSystem +
                  " · DIMM_B1: part empty, width 8 bits/8 bits (unknown_part, dimm_8bit_width, ghost_page0)\n"
                  "Firmware published RAM: 65536000 kB (62.50 GiB); healthy baseline 65536000 kB (62.50 GiB)\n"
                  "Sleep policy: s2idle [deep]\n"
                  "Log: 4 events, 2 alert(s), 1 recorded suspend(s)\n"
                  "In-band MR11 clear applied at `t3` this boot. Firmware identity stays stale until a **warm "
                  "reboot**.\n" +
                  kMonitor + "\nWarm reboot now.\nThen check again.\n" + kTail);
}

// A load that left records or folders out says so under its counts, and only
// then: every other line stays as it was. "Earlier" and "the newest" only
// when all that was left out is older than all that was read.
TEST(StatusText, WhatTheLoadLeftOut) {
    TempDir dir;
    const EventList events = timeline({
        Ev("boot", "b1").ts("t0"),
        Ev("suspend-pre", "b1").ts("t1"),
        Ev("recover", "b1").ts("t2").recover(Json{{"ok", true}}),
    });
    Analysis analysis = analysis_of(events, dir.path());
    const std::string whole = status_text(events, analysis, fixed_live_facts());
    const std::string counts = "Log: 3 events, 0 alert(s), 1 recorded suspend(s)\n";
    // Pins the base text the cases insert into, and shows that with no cuts set nothing mentions a
    // left-out load.
    ASSERT_NE(whole.find(counts + "In-band MR11 clear applied at `t2` this boot.\n"), std::string::npos);
    EXPECT_EQ(whole.find("left out"), std::string::npos);

    struct Case {
        LoadCuts cuts;
        std::string lines;
    };
    // The fields read, in order: records read, records left out, folders read, folders left out,
    // then one flag per kind that defaults to true. A false flag drops "earlier" and "the newest"
    // from that kind's line. Only a non-zero left-out count adds a line, so the last case adds
    // nothing.
    const Case cases[] = {
        {{50000, 1, 0, 0}, "Log: 1 earlier timeline record(s) left out; the newest 50000 are read\n"},
        {{812, 1234567, 0, 0}, "Log: 1234567 earlier timeline record(s) left out; the newest 812 are read\n"},
        {{3, 0, 2, 4000}, "Log: 4000 earlier capture folder(s) left out; the newest 2 are read\n"},
        {{3, 7, 2, 1},
         "Log: 7 earlier timeline record(s) left out; the newest 3 are read\n"
         "Log: 1 earlier capture folder(s) left out; the newest 2 are read\n"},
        {{3, 7, 2, 1, false, true},
         "Log: 7 timeline record(s) left out; 3 are read\n"
         "Log: 1 earlier capture folder(s) left out; the newest 2 are read\n"},
        {{3, 7, 2, 1, true, false},
         "Log: 7 earlier timeline record(s) left out; the newest 3 are read\n"
         "Log: 1 capture folder(s) left out; 2 are read\n"},
        {{0, 5, 0, 9, true, true},
         "Log: 5 earlier timeline record(s) left out; the newest 0 are read\n"
         "Log: 9 earlier capture folder(s) left out; the newest 0 are read\n"},
        {{0, 5, 0, 9, false, false},
         "Log: 5 timeline record(s) left out; 0 are read\n"
         "Log: 9 capture folder(s) left out; 0 are read\n"},
        {{50000, 0, 12, 0, false, false}, ""},
    };
    for (const Case& c : cases) {
        analysis.cuts = c.cuts;
        std::string expected = whole;
        // Each case's lines go right after the counts line, and every other line must match the
        // uncut render.
        expected.insert(whole.find(counts) + counts.size(), c.lines);
        EXPECT_EQ(status_text(events, analysis, fixed_live_facts()), expected);
    }
}

// The lines between "System" and "Firmware published RAM".
std::vector<std::string> module_lines(const std::string& text) {
    std::vector<std::string> lines = split_lines(text);
    std::vector<std::string> modules;
    // Index 8 skips the SPD line and the seven lines of the system block in kSystem.
    for (std::size_t i = 8; i < lines.size() && !starts_with(lines[i], "Firmware published RAM"); ++i)
        modules.push_back(lines[i]);
    return modules;
}

TEST(StatusText, ModuleLines) {
    TempDir dir;
    // Two healthy modules, listed when the latest event has no modules or when there is no latest
    // event.
    const Baseline baseline_two = [] {
        Baseline b;
        b.dimms = {good_dimm("DIMM_A1"), good_dimm("DIMM_B1")};
        return b;
    }();
    struct Case {
        const char* name;
        std::string spd_now;
        std::vector<DimmRecord> latest;  // no latest event when empty and `no_latest`
        bool no_latest;
        Baseline baseline;
        std::vector<std::string> expected;
    };
    // Missing fields show as "?", a missing or empty manufacturer as "Unknown" and an empty part
    // as "empty". Only the whole line's trailing whitespace is trimmed, so "A1 " keeps its space
    // before the colon while "64 \t" loses its tail. A corrupted state with no flagged module
    // gives a single placeholder line.
    const std::vector<Case> cases{
        {"corrupted without a flagged module",
         "corrupted",
         {good_dimm()},
         false,
         {},
         {" · (alert; DIMM fields missing from latest capture)"}},
        {"latest without modules lists the baseline",
         "healthy",
         {},
         false,
         baseline_two,
         {" · DIMM_A1: 16 GB Unknown SV5U16G6000C30A width 64 bits/64 bits",
          " · DIMM_B1: 16 GB Unknown SV5U16G6000C30A width 64 bits/64 bits"}},
        {"no latest event lists the baseline",
         "unknown",
         {},
         true,
         baseline_two,
         {" · DIMM_A1: 16 GB Unknown SV5U16G6000C30A width 64 bits/64 bits",
          " · DIMM_B1: 16 GB Unknown SV5U16G6000C30A width 64 bits/64 bits"}},
        {"missing fields",
         "healthy",
         {{{"locator", "DIMM_A1"}, {"size", "16 GB"}, {"part", "M1"}, {"total_width", "80 bits"}},
          {{"manufacturer", ""}, {"part", ""}}},
         false,
         {},
         {" · DIMM_A1: 16 GB Unknown M1 width 80 bits/?", " · ?: ? Unknown empty width ?/?"}},
        {"the raw line is trimmed",
         "healthy",
         {{{"locator", "A1 "},
           {"size", "16 GB"},
           {"manufacturer", "K"},
           {"part", "P"},
           {"total_width", "64"},
           {"data_width", "64 \t"}}},
         false,
         {},
         {" · A1 : 16 GB K P width 64/64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Analysis analysis;
        analysis.spd_now = c.spd_now;
        analysis.baseline = c.baseline;
        analysis.state_dir = dir.path();
        // With no_latest the analysis has no latest event at all, which differs from a latest
        // event carrying no modules, though both fall back to the baseline.
        if (!c.no_latest) analysis.latest = Ev("boot", "b").dimms(c.latest).share();
        // status_text gets no events here, so only the analysis fields set above shape the module
        // lines.
        EXPECT_EQ(module_lines(status_text({}, analysis, fixed_live_facts())), c.expected);
    }
}

TEST(StatusText, FirmwareRamLine) {
    TempDir dir;
    struct Case {
        std::int64_t live_kb;
        Json baseline_kb;
        std::string expected;
    };
    // A baseline of 0, null or a non-numeric string is left out. "+2097152" is read as 2097152 kB,
    // or 2.00 GiB. A live value of 0 and a negative baseline keep their kB but show "unknown" GiB.
    const std::vector<Case> cases{
        {1048576, Json(0), "Firmware published RAM: 1048576 kB (1.00 GiB)"},
        {1048576, Json(), "Firmware published RAM: 1048576 kB (1.00 GiB)"},
        {1048576, Json("lots"), "Firmware published RAM: 1048576 kB (1.00 GiB)"},
        {0, Json("+2097152"), "Firmware published RAM: 0 kB (unknown); healthy baseline 2097152 kB (2.00 GiB)"},
        {1048576, Json(-5), "Firmware published RAM: 1048576 kB (1.00 GiB); healthy baseline -5 kB (unknown)"},
    };
    for (const Case& c : cases) {
        LiveFacts live = fixed_live_facts();
        live.memtotal_kb = c.live_kb;
        Analysis analysis;
        analysis.spd_now = "unknown";
        analysis.state_dir = dir.path();
        analysis.baseline.memtotal_kb = c.baseline_kb;
        EXPECT_EQ(split_lines(status_text({}, analysis, live)).at(9), c.expected);
    }
}

TEST(StatusText, NoticeOnlyForARegularFileWhileCorrupted) {
    struct Case {
        const char* name;
        std::string spd_now;
        std::optional<std::string> notice;  // nullopt: a folder named NOTICE
        std::string expected_between;       // between the sleep hook line and the tail
    };
    // The notice shows only while SPD is corrupted and NOTICE is a regular file. A folder adds
    // nothing, and a file that is not valid UTF-8 adds just the separating empty line. An empty
    // file adds two newlines.
    const std::vector<Case> cases{
        {"healthy hides it", "healthy", "text", ""},
        {"unknown hides it", "unknown", "text", ""},
        {"a folder is not shown", "corrupted", std::nullopt, ""},
        {"shown trimmed", "corrupted", "  two\nlines \n", "\ntwo\nlines\n"},
        {"unreadable leaves only the empty line", "corrupted", std::string("bad \xff"), "\n"},
        {"empty", "corrupted", "", "\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.notice)
            testing::write_file(dir / "NOTICE", *c.notice);
        else
            testing::make_dirs(dir / "NOTICE");
        Analysis analysis;
        analysis.spd_now = c.spd_now;
        analysis.state_dir = dir.path();
        const std::string text = status_text({}, analysis, fixed_live_facts());
        // Everything after the sleep hook line is compared, so the notice block and the tail are
        // checked together.
        const std::size_t start =
            text.find("  sleep hook: installed\n") + std::string("  sleep hook: installed\n").size();
        EXPECT_EQ(text.substr(start), c.expected_between + kTail);
    }
}

TEST(StatusText, FixLinesLoseEveryLeadingBulletMark) {
    TempDir dir;
    const EventList events =
        timeline({Ev("boot", "b1").ts("t0"), Ev("recover", "b1").ts("- t1").recover(Json{{"ok", false}})});
    Analysis analysis = analysis_of(events, dir.path());
    const std::vector<std::string> lines = split_lines(status_text(events, analysis, fixed_live_facts()));
    EXPECT_EQ(lines.at(12), "In-band MR11 fix at `- t1` this boot did not verify clear (reason `unknown`).");
    EXPECT_EQ(lines.at(13), "");
}

TEST(StatusText, GatheredUnitLinesWithoutSystemctl) {
    TempDir empty_bin;
    // With PATH set to an empty folder, systemctl cannot be found and both states of each unit
    // read unknown; Skip leaves all three lines empty.
    testing::ScopedEnv path("PATH", empty_bin.path());
    const LiveFacts queried = gather_live_facts(UnitStates::Query);
    EXPECT_EQ(queried.unit_lines, (std::array<std::string, 3>{"memwarden.service: unknown, unknown",
                                                              "memwarden-pre-sleep.service: unknown, unknown",
                                                              "memwarden-post-sleep.service: unknown, unknown"}));
    EXPECT_EQ(gather_live_facts(UnitStates::Skip).unit_lines, (std::array<std::string, 3>{}));
}

TEST(StatusText, AsksTheSixUnitQueriesSideBySide) {
    // Each fake answer waits (up to 5 s) until all six queries have started:
    // asked one after another, every answer says "alone".
    TempDir bin;
    TempDir started;
    // The fake marks its start with a file named after verb and unit. It then polls for six marks,
    // up to 100 times at 0.05 s, about 5 s. It answers "together" only when all six queries run at
    // once.
    testing::write_script(bin / "systemctl",
                          "verb=$1 unit=$2\n"
                          ": > '" +
                              started.path() +
                              "'/\"$verb.$unit\"\n"
                              "i=0\n"
                              "while [ $i -lt 100 ]; do\n"
                              "  set -- '" +
                              started.path() +
                              "'/*\n"
                              "  if [ $# -ge 6 ]; then echo \"$verb $unit together\"; exit 0; fi\n"
                              "  /bin/sleep 0.05; i=$((i + 1))\n"
                              "done\n"
                              "echo \"$verb $unit alone\"\n");
    testing::ScopedEnv path("PATH", bin.path());
    std::array<std::string, 3> expected;
    for (std::size_t u = 0; u < MONITOR_UNITS.size(); ++u) {
        const std::string unit = MONITOR_UNITS[u];
        // Each unit line is the unit name, then the raw is-active output, a comma and the raw
        // is-enabled output.
        expected[u] = unit + ": is-active " + unit + " together, is-enabled " + unit + " together";
    }
    EXPECT_EQ(gather_live_facts(UnitStates::Query).unit_lines, expected);
}

}  // namespace
}  // namespace memwarden
