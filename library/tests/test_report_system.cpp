// System identity rows and the in-band fix line of the current boot.
#include <gtest/gtest.h>

#include "report/inband_fix.hpp"
#include "report/system_rows.hpp"
#include "test_report_support.hpp"

namespace memwarden {
namespace {

// Collects each row's value in order, so a whole row list can be compared in one expectation while
// the labels are checked on their own.
std::vector<std::string> values(const std::vector<SystemRow>& rows) {
    std::vector<std::string> out;
    for (const SystemRow& row : rows) out.push_back(row.value);
    return out;
}

// With a null captured object, the fixed live facts stand in. So "arg cpu" and "arg kernel" lose
// to the snapshot's model name and release.
TEST(SystemRows, LabelsAndPreferences) {
    const LiveFacts live = fixed_live_facts();
    const TextMap dmi{{"board_name", "X670E"}, {"bios_version", "3001"}};
    const auto rows = system_rows(dmi, "arg cpu", "arg kernel", nullptr, live);
    ASSERT_EQ(rows.size(), 6u);
    const std::vector<std::string> labels{"Board", "BIOS", "CPU", "OS", "Kernel", "Boot mode"};
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].label, labels[i]);
    // Board and BIOS prefer the DMI map; the rest prefer the live snapshot.
    EXPECT_EQ(values(rows), (std::vector<std::string>{"X670E", "3001", "AMD Ryzen 9 7950X 16-Core Processor",
                                                      "Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "UEFI"}));
}

// With a captured object, that object takes the place of the live snapshot. The live cpu_model is
// never used here, so a missing captured model name falls to the argument and then to "unknown
// CPU", as the second case shows.
TEST(SystemRows, FallbacksOfACapturedObject) {
    LiveFacts live = fixed_live_facts();
    // With efi off, a boot mode that the captured object lacks or leaves empty reads "legacy".
    // That shows the captured "UEFI" of the first case is taken over this machine's own flag.
    live.efi = false;
    struct Case {
        const char* name;
        Json captured;
        TextMap dmi;
        std::string cpu;
        std::string kernel;
        std::string live_os;
        std::string live_release;
        std::vector<std::string> expected;
    };
    // Precedence traced in the third case: the DMI map's "live board" beats the captured
    // "captured". Its empty bios_version counts as missing and there is no captured one, so
    // "unknown BIOS". An OS of 7 is not text and the live OS is empty, so "unknown OS". Kernel
    // goes captured, argument, live, and unlike the other rows it has no unknown placeholder. A
    // captured JSON array acts like an object with no members.
    const std::vector<Case> cases{
        {"empty model name falls back to the argument; captured boot mode wins over this machine",
         Json{{"cpu", {{"model_name", ""}}}, {"boot_mode", "UEFI"}},
         {},
         "Ryzen arg",
         "6.9.0",
         "Live OS",
         "6.1.0",
         {"unknown board", "unknown BIOS", "Ryzen arg", "Live OS", "6.9.0", "UEFI"}},
        {"a board name that is a number does not count; the snapshot's BIOS text does",
         Json{{"dmi", {{"board_name", 42}, {"bios_version", "1.2"}}},
              {"os", {{"PRETTY_NAME", "Arch"}}},
              {"kernel", {{"release", "6.8.1"}}}},
         {},
         "",
         "6.9.0",
         "Live OS",
         "6.1.0",
         {"unknown board", "1.2", "unknown CPU", "Arch", "6.8.1", "legacy"}},
        {"the DMI map beats the snapshot; members of the wrong type count as missing",
         Json{{"dmi", {{"board_name", "captured"}}},
              {"cpu", "not an object"},
              {"os", {{"PRETTY_NAME", 7}}},
              {"boot_mode", ""}},
         {{"board_name", "live board"}, {"bios_version", ""}},
         "",
         "",
         "",
         "6.1.0",
         {"live board", "unknown BIOS", "unknown CPU", "unknown OS", "6.1.0", "legacy"}},
        {"nothing anywhere leaves the kernel empty",
         Json::array(),
         {},
         "",
         "",
         "",
         "",
         {"unknown board", "unknown BIOS", "unknown CPU", "unknown OS", "", "legacy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // live is shared across cases, so both fields are reset on every pass; otherwise one
        // case's values would leak into the next.
        live.os_pretty_name = c.live_os;
        live.kernel_release = c.live_release;
        EXPECT_EQ(values(system_rows(c.dmi, c.cpu, c.kernel, &c.captured, live)), c.expected);
    }
}

// Each row becomes a newline, a middle-dot bullet, the upper-cased label and its value. The text
// starts with a newline and has none at the end. The captured "legacy" shows even though the fixed
// machine has efi on.
TEST(SystemRows, BulletsUpperCaseTheLabels) {
    LiveFacts live = fixed_live_facts();
    const Json captured{{"cpu", {{"model_name", "CPU X"}}},
                        {"os", {{"PRETTY_NAME", "OS Y"}}},
                        {"kernel", {{"release", "6.9"}}},
                        {"boot_mode", "legacy"}};
    EXPECT_EQ(system_bullets({{"board_name", "B"}, {"bios_version", "1"}}, "", "", &captured, live),
              "\n · BOARD: B\n · BIOS: 1\n · CPU: CPU X\n · OS: OS Y\n · KERNEL: 6.9\n · BOOT MODE: legacy");
}

// The last boot event is b2, so the recover at t2 belongs to this boot even though a suspend-pre
// follows it. Success needs ok to be the boolean true, or, with no ok member, every action
// cleared. ok false wins over cleared actions, and the text "yes" with no actions also fails. On
// success, a corrupted SPD state adds the warm-reboot sentence; healthy and unknown do not.
TEST(InbandFixLines, TheCurrentBootsRecoverCaptureDecides) {
    const std::string applied = "- In-band MR11 clear applied at `t2` this boot.";
    const std::string stale =
        "- In-band MR11 clear applied at `t2` this boot. Firmware identity stays stale until a **warm reboot**.";
    struct Case {
        const char* name;
        Json recover;
        std::string spd_now;
        std::vector<std::string> expected;
    };
    // A failure shows the reason text as given, even when it is empty. A reason that is not text,
    // or no reason at all, reads `unknown`; an empty object and a null capture both fail this way.
    const std::vector<Case> cases{
        {"ok true while corrupted", Json{{"ok", true}}, "corrupted", {stale}},
        {"ok true while healthy", Json{{"ok", true}}, "healthy", {applied}},
        {"ok true, state unknown", Json{{"ok", true}}, "unknown", {applied}},
        {"every action cleared", Json{{"actions", {{{"cleared", true}}, {{"cleared", true}}}}}, "healthy", {applied}},
        {"ok false decides over cleared actions",
         Json{{"ok", false}, {"actions", {{{"cleared", true}}}}},
         "corrupted",
         {"- In-band MR11 fix at `t2` this boot did not verify clear (reason `unknown`)."}},
        {"ok false with a reason",
         Json{{"ok", false}, {"reason", "no hub"}},
         "corrupted",
         {"- In-band MR11 fix at `t2` this boot did not verify clear (reason `no hub`)."}},
        {"ok as text, no actions",
         Json{{"ok", "yes"}},
         "corrupted",
         {"- In-band MR11 fix at `t2` this boot did not verify clear (reason `unknown`)."}},
        {"an empty reason text is shown empty",
         Json{{"ok", false}, {"reason", ""}},
         "healthy",
         {"- In-band MR11 fix at `t2` this boot did not verify clear (reason ``)."}},
        {"a reason that is not text",
         Json{{"reason", 5}},
         "healthy",
         {"- In-band MR11 fix at `t2` this boot did not verify clear (reason `unknown`)."}},
        {"no recover.json (empty object)",
         Json::object(),
         "healthy",
         {"- In-band MR11 fix at `t2` this boot did not verify clear (reason `unknown`)."}},
        {"no capture folder (null)",
         Json(),
         "healthy",
         {"- In-band MR11 fix at `t2` this boot did not verify clear (reason `unknown`)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EventList events =
            timeline({Ev("boot", "b1").ts("t0"), Ev("boot", "b2").ts("t1"),
                      Ev("recover", "b2").ts("t2").recover(c.recover), Ev("suspend-pre", "b2").ts("t3")});
        EXPECT_EQ(inband_fix_lines(events, c.spd_now), c.expected);
    }
}

// When the current boot has no recover of its own, only the nearest recover before the last boot
// event counts. Only a verified clear with a healthy SPD state gives the restored line; corrupted
// and unknown say nothing. A recover after the last boot but tagged with another boot id is
// ignored.
TEST(InbandFixLines, ARecoverOfAnOlderBootOnlyExplainsARestoredIdentity) {
    const std::string restored =
        "- Identity looks restored after in-band MR11 clear (`t1`) and a warm reboot (not an AC power loss).";
    struct Case {
        const char* name;
        EventList events;
        std::string spd_now;
        std::vector<std::string> expected;
    };
    const Json ok{{"ok", true}};
    const Json failed{{"ok", false}};
    // With no boot event, the last event's id names this boot. A boot event with an empty id makes
    // any recover count as this boot's, even the b7 one logged before it. An empty timeline gives
    // no line.
    const std::vector<Case> cases{
        {"verified clear, then a reboot, healthy",
         timeline({Ev("boot", "b1").ts("t0"), Ev("recover", "b1").ts("t1").recover(ok), Ev("reboot", "b1"),
                   Ev("boot", "b2").ts("t3")}),
         "healthy",
         {restored}},
        {"the same while corrupted",
         timeline({Ev("boot", "b1"), Ev("recover", "b1").ts("t1").recover(ok), Ev("boot", "b2")}),
         "corrupted",
         {}},
        {"the same while unknown",
         timeline({Ev("boot", "b1"), Ev("recover", "b1").ts("t1").recover(ok), Ev("boot", "b2")}),
         "unknown",
         {}},
        {"the nearest earlier recover failed, an older one succeeded",
         timeline({Ev("recover", "b1").ts("t0").recover(ok), Ev("recover", "b1").ts("t1").recover(failed),
                   Ev("boot", "b2")}),
         "healthy",
         {}},
        {"a later recover of another boot is not this boot's",
         timeline({Ev("boot", "b1"), Ev("recover", "b1").ts("t1").recover(ok), Ev("boot", "b2"),
                   Ev("recover", "b3").ts("t9").recover(ok)}),
         "healthy",
         {restored}},
        {"the last boot is the first event",
         timeline({Ev("boot", "b2"), Ev("recover", "b9").recover(ok)}),
         "healthy",
         {}},
        {"no boot event at all: the last event's boot id is this boot",
         timeline({Ev("recover", "b1").ts("t1").recover(ok), Ev("suspend-pre", "b1")}),
         "healthy",
         {"- In-band MR11 clear applied at `t1` this boot."}},
        {"no boot event and a recover of another boot",
         timeline({Ev("recover", "b1").ts("t1").recover(ok), Ev("suspend-pre", "b2")}),
         "healthy",
         {}},
        {"a boot event without boot id: any recover counts",
         timeline({Ev("recover", "b7").ts("t1").recover(ok), Ev("boot", "")}),
         "healthy",
         {"- In-band MR11 clear applied at `t1` this boot."}},
        {"no events", {}, "healthy", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inband_fix_lines(c.events, c.spd_now), c.expected);
    }
}

}  // namespace
}  // namespace memwarden
