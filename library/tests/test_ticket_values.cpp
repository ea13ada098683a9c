// The values a ticket's placeholders name: over the demo state folder, and
// over small timelines that pin the title, summary, expected/actual, DIMM
// section and attachment rules.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/captures.hpp"
#include "analysis/e820.hpp"
#include "report/boot_timeline.hpp"
#include "report/dimm_tables.hpp"
#include "report/hub_evidence.hpp"
#include "report/transitions_section.hpp"
#include "ticket/attachments.hpp"
#include "ticket/opening.hpp"
#include "ticket/ticket.hpp"
#include "support/fixtures.hpp"
#include "support/timeline_builder.hpp"

namespace memwarden {
namespace {

using testing::Ev;
using testing::ghost_dimm;
using testing::good_dimm;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;
using testing::timeline;
using testing::write_file;

// Printed in the DIMM section in place of a table when a capture lists no modules.
constexpr const char* kNoDimms = "_No populated DIMM summary captured (SMBIOS/dmidecode may have been unavailable)._";
// Appended to the pattern to form REPRO_STEPS; its two leading newlines stay even when the pattern
// is empty, as EmptyLoad shows.
constexpr const char* kLoop =
    "\n\nSuggested loop: known-healthy boot → N suspend/resume cycles → warm reboot → inspect `memwarden status`.";

// The default 1048576 kB is 1024 × 1024 kB, printed as "1.00 GiB" in the expected texts; EmptyLoad
// passes 0, which prints as "unknown".
LiveFacts fixed_live(std::int64_t memtotal_kb = 1048576) {
    LiveFacts live;
    live.memtotal_kb = memtotal_kb;
    live.mem_sleep = "s2idle [deep]";
    live.os_pretty_name = "Debian GNU/Linux 13 (trixie)";
    live.kernel_release = "6.12.63+deb13-amd64";
    live.now_rfc3339 = "2026-02-01T10:00:00+01:00";
    live.utc_stamp = "20260201T090000Z";
    return live;
}

// A recover event's capture payload holding only the ok flag; ok true counts as a successful clear
// in the summary and this-boot checks below, ok false does not.
Json recover_json(bool ok) {
    return Json{{"ok", ok}};
}

// Builds every value from the demo state folder and checks the key set, the scalar values, and
// that composite values equal the section builders' output for the same records.
TEST(TicketValues, DemoStateFolder) {
    const std::string state = testing::demo_state_dir();
    const EventList events = load_captures(state);
    ASSERT_FALSE(events.empty()) << "the demo state folder is missing";
    const Analysis analysis = build_analysis(events, state, TextMap{});
    const TextMap values = ticket_values(Config{}, events, analysis, fixed_live());

    std::vector<std::string> keys;
    for (const auto& [key, value] : values) keys.push_back(key);
    // The expected keys are in sorted order, the order TextMap iteration must yield them in.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "ALERT_COUNT",
                        "ATTACHMENTS",
                        "BIOS_VERSION",
                        "BOOT_TIMELINE",
                        "CORRUPTION_SEEN",
                        "CURRENT_STATE",
                        "DIMM_SECTION",
                        "DIMM_TABLE_CORRUPT",
                        "DIMM_TABLE_CURRENT",
                        "DIMM_TABLE_HEALTHY",
                        "E820_SECTION",
                        "EVENT_COUNT",
                        "EXPECTED_ACTUAL",
                        "FORUM_URL",
                        "GENERATED_AT",
                        "HARDWARE_TABLE",
                        "HUB_SECTION",
                        "KERNEL",
                        "MEMTOTAL_CURRENT",
                        "MEM_SLEEP",
                        "OS_RELEASE",
                        "PATTERN",
                        "REPORT_TITLE",
                        "REPRO_STEPS",
                        "SEQUENCE",
                        "SLEEP_CYCLES",
                        "SPD_NOW",
                        "SUMMARY",
                        "SYSTEM_CAPTURED",
                        "TRANSITIONS",
                    }));

    // The story: a ghost DIMM_B2 after a power loss, cleared in-band this
    // boot and waiting for a warm reboot.
    EXPECT_EQ(values.at("SPD_NOW"), "corrupted");
    EXPECT_EQ(values.at("EVENT_COUNT"), "42");
    EXPECT_EQ(values.at("ALERT_COUNT"), "2");
    // Checked against recorded_suspends itself rather than a fixed count, so any suspend count the
    // demo analysis derives passes.
    EXPECT_EQ(values.at("SLEEP_CYCLES"), std::to_string(analysis.recorded_suspends));
    EXPECT_EQ(values.at("CORRUPTION_SEEN"), "yes");
    EXPECT_EQ(values.at("BIOS_VERSION"), "1.62");
    // Board name, BIOS version and, because the state is corrupted with alerts recorded, the
    // "identity lost" wording; TicketTitle pins these branches.
    EXPECT_EQ(values.at("REPORT_TITLE"),
              "X670E HALO FORGE WIFI BIOS 1.62: DIMM identity lost after sleep + warm reboot");
    // Index 1 is the corrupted state with a clear in the current boot, per the TicketSummary
    // cases.
    EXPECT_EQ(values.at("SUMMARY"), SUMMARY_TEXTS[1]);
    // The expected size comes from the baseline: 65786214 kB / 1048576 is 62.739…, printed with
    // two decimals as "62.74 GiB".
    EXPECT_THAT(values.at("EXPECTED_ACTUAL"),
                StartsWith("- **Slot map:** 2×32 GB in DIMM_A2+DIMM_B2\n- **Expected** firmware MemTotal 65786214 kB "
                           "(62.74 GiB):\n"));
    // The actual size is the last alert's firmware MemTotal, with the live MemTotal from LiveFacts
    // appended in parentheses.
    EXPECT_THAT(
        values.at("EXPECTED_ACTUAL"),
        HasSubstr("- **Actual** firmware MemTotal 49270723 kB (46.99 GiB) (live now 1048576 kB / 1.00 GiB):\n"));
    EXPECT_EQ(values.at("MEMTOTAL_CURRENT"), "1048576 kB (1.00 GiB)");
    EXPECT_EQ(values.at("MEM_SLEEP"), "s2idle [deep]");
    EXPECT_EQ(values.at("OS_RELEASE"), "Debian GNU/Linux 13 (trixie)");
    EXPECT_EQ(values.at("KERNEL"), "6.12.63+deb13-amd64");
    EXPECT_EQ(values.at("GENERATED_AT"), "2026-02-01T10:00:00+01:00");
    EXPECT_EQ(values.at("FORUM_URL"), "https://docs.kernel.org/hwmon/spd5118.html");

    // The latest capture is the last alert, so the corrupt table is the
    // current one; the healthy baseline differs from it.
    const std::vector<DimmRecord>& healthy = analysis.baseline.dimms;
    const std::vector<DimmRecord>& current = analysis.latest->dimms();
    // Current differs from the baseline, so the healthy table follows it; no corrupt table is
    // added because the current capture is the last alert and would only repeat it.
    EXPECT_EQ(values.at("DIMM_SECTION"), "### Current\n\n" + dimm_table(current) +
                                             "\n\n### Last healthy baseline (differs from current)\n\n" +
                                             dimm_table(healthy));
    EXPECT_EQ(values.at("DIMM_TABLE_CURRENT"), dimm_table(current));
    EXPECT_EQ(values.at("DIMM_TABLE_HEALTHY"), dimm_table(healthy));
    // Each table is also given on its own key, drawn from the latest capture, the baseline and the
    // last alert respectively.
    EXPECT_EQ(values.at("DIMM_TABLE_CORRUPT"), dimm_table(analysis.last_alert->dimms()));

    // Pieces built elsewhere are wired with the records their keys name.
    EXPECT_EQ(values.at("SEQUENCE"), values.at("TRANSITIONS"));
    EXPECT_EQ(values.at("TRANSITIONS"), transitions_section(analysis.transitions));
    EXPECT_EQ(values.at("BOOT_TIMELINE"), boot_timeline_table(analysis.boots));
    EXPECT_EQ(values.at("E820_SECTION"), e820_section(analysis.last_healthy, analysis.last_alert, analysis.baseline));
    EXPECT_EQ(values.at("HUB_SECTION"), hub_evidence(events, analysis.transitions));
    EXPECT_THAT(values.at("HUB_SECTION"), HasSubstr("_"));  // emphasis kept, unlike the Analyze view
    EXPECT_EQ(values.at("PATTERN"), analysis.pattern);
    // kLoop is appended directly, with no separator beyond its own newlines.
    EXPECT_EQ(values.at("REPRO_STEPS"), analysis.pattern + kLoop);

    // The last alert's capture folder holds every file.
    std::string attachments = "Capture logs: `" + state +
                              "` (timeline.jsonl, ALERTS.log, baseline.json, events/).\n"
                              "`memwarden package` builds a tarball of the same.\n\n"
                              "Files in the last corrupt (or latest) event directory:\n";
    for (const char* name : ATTACHMENT_FILES) attachments += std::string("- `") + name + "`: present\n";
    attachments += "- `spd-page0-0-0051.txt`: present\n- `spd-page0-0-0053.txt`: present";
    EXPECT_EQ(values.at("ATTACHMENTS"), attachments);
}

// No events, so every count is zero; the pattern is cleared by hand so REPRO_STEPS is exactly
// kLoop whatever build_analysis puts in pattern for an empty load.
TEST(TicketValues, EmptyLoad) {
    TempDir state;
    Analysis analysis = build_analysis({}, state.path(), TextMap{});
    analysis.pattern = "";
    const TextMap values = ticket_values(Config{}, {}, analysis, fixed_live(0));
    EXPECT_EQ(values.at("EVENT_COUNT"), "0");
    EXPECT_EQ(values.at("ALERT_COUNT"), "0");
    EXPECT_EQ(values.at("SLEEP_CYCLES"), "0");
    EXPECT_EQ(values.at("CORRUPTION_SEEN"), "no");
    EXPECT_EQ(values.at("BIOS_VERSION"), "unknown");
    // A size of 0 kB prints "unknown" instead of a GiB figure; the same rule covers the sizes
    // inside EXPECTED_ACTUAL.
    EXPECT_EQ(values.at("MEMTOTAL_CURRENT"), "0 kB (unknown)");
    EXPECT_EQ(values.at("OS_RELEASE"), "Debian GNU/Linux 13 (trixie)");
    // No current modules gives kNoDimms; the baseline is empty too, so nothing differs and no
    // healthy table follows, and with no alert the note takes the corrupt table's place.
    EXPECT_EQ(values.at("DIMM_SECTION"),
              std::string("### Current\n\n") + kNoDimms + "\n\n_No corrupt DIMM snapshot recorded yet._");
    // With no DMI data the board falls back to a fixed generic name and the BIOS to "unknown";
    // zero alerts selects the monitor wording.
    EXPECT_EQ(values.at("REPORT_TITLE"),
              "AM5 board BIOS unknown BIOS: Memwarden identity monitor (no corruption recorded)");
    EXPECT_EQ(values.at("SUMMARY"), SUMMARY_TEXTS[0]);
    EXPECT_THAT(values.at("EXPECTED_ACTUAL"),
                HasSubstr("MemTotal 0 kB (unknown):\n" + dimm_bullets({}) +
                          "\n- **Actual** firmware MemTotal 0 kB (unknown) (live now 0 kB / unknown):\n"));
    // Neither a last alert nor a latest event, so there is no folder to list.
    EXPECT_EQ(values.at("ATTACHMENTS"), "Capture logs: `" + state.path() +
                                            "` (timeline.jsonl, ALERTS.log, baseline.json, events/).\n"
                                            "`memwarden package` builds a tarball of the same.\n\n"
                                            "Files in the last corrupt (or latest) event directory:\n"
                                            "- _event directory missing_");
    EXPECT_EQ(values.at("REPRO_STEPS"), std::string(kLoop));

    LiveFacts no_os = fixed_live();
    no_os.os_pretty_name = "";
    // An empty OS name prints as "unknown".
    EXPECT_EQ(ticket_values(Config{}, {}, analysis, no_os).at("OS_RELEASE"), "unknown");
}

// The DMI bios_version wins when non-empty; an absent or empty one falls back to the
// configuration's FALLBACK_BIOS, and an absent or empty fallback gives "unknown".
TEST(TicketValues, BiosVersionFallsBackToTheConfiguration) {
    struct Case {
        TextMap dmi;
        Config config;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, {{"FALLBACK_BIOS", "unknown"}}, "unknown"},
        {{}, {{"FALLBACK_BIOS", "F12 (from conf)"}}, "F12 (from conf)"},
        {{{"bios_version", ""}}, {{"FALLBACK_BIOS", "F12"}}, "F12"},
        {{{"bios_version", "1.62"}}, {{"FALLBACK_BIOS", "F12"}}, "1.62"},
        {{}, {{"FALLBACK_BIOS", ""}}, "unknown"},
        {{}, {}, "unknown"},
    };
    for (const Case& c : cases) {
        Analysis analysis;
        analysis.dmi = c.dmi;
        EXPECT_EQ(ticket_values(c.config, {}, analysis, fixed_live()).at("BIOS_VERSION"), c.expected);
    }
}

// The title is board, BIOS version and a state phrase. Zero alerts gives the monitor wording; with
// alerts, only "corrupted" gives "lost", and any other state, "unknown" included, reads as
// restored. A board_name that is present but empty is used as is, so the title starts with a
// space, while an absent one gets the generic name.
TEST(TicketTitle, BoardBiosAndState) {
    struct Case {
        TextMap dmi;
        std::uint64_t alerts;
        std::string spd_now;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, 0, "healthy", "AM5 board BIOS unknown BIOS: Memwarden identity monitor (no corruption recorded)"},
        {{{"board_name", ""}, {"bios_version", "1.2"}},
         1,
         "corrupted",
         " BIOS 1.2: DIMM identity lost after sleep + warm reboot"},
        {{{"board_name", "B650"}},
         2,
         "healthy",
         "B650 BIOS unknown BIOS: DIMM identity was corrupted after sleep + warm reboot (now restored)"},
        {{{"board_name", "B650"}},
         2,
         "unknown",
         "B650 BIOS unknown BIOS: DIMM identity was corrupted after sleep + warm reboot (now restored)"},
    };
    for (const Case& c : cases) {
        Analysis analysis;
        analysis.dmi = c.dmi;
        analysis.alert_count = c.alerts;
        analysis.spd_now = c.spd_now;
        EXPECT_EQ(report_title(analysis), c.expected);
    }
}

TEST(TicketSummary, ChoosesTheTextByState) {
    // A clear is a recover event whose payload has ok true or, as a later case shows, an action
    // marked cleared; ok false is not a clear.
    const Ev ok_clear = Ev("recover", "B2").recover(recover_json(true));
    const Ev failed_clear = Ev("recover", "B1").recover(recover_json(false));
    struct Case {
        const char* what;
        std::string spd_now;
        std::vector<Ev> events;
        int text;
    };
    // Corrupted: a clear after the last boot event, or any clear when there is no boot event,
    // gives 1; a clear only before it gives 2. Healthy or unknown: 4 needs a recover before the
    // last boot, and the latest such one must have succeeded; otherwise 3.
    const std::vector<Case> cases = {
        {"corrupted, clear in the current boot", "corrupted", {Ev("boot", "B1"), Ev("boot", "B2"), ok_clear}, 1},
        {"corrupted, clear in an earlier boot",
         "corrupted",
         {Ev("boot", "B1"), Ev("recover", "B1").recover(recover_json(true)), Ev("boot", "B2")},
         2},
        {"corrupted, no boot event: any clear counts", "corrupted", {Ev("x", "B0"), ok_clear}, 1},
        {"corrupted, clear by its actions",
         "corrupted",
         {Ev("boot", "B2"), Ev("recover", "B2").recover(Json{{"actions", {{{"cleared", true}}}}})},
         1},
        {"healthy after a clear and a warm reboot",
         "healthy",
         {Ev("boot", "B1"), Ev("recover", "B1").recover(recover_json(true)), Ev("boot", "B2")},
         4},
        {"healthy, the latest clear before the boot failed",
         "healthy",
         {Ev("boot", "B1"), Ev("recover", "B1").recover(recover_json(true)), failed_clear, Ev("boot", "B2")},
         3},
        {"healthy, no clear before the boot", "healthy", {Ev("boot", "B1"), Ev("x", "B1"), Ev("boot", "B2")}, 3},
        {"healthy, the only boot is the first event",
         "healthy",
         {Ev("boot", "B1"), Ev("recover", "B1").recover(recover_json(true))},
         3},
        {"healthy, no boot at all", "healthy", {Ev("recover", "B1").recover(recover_json(true))}, 3},
        {"unknown follows the healthy rules",
         "unknown",
         {Ev("boot", "B1"), Ev("recover", "B1").recover(recover_json(true)), Ev("boot", "B2")},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Analysis analysis;
        // One alert keeps the state rules in play; the quiet case below shows that zero alerts
        // gives text 0 even when corrupted after a clear.
        analysis.alert_count = 1;
        analysis.spd_now = c.spd_now;
        EXPECT_EQ(ticket_summary(timeline(c.events), analysis), SUMMARY_TEXTS[c.text]);
    }
    Analysis quiet;
    quiet.spd_now = "corrupted";
    EXPECT_EQ(ticket_summary(timeline({Ev("boot", "B1"), ok_clear}), quiet), SUMMARY_TEXTS[0]);
}

// The Actual size is the last alert's MemTotal when it has one, else the live size; a negative
// size keeps its kB figure but prints "unknown" for GiB. Slot map and Expected list come from the
// baseline modules, and 4194304 kB prints as 4.00 GiB.
TEST(TicketExpectedActual, SizesAndModules) {
    const std::vector<DimmRecord> two_good = {good_dimm("DIMM_A1"), good_dimm("DIMM_B1")};
    const std::vector<DimmRecord> one_ghost = {good_dimm("DIMM_A1"), ghost_dimm("DIMM_B1")};
    struct Case {
        const char* what;
        Json alert_memtotal;  // null: no last alert
        std::string spd_now;
        std::string expected_sizes;  // the "Actual" line
    };
    const std::vector<Case> cases = {
        {"no alert: live size", nullptr, "healthy",
         "- **Actual** firmware MemTotal 1048576 kB (1.00 GiB) (live now 1048576 kB / 1.00 GiB):"},
        {"alert without a size: live size", Json::object(), "corrupted",
         "- **Actual** firmware MemTotal 1048576 kB (1.00 GiB) (live now 1048576 kB / 1.00 GiB):"},
        {"alert size", 2097152, "corrupted",
         "- **Actual** firmware MemTotal 2097152 kB (2.00 GiB) (live now 1048576 kB / 1.00 GiB):"},
        {"negative alert size", -5, "corrupted",
         "- **Actual** firmware MemTotal -5 kB (unknown) (live now 1048576 kB / 1.00 GiB):"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Analysis analysis;
        analysis.spd_now = c.spd_now;
        analysis.baseline.memtotal_kb = "4194304";
        analysis.baseline.dimms = two_good;
        // Latest and alert hold the same ghost list, so the Actual bullets are one_ghost whichever
        // capture supplies them.
        analysis.latest = Ev("boot", "B").dimms(one_ghost).share();
        // Null means no last alert; an empty object means an alert whose MemTotal is a null Json,
        // which falls back to the live size just like no alert.
        if (!c.alert_memtotal.is_null()) {
            analysis.last_alert = Ev("boot", "B")
                                      .dimms(one_ghost)
                                      .memtotal_kb(c.alert_memtotal.is_object() ? Json() : c.alert_memtotal)
                                      .share();
        }
        const TicketDimms dimms = ticket_dimms(analysis);
        EXPECT_EQ(expected_actual(analysis, dimms, 1048576),
                  "- **Slot map:** " + slot_map(two_good) +
                      "\n- **Expected** firmware MemTotal 4194304 kB (4.00 GiB):\n" + dimm_bullets(two_good) + "\n" +
                      c.expected_sizes + "\n" + dimm_bullets(one_ghost) +
                      "\n- **Impact:** firmware published placeholder DIMM identity and a smaller memory map. Linux is "
                      "reflecting SMBIOS/e820 from UEFI, not dropping RAM in the MM layer.");
    }
}

// Healthy modules are the baseline's when it has any, else the last healthy capture's; current
// ones are the latest's and alert ones the last alert's. The Actual bullets follow spd_now: the
// alert's when healthy, the current ones when corrupted.
TEST(TicketExpectedActual, ModuleListsComeFromTheRightCaptures) {
    const std::vector<DimmRecord> base = {good_dimm("BASE")};
    const std::vector<DimmRecord> healthy = {good_dimm("HEALTHY")};
    const std::vector<DimmRecord> latest = {good_dimm("LATEST")};
    const std::vector<DimmRecord> alert = {ghost_dimm("ALERT")};
    Analysis analysis;
    analysis.last_healthy = Ev("boot", "B").dimms(healthy).share();
    analysis.latest = Ev("boot", "B").dimms(latest).share();
    analysis.last_alert = Ev("boot", "B").dimms(alert).share();

    // No baseline modules: the last healthy capture's; its size is still the baseline's (0).
    TicketDimms dimms = ticket_dimms(analysis);
    EXPECT_EQ(dimms.healthy, healthy);
    EXPECT_EQ(dimms.current, latest);
    EXPECT_EQ(dimms.alert, alert);
    analysis.spd_now = "healthy";
    // The baseline size is empty here, so the Expected line prints 0 kB and "unknown" even though
    // its modules come from the last healthy capture.
    std::string text = expected_actual(analysis, dimms, 0);
    EXPECT_THAT(text, HasSubstr("**Slot map:** " + slot_map(healthy)));
    EXPECT_THAT(text, HasSubstr("MemTotal 0 kB (unknown):\n" + dimm_bullets(healthy)));
    EXPECT_THAT(text, HasSubstr(":\n" + dimm_bullets(alert) + "\n- **Impact:**"));  // restored: the alert's
    analysis.spd_now = "corrupted";
    text = expected_actual(analysis, dimms, 0);
    EXPECT_THAT(text, HasSubstr(":\n" + dimm_bullets(latest) + "\n- **Impact:**"));  // corrupted: current

    analysis.baseline.dimms = base;
    EXPECT_EQ(ticket_dimms(analysis).healthy, base);
    // No healthy modules anywhere: the slot map falls back to the current ones.
    Analysis bare;
    bare.latest = analysis.latest;
    EXPECT_THAT(expected_actual(bare, ticket_dimms(bare), 0), StartsWith("- **Slot map:** " + slot_map(latest) + "\n"));
}

// The current table always appears; the healthy baseline table only when it differs from the
// current list; the corrupt table only when the last alert has modules that differ from current.
// No alert and an alert with an empty module list both give the note.
TEST(TicketDimmSection, TablesShownOnlyWhenTheyDiffer) {
    const std::vector<DimmRecord> good = {good_dimm("DIMM_A1"), good_dimm("DIMM_B1")};
    const std::vector<DimmRecord> ghost = {good_dimm("DIMM_A1"), ghost_dimm("DIMM_B1")};
    const std::string healthy_part = "\n\n### Last healthy baseline (differs from current)\n\n" + dimm_table(good);
    const std::string corrupt_part = "\n\n### Last corrupt snapshot\n\n" + dimm_table(ghost);
    struct Case {
        const char* what;
        std::vector<DimmRecord> baseline, latest, alert;
        bool has_alert;
        std::string expected;
    };
    // First case: the latest equals the alert, so no corrupt table; second: current equals
    // baseline, so no healthy table. With no current modules both lists differ from the empty one,
    // so both follow kNoDimms.
    const std::vector<Case> cases = {
        {"corrupted now, the latest is the alert", good, ghost, ghost, true,
         "### Current\n\n" + dimm_table(ghost) + healthy_part},
        {"restored: same as baseline, the alert differs", good, good, ghost, true,
         "### Current\n\n" + dimm_table(good) + corrupt_part},
        {"no current modules: every list shown",
         good,
         {},
         ghost,
         true,
         std::string("### Current\n\n") + kNoDimms + healthy_part + corrupt_part},
        {"no alert",
         good,
         good,
         {},
         false,
         "### Current\n\n" + dimm_table(good) + "\n\n_No corrupt DIMM snapshot recorded yet._"},
        {"an alert without modules counts as none",
         good,
         good,
         {},
         true,
         "### Current\n\n" + dimm_table(good) + "\n\n_No corrupt DIMM snapshot recorded yet._"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Analysis analysis;
        analysis.baseline.dimms = c.baseline;
        analysis.latest = Ev("boot", "B").dimms(c.latest).share();
        if (c.has_alert) analysis.last_alert = Ev("boot", "B").dimms(c.alert).share();
        EXPECT_EQ(ticket_values(Config{}, {}, analysis, fixed_live()).at("DIMM_SECTION"), c.expected);
    }
}

TEST(TicketAttachments, ReportsTheFilesOfTheChosenFolder) {
    TempDir tmp;
    const std::string alert_dir = tmp / "alert";
    write_file(alert_dir + "/hub.json", "{}");
    write_file(alert_dir + "/system.json", "");
    write_file(tmp / "target.txt", "e820");
    ASSERT_EQ(::symlink((tmp / "target.txt").c_str(), (alert_dir + "/e820.txt").c_str()), 0);
    testing::make_dirs(alert_dir + "/dmesg-spd5118.txt");
    write_file(alert_dir + "/spd-page0-0-0051.txt", "x");
    write_file(alert_dir + "/spd-page0-0-0050.txt", "");
    write_file(tmp / "later/hub.json", "{}");

    Analysis analysis;
    // The state folder holds a byte that is not valid UTF-8; the expected output shows it replaced
    // by a valid sequence.
    analysis.state_dir = "/var/log/mem\xffwarden";
    analysis.last_alert = Ev("boot", "B").dir(alert_dir).share();
    analysis.latest = Ev("boot", "B").dir(tmp / "later").share();
    EXPECT_EQ(ticket_attachments(analysis),
              "Capture logs: `/var/log/mem\xEF\xBF\xBDwarden` (timeline.jsonl, ALERTS.log, baseline.json, events/).\n"
              "`memwarden package` builds a tarball of the same.\n"
              "\n"
              "Files in the last corrupt (or latest) event directory:\n"
              "- `hub.json`: present\n"
              "- `dmidecode-memory.txt`: missing\n"
              "- `dimm-summary.txt`: missing\n"
              "- `e820.txt`: present\n"
              "- `e820-system-ram.txt`: missing\n"
              "- `dmesg-spd5118.txt`: missing\n"
              "- `dmesg-filtered.txt`: missing\n"
              "- `dmi-sysfs.txt`: missing\n"
              "- `system.json`: missing\n"
              "- `spd-page0-0-0050.txt`: present\n"
              "- `spd-page0-0-0051.txt`: present");

    // Without an alert the latest event's folder is used.
    analysis.last_alert = nullptr;
    // With no alert the latest folder is used; it holds only hub.json, and with no spd-page0 file
    // a single wildcard line reports them missing.
    const std::string text = ticket_attachments(analysis);
    EXPECT_THAT(text, HasSubstr("- `hub.json`: present\n- `dmidecode-memory.txt`: missing"));
    EXPECT_THAT(text, HasSubstr("- `system.json`: missing\n- `spd-page0-*.txt`: missing"));

    // A folder that is gone, or a file where the folder should be.
    analysis.latest = Ev("boot", "B").dir(tmp / "target.txt").share();
    EXPECT_THAT(ticket_attachments(analysis), ::testing::EndsWith(":\n- _event directory missing_"));
}

// Beside the capture logs, a ticket built from a cut load says what was left
// out ("earlier" and "the newest" only when all of it is older than all that
// was read); one built from a whole load reads as before.
TEST(TicketAttachments, WhatTheLoadLeftOut) {
    Analysis analysis;
    analysis.state_dir = "/var/log/memwarden";
    const std::string whole = ticket_attachments(analysis);
    EXPECT_EQ(whole,
              "Capture logs: `/var/log/memwarden` (timeline.jsonl, ALERTS.log, baseline.json, events/).\n"
              "`memwarden package` builds a tarball of the same.\n"
              "\n"
              "Files in the last corrupt (or latest) event directory:\n"
              "- _event directory missing_");

    // By the printed numbers, LoadCuts reads here as records read, records left out, folders read
    // and folders left out, then one flag per kind, records first; an unset flag gives the
    // "earlier"/"the newest" wording and false drops it. A line appears only when its left-out
    // count is non-zero, each followed by a blank line.
    struct Case {
        LoadCuts cuts;
        std::string lines;
    };
    const Case cases[] = {
        {{50000, 3, 12, 5},
         "_3 earlier timeline record(s) left out of this report: the newest 50000 are read._\n"
         "\n"
         "_5 earlier capture folder(s) left out of this report: the newest 12 are read._\n"
         "\n"},
        {{50000, 3, 12, 5, false, true},
         "_3 timeline record(s) left out of this report: 50000 are read._\n"
         "\n"
         "_5 earlier capture folder(s) left out of this report: the newest 12 are read._\n"
         "\n"},
        {{50000, 3, 12, 5, true, false},
         "_3 earlier timeline record(s) left out of this report: the newest 50000 are read._\n"
         "\n"
         "_5 capture folder(s) left out of this report: 12 are read._\n"
         "\n"},
        {{0, 8, 0, 0, true, true},
         "_8 earlier timeline record(s) left out of this report: the newest 0 are read._\n\n"},
        {{0, 8, 0, 0, false, true}, "_8 timeline record(s) left out of this report: 0 are read._\n\n"},
        {{4, 0, 0, 2, true, false}, "_2 capture folder(s) left out of this report: 0 are read._\n\n"},
        {{4, 0, 3, 0, false, false}, ""},
    };
    const std::string head =
        "Capture logs: `/var/log/memwarden` (timeline.jsonl, ALERTS.log, baseline.json, events/).\n"
        "`memwarden package` builds a tarball of the same.\n"
        "\n";
    for (const Case& c : cases) {
        analysis.cuts = c.cuts;
        EXPECT_EQ(ticket_attachments(analysis), head + c.lines +
                                                    "Files in the last corrupt (or latest) event directory:\n"
                                                    "- _event directory missing_");
        // The ATTACHMENTS value is exactly ticket_attachments' output, cut notes included.
        EXPECT_EQ(ticket_values(Config{}, {}, analysis, fixed_live()).at("ATTACHMENTS"), ticket_attachments(analysis));
    }
}

// True when an ok recover event follows the last boot event or appears with no boot event at all;
// an empty timeline, a failed clear, a later boot, or another event name with the same payload
// gives false. The ids need not match: a boot with an empty id followed by a recover for B9 still
// counts.
TEST(TicketFix, AppliedThisBootFollowsTheLastBootEvent) {
    struct Case {
        std::vector<Ev> events;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{Ev("boot", "B1"), Ev("recover", "B1").recover(recover_json(true))}, true},
        {{Ev("boot", "B1"), Ev("recover", "B1").recover(recover_json(false))}, false},
        {{Ev("boot", "B1"), Ev("recover", "B1").recover(recover_json(true)), Ev("boot", "B2")}, false},
        {{Ev("recover", "B7").recover(recover_json(true))}, true},
        // Only events named "recover" count, whatever capture field they hold.
        {{Ev("boot", "B1"), Ev("manual", "B1").recover(recover_json(true))}, false},
        {{Ev("boot", ""), Ev("recover", "B9").recover(recover_json(true))}, true},
    };
    // Indexed so a failure names its case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(fix_applied_this_boot(timeline(cases[i].events)), cases[i].expected) << "case " << i;
    }
}

}  // namespace
}  // namespace memwarden
