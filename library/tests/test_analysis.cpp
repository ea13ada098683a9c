// The analysis record built from a loaded timeline.
#include <gtest/gtest.h>

#include "analysis/analysis.hpp"
#include "records/captures.hpp"
#include "support/fixtures.hpp"
#include "support/timeline_builder.hpp"

namespace memwarden {
namespace {

using testing::Ev;
using testing::good_dimm;
using testing::TempDir;
using testing::timeline;
using testing::write_file;

// Passed as the live identity to each build; being non-empty, it is what a.dmi reports wherever a
// test checks it.
const TextMap kLiveDmi = {{"board_name", "TEST BOARD"}, {"bios_version", "1.0"}};

TEST(BuildAnalysis, EmptyTimeline) {
    TempDir dir;
    Analysis a = build_analysis({}, dir.path(), kLiveDmi);
    EXPECT_TRUE(a.boots.empty());
    EXPECT_TRUE(a.transitions.empty());
    EXPECT_EQ(a.last_alert, nullptr);
    EXPECT_EQ(a.last_healthy, nullptr);
    EXPECT_EQ(a.latest, nullptr);
    EXPECT_EQ(a.recorded_suspends, 0u);
    EXPECT_EQ(a.alert_count, 0u);
    // With neither an SPD_NOW file nor events, spd_now falls back to "unknown".
    EXPECT_EQ(a.spd_now, "unknown");
    EXPECT_EQ(a.pattern,
              "No corruption events recorded yet. Leave the monitor enabled through sleep and the next reboot.");
    EXPECT_EQ(a.state_dir, dir.path());
    EXPECT_EQ(a.dmi, kLiveDmi);
    // No baseline.json exists, so the baseline keeps an empty ts and a null memtotal_kb.
    EXPECT_TRUE(a.baseline.ts.empty());
    EXPECT_TRUE(a.baseline.memtotal_kb.is_null());

    // An SPD_NOW file alone, with no events, turns spd_now into "corrupted", so the file is read
    // apart from the timeline.
    write_file(dir / "SPD_NOW", "corrupt\n");
    EXPECT_EQ(build_analysis({}, dir.path(), kLiveDmi).spd_now, "corrupted");
}

TEST(BuildAnalysis, LastEventsAndCounts) {
    TempDir dir;
    write_file(dir / "baseline.json", R"({"ts": "2024-01-01T00:00:00+00:00", "memtotal_kb": 65536000})");
    // Alerts are events 4, 5 and 6, with true, "TRUE" and 1 as values, so any of these counts;
    // event 3 is the last without one. Boots A, B and C hold their own events; the two alerts of
    // boot B give one transition and boot C's the other, as the sleep line shows: boot A before B
    // had 2 sleeps, boot B before C had 1.
    EventList events = timeline({Ev("boot", "A").dimms({good_dimm()}), Ev("suspend-pre", "A"), Ev("Suspend-pre", "A"),
                                 Ev("hibernate-pre", "A"), Ev("boot", "B").alert(),
                                 Ev("suspend-pre", "B").alert("TRUE"), Ev("boot", "C").alert(1)});
    Analysis a = build_analysis(events, dir.path(), kLiveDmi);
    EXPECT_EQ(a.latest, events[6]);
    EXPECT_EQ(a.last_alert, events[6]);
    EXPECT_EQ(a.last_healthy, events[3]);
    EXPECT_EQ(a.alert_count, 3u);
    // Alerts count as sleeps too; another letter case does not.
    EXPECT_EQ(a.recorded_suspends, 3u);
    EXPECT_EQ(a.boots.size(), 3u);
    EXPECT_EQ(a.transitions.size(), 2u);
    // No SPD_NOW file is written here, yet spd_now reads "corrupted" from the events.
    EXPECT_EQ(a.spd_now, "corrupted");
    EXPECT_EQ(a.baseline.ts, "2024-01-01T00:00:00+00:00");
    // Both previous boots end on a sleep event (hibernate-pre, then the alerting suspend-pre),
    // which is not a shutdown or reboot name, hence unexpected power loss 2.
    EXPECT_EQ(a.pattern,
              "2 corruption snapshot(s) recorded.\n"
              "- Boot kind: warm reboot 0, shutdown/poweroff 0, unexpected power loss 2, unknown 0.\n"
              "- Sleep cycles on the previous boot: ≥2 in 1, exactly 1 in 1, none in 0.");
}

TEST(BuildAnalysis, AlertsOnlyHaveNoHealthyEvent) {
    TempDir dir;
    // With every event alerting there is nothing healthy to point at, while latest and last_alert
    // both take the final event.
    EventList events = timeline({Ev("boot", "A").alert(), Ev("manual", "A").alert()});
    Analysis a = build_analysis(events, dir.path(), kLiveDmi);
    EXPECT_EQ(a.last_healthy, nullptr);
    EXPECT_EQ(a.last_alert, events[1]);
    EXPECT_EQ(a.latest, events[1]);
}

TEST(EffectiveDmi, LiveIdentityWinsElseTheLatestCaptured) {
    // Boot C captured no DMI fields, yet the fallback gives boot B's.
    EventList events = timeline(
        {Ev("boot", "A").dmi({{"board_name", "OLD"}}), Ev("boot", "B").dmi({{"board_name", "NEW"}}), Ev("boot", "C")});
    EXPECT_EQ(effective_dmi(events, kLiveDmi), kLiveDmi);
    EXPECT_EQ(effective_dmi(events, {}), (TextMap{{"board_name", "NEW"}}));
    EXPECT_TRUE(effective_dmi(timeline({Ev("boot", "A")}), {}).empty());
    TempDir dir;
    // build_analysis uses the same rule when the live identity is empty.
    EXPECT_EQ(build_analysis(events, dir.path(), {}).dmi, (TextMap{{"board_name", "NEW"}}));
}

TEST(BuildAnalysis, OddCaptureDocumentsNeverStopTheAnalysis) {
    TempDir dir;
    // 5000 items alternating between a string and an object whose sysfs field is one letter: a
    // large array of mixed kinds.
    Json huge = Json::array();
    for (int i = 0; i < 5000; ++i)
        huge.push_back(i % 2 ? Json("x") : Json{{"sysfs", std::string(1, static_cast<char>('a' + i % 26))}});
    const std::vector<Json> odd = {Json(),
                                   Json(3),
                                   Json("stuck"),
                                   Json::array({1, 2}),
                                   Json{{"stuck", "yes"}, {"actions", 1}, {"ok", Json::object()}},
                                   Json{{"stuck", huge}, {"actions", huge}}};
    for (const Json& doc : odd) {
        // Each document is used at once as hub, recover and alert value; the last event's plain
        // alert makes the expected spd_now "corrupted" whatever the document is.
        EventList events =
            timeline({Ev("boot", "").hub(doc).recover(doc).alert(doc), Ev("recover", "").recover(doc),
                      Ev("boot", "").alert().hub(doc).e820("[mem 0x0-0x1234567890abcdef12345] System RAM")});
        Analysis a = build_analysis(events, dir.path(), kLiveDmi);
        // Every event has an empty boot id, which groups under "unknown": one boot.
        EXPECT_EQ(a.boots.size(), 1u);
        EXPECT_EQ(a.spd_now, "corrupted");
        EXPECT_FALSE(a.pattern.empty());
    }
}

// The counts below are fixed to the repository's demo state folder; changing that data means
// changing them.
TEST(DemoAnalysis, PowerLossAfterSleepsCorruptedTheIdentity) {
    const std::string dir = testing::demo_state_dir();
    EventList events = load_captures(dir);
    ASSERT_EQ(events.size(), 42u);
    Analysis a = build_analysis(events, dir, kLiveDmi);

    EXPECT_EQ(a.spd_now, "corrupted");
    EXPECT_EQ(a.boots.size(), 8u);
    EXPECT_EQ(a.alert_count, 2u);
    EXPECT_EQ(a.recorded_suspends, 14u);
    EXPECT_EQ(a.latest, events[41]);
    EXPECT_EQ(a.last_alert, events[41]);
    EXPECT_EQ(a.last_healthy, events[39]);
    EXPECT_EQ(a.dmi, kLiveDmi);

    // Two alerts give one transition: it names events[40], the first alert, while last_alert is
    // events[41].
    ASSERT_EQ(a.transitions.size(), 1u);
    const Transition& t = a.transitions[0];
    EXPECT_EQ(t.alert_event, events[40]);
    EXPECT_EQ(t.boot_kind, "unexpected_power_loss");
    // The sequence runs from events[34] up to and including the alert at events[40]; the end
    // iterator is exclusive.
    EXPECT_EQ(t.sequence, EventList(events.begin() + 34, events.begin() + 41));
    EXPECT_EQ(t.healthy_before, events[39]);
    // Three sleeps put this transition in the "≥2" bucket of the pattern below.
    EXPECT_EQ(t.sleeps_before, 3u);
    EXPECT_EQ(t.mem_sleep, "s2idle [deep]");
    EXPECT_EQ(t.stuck_hubs, std::vector<std::string>{"0-0053"});
    ASSERT_EQ(t.anomalous_dimms.size(), 1u);
    EXPECT_EQ(t.anomalous_dimms[0].at("locator"), "DIMM_B2");

    EXPECT_EQ(a.pattern,
              "1 corruption snapshot(s) recorded.\n"
              "- Boot kind: warm reboot 0, shutdown/poweroff 0, unexpected power loss 1, unknown 0.\n"
              "- Sleep cycles on the previous boot: ≥2 in 1, exactly 1 in 0, none in 0.\n"
              "- Intermittent: 4 boot(s) had ≥2 suspends and did not show SPD identity corruption (same sequence is "
              "not a guaranteed trigger).");
}

}  // namespace
}  // namespace memwarden
