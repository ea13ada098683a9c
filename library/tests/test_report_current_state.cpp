// The bullets describing the machine now, and the captured-system lines.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "report/captured_system.hpp"
#include "report/current_state.hpp"
#include "support/fixtures.hpp"
#include "test_report_support.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// Exact bullet expected when the last boot had no captured reboot or shutdown before it. It is
// kept as one constant so the case list and the size check below both follow any wording change.
const std::string kPowerLoss =
    "- This boot followed an **unexpected power loss** (previous boot had no reboot/poweroff capture: crash, "
    "reset, or power interruption). That is not a clean ACPI shutdown and is not the same as pulling the AC cord: "
    "5VSB/VDDSPD may stay up (DIMM RGB often stays lit).";
// Expected when an earlier alert is followed by a boot with good DIMMs and no successful clear in
// that boot's history, as in the first and third cases below.
const std::string kRestored =
    "- Identity looks restored since the last alert (AC power loss or `memwarden fix` + reboot).";

// With no events, a zero MemTotal and an unknown suspend state, every bullet falls back: SPD reads
// unknown, 0 kB prints "(unknown)" instead of a GiB figure, corruption is "no" and the count is 0.
// No boot-kind, restore or notice bullet is added.
TEST(CurrentStateBullets, EmptyTimeline) {
    TempDir dir;
    LiveFacts live = fixed_live_facts();
    live.memtotal_kb = 0;
    live.suspend_success = "unknown";
    // Pins the length of the power-loss text, so an accidental edit to that constant fails here as
    // well as in the case that uses it.
    EXPECT_EQ(kPowerLoss.size(), 264u);
    EXPECT_EQ(current_state_bullets(dir.path(), {}, Baseline{}, live),
              "- **SPD now: unknown**\n"
              "- Firmware published RAM: **0 kB** (unknown)\n"
              "- Suspends: kernel **unknown** this boot; package recorded **0**\n"
              "- Corruption seen in earlier captures: **no**\n"
              "- Timeline events: **0**");
}

// Checks only the second bullet, the RAM line. A baseline equal to live, as a number or a numeric
// string, reads "matches healthy baseline". A different baseline is appended with its own GiB
// figure, and a zero baseline is omitted. Non-positive values print "unknown" for the GiB part.
// For example, 1048576 kB / 1024 / 1024 = 1.00 GiB, and 2097152 kB gives 2.00 GiB.
TEST(CurrentStateBullets, RamBullet) {
    TempDir dir;
    struct Case {
        std::int64_t live_kb;
        // Json rather than an integer, so the cases can feed a number, a numeric string or a
        // negative value to the same field.
        Json baseline_kb;
        std::string expected;
    };
    const std::vector<Case> cases{
        {1048576, Json(1048576), "- Firmware published RAM: **1048576 kB** (1.00 GiB ; matches healthy baseline)"},
        {1048576, Json("1048576"), "- Firmware published RAM: **1048576 kB** (1.00 GiB ; matches healthy baseline)"},
        {1048576, Json(2097152),
         "- Firmware published RAM: **1048576 kB** (1.00 GiB); last healthy baseline **2097152 kB** (2.00 GiB)"},
        {1048576, Json(0), "- Firmware published RAM: **1048576 kB** (1.00 GiB)"},
        {0, Json(-4), "- Firmware published RAM: **0 kB** (unknown); last healthy baseline **-4 kB** (unknown)"},
    };
    for (const Case& c : cases) {
        // Fresh live facts for each case, so one case's memtotal override never reaches the next.
        LiveFacts live = fixed_live_facts();
        live.memtotal_kb = c.live_kb;
        Baseline baseline;
        baseline.memtotal_kb = c.baseline_kb;
        const std::string text = current_state_bullets(dir.path(), {}, baseline, live);
        // at(1) throws when fewer than two lines come back, which fails the case instead of
        // reading past the end.
        EXPECT_EQ(split_lines(text).at(1), c.expected);
    }
}

// Covers the bullets on how this boot began and whether identity was restored. The cases show that
// the last boot event decides the kind, even when later suspend events follow it, and that a
// stored boot_kind is not trusted. A successful recover before the healthy boot changes the
// restored wording, and a recover in the same boot gives a clear-applied line instead. A lone
// first boot gets no kind bullet.
TEST(CurrentStateBullets, FixBootAndNoticeBullets) {
    TempDir dir;
    // A NOTICE is present on purpose. None of these timelines ends corrupted, so the last-line
    // check below also proves that the notice is withheld.
    testing::write_file(dir / "NOTICE", "  first line\nsecond line\n\n");
    const LiveFacts live = fixed_live_facts();
    // The recover result attached in the second and third cases, where a clear is recorded with
    // this value.
    const Json ok{{"ok", true}};
    struct Case {
        const char* name;
        EventList events;
        std::vector<std::string> middle;  // the bullets between "seen" and "Timeline events"
    };
    const std::vector<Case> cases{
        {"restored after an alert, no clear mentioned",
         timeline({Ev("boot", "b1").alert(), Ev("reboot", "b1"), Ev("boot", "b2").dimms({good_dimm()})}),
         {kRestored, "- This boot followed a captured warm reboot."}},
        {"restored, and the restored-by-clear line mentions the clear",
         timeline({Ev("boot", "b1").alert(), Ev("recover", "b1").ts("t1").recover(ok),
                   Ev("boot", "b2").dimms({good_dimm()})}),
         {"- Identity looks restored after in-band MR11 clear (`t1`) and a warm reboot (not an AC power loss).",
          "- This boot followed a captured warm reboot."}},
        {"a clear applied this boot while healthy does not say \"in-band MR11 clear\" in lower case",
         timeline({Ev("boot", "b1").alert(), Ev("recover", "b1").ts("t1").recover(ok).dimms({good_dimm()})}),
         {kRestored, "- In-band MR11 clear applied at `t1` this boot."}},
        {"the last boot event decides even with later events; same_boot is derived",
         timeline({Ev("shutdown", "b1"), Ev("boot", "b2").boot_kind("same_boot"), Ev("suspend-pre", "b2"),
                   Ev("suspend-post", "b2").dimms({good_dimm()})}),
         {"- This boot followed a captured ACPI poweroff/shutdown."}},
        {"power loss", timeline({Ev("suspend-pre", "b1"), Ev("boot", "b2").dimms({good_dimm()})}), {kPowerLoss}},
        {"first boot: unknown kind, no bullet", timeline({Ev("boot", "b1").dimms({good_dimm()})}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines =
            split_lines(current_state_bullets(dir.path(), c.events, Baseline{}, live));
        // Four fixed bullets (SPD, RAM, suspends, corruption) come first and the event count comes
        // last, so at least five lines must exist before slicing.
        ASSERT_GE(lines.size(), 5u);
        // begin()+4 skips the fixed bullets and end()-1 drops the count, which leaves only the
        // boot and restore bullets in their order.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end() - 1), c.middle);
        // The count must be the final line. Any trailing notice would move it and fail this check.
        EXPECT_EQ(lines.back(), fmt::format("- Timeline events: **{}**", c.events.size()));
    }
}

// The NOTICE text is appended only while the state is corrupted. Here the last capture is an alert
// with a ghost DIMM, so SPD reads corrupted and the notice follows the event count. Leading spaces
// and trailing blank lines of the file are trimmed, and the inner newline is kept.
TEST(CurrentStateBullets, NoticeOnlyWhileCorrupted) {
    const LiveFacts live = fixed_live_facts();
    TempDir dir;
    testing::write_file(dir / "NOTICE", "  first line\nsecond line\n\n");
    const EventList corrupt =
        timeline({Ev("suspend-pre", "b1"), Ev("suspend-post", "b1").alert().dimms({ghost_dimm()})});
    // The kernel suspend count comes from the live facts (7). The package count is 1 for this
    // timeline's single suspend-pre/suspend-post pair.
    EXPECT_EQ(current_state_bullets(dir.path(), corrupt, Baseline{}, live),
              "- **SPD now: corrupted**\n"
              "- Firmware published RAM: **65536000 kB** (62.50 GiB)\n"
              "- Suspends: kernel **7** this boot; package recorded **1**\n"
              "- Corruption seen in earlier captures: **yes**\n"
              "- Timeline events: **2**\n"
              "- Notice: first line\nsecond line");
    // A healthy last boot suppresses the notice even though the same NOTICE file is present.
    const EventList healthy = timeline({Ev("boot", "b1").dimms({good_dimm()})});
    EXPECT_EQ(current_state_bullets(dir.path(), healthy, Baseline{}, live).find("Notice"), std::string::npos);

    // An empty NOTICE still produces the bullet, with nothing after its label.
    TempDir empty_notice;
    testing::write_file(empty_notice / "NOTICE", "");
    EXPECT_TRUE(current_state_bullets(empty_notice.path(), corrupt, Baseline{}, live).ends_with("\n- Notice: "));

    // A NOTICE that is not valid UTF-8 is left out entirely, so the text ends at the event count.
    TempDir not_utf8;
    testing::write_file(not_utf8 / "NOTICE", "bad \xff byte");
    EXPECT_TRUE(current_state_bullets(not_utf8.path(), corrupt, Baseline{}, live).ends_with("**2**"));

    // A directory named NOTICE is ignored the same way, and the report is still produced.
    TempDir folder;
    testing::make_dirs(folder / "NOTICE");
    EXPECT_TRUE(current_state_bullets(folder.path(), corrupt, Baseline{}, live).ends_with("**2**"));
}

// Captured-system lines.

EventPtr capture(const std::string& name, const std::string& ts, const std::string& bios, const std::string& kernel,
                 bool alert = false) {
    // Every capture sits on boot "b". The board and OS are fixed, so only the BIOS version and
    // kernel release vary between cases.
    Ev ev(name, "b");
    ev.ts(ts);
    if (alert) ev.alert();
    // The edit goes through capture_for_edit on the event, and the result is returned as the
    // shared pointer the case lists hold.
    return testing::with(ev, [&](TimelineEvent& e) {
        e.capture_for_edit().system = Json{{"dmi", {{"bios_version", bios}, {"board_name", "X670E TALON WIFI"}}},
                                           {"os", {{"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"}}},
                                           {"kernel", {{"release", kernel}}}};
    });
}

// The latest capture is compared with the live snapshot. Equal or empty captured values give the
// match line, and differences list each field with its live value. A "Last alert" line is added
// only when the latest alert is not itself the latest capture. The alert's BIOS and kernel appear
// in parentheses only when it recorded them.
TEST(CapturedSystemLines, LatestAndLastAlert) {
    const LiveFacts live = fixed_live_facts();
    const Json& snapshot = live.snapshot;
    const std::string match = "- Latest capture BIOS/board/OS/kernel match the live table above.";
    struct Case {
        const char* name;
        EventList events;
        std::string expected;
    };
    // In the last case, the duplicated alert at t0 is reported once, and a later event with no
    // system record still counts as the latest capture and matches.
    const std::vector<Case> cases{
        {"no events", {}, "_No captures yet._"},
        {"same system, no alert",
         {capture("boot", "t1", "1813", "6.1.0-18-amd64")},
         "- Latest capture: `t1` event `boot`\n" + match},
        {"BIOS and kernel differ",
         {capture("boot", "t1", "1.2", "6.8.1")},
         "- Latest capture: `t1` event `boot`\n- Latest capture differs from live: BIOS 1.2 (live 1813); kernel "
         "6.8.1 (live 6.1.0-18-amd64)"},
        {"no captured BIOS, no difference",
         {capture("boot", "t1", "", "6.1.0-18-amd64")},
         "- Latest capture: `t1` event `boot`\n" + match},
        {"the alert is the latest capture",
         {capture("boot", "t1", "1813", "6.1.0-18-amd64", true)},
         "- Latest capture: `t1` event `boot`\n" + match},
        {"an earlier alert with nothing recorded",
         {Ev("suspend-pre", "b").ts("t0").alert().share(), capture("boot", "t1", "1813", "6.1.0-18-amd64")},
         "- Latest capture: `t1` event `boot`\n" + match + "\n- Last alert: `t0` event `suspend-pre`"},
        {"an earlier alert with only a kernel",
         {capture("boot", "t0", "", "6.8.1", true), capture("suspend-pre", "t1", "1813", "6.1.0-18-amd64"),
          capture("suspend-post", "t2", "1813", "6.1.0-18-amd64")},
         "- Latest capture: `t2` event `suspend-post`\n" + match + "\n- Last alert: `t0` event `boot` (kernel 6.8.1)"},
        {"an earlier alert with both",
         {capture("boot", "t0", "1.0", "6.8.1", true), capture("boot", "t0", "1.0", "6.8.1", true),
          Ev("suspend-pre", "b").ts("t1").share()},
         "- Latest capture: `t1` event `suspend-pre`\n" + match +
             "\n- Last alert: `t0` event `boot` (BIOS 1.0, kernel 6.8.1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(captured_system_lines(c.events, snapshot, live), c.expected);
    }
}

// An empty snapshot kernel release and a non-object snapshot OS fall back to live kernel_release
// and os_pretty_name. Differences are listed as BIOS, kernel, OS, then board, and the board has no
// live value in parentheses.
TEST(CapturedSystemLines, DifferenceOrderAndLiveFallbacks) {
    LiveFacts live = fixed_live_facts();
    live.kernel_release = "uname-release";
    live.os_pretty_name = "Live OS";
    const Json snapshot{{"dmi", {{"bios_version", "2.0"}, {"board_name", "Live Board"}}},
                        {"kernel", {{"release", ""}}},
                        {"os", "not an object"}};
    const EventPtr latest = testing::with(Ev("boot", "b").ts("t"), [](TimelineEvent& e) {
        e.capture_for_edit().system = Json{{"dmi", {{"bios_version", "1.0"}, {"board_name", "Old Board"}}},
                                           {"os", {{"PRETTY_NAME", "Old OS"}}},
                                           {"kernel", {{"release", "6.8.1"}}}};
    });
    EXPECT_EQ(captured_system_lines({latest}, snapshot, live),
              "- Latest capture: `t` event `boot`\n- Latest capture differs from live: BIOS 1.0 (live 2.0); kernel "
              "6.8.1 (live uname-release); OS Old OS (live Live OS); board Old Board");
}

}  // namespace
}  // namespace memwarden
