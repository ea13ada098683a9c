// Healthy-to-corrupt transitions.
#include <gtest/gtest.h>

#include "analysis/analysis.hpp"
#include "support/timeline_builder.hpp"

namespace memwarden {
namespace {

using testing::Ev;
using testing::ghost_dimm;
using testing::good_dimm;
using testing::timeline;

EventList slice(const EventList& events, std::vector<std::size_t> indexes) {
    EventList out;
    for (std::size_t i : indexes) out.push_back(events[i]);
    return out;
}

// No timeline here opens a transition. That holds for an empty one, for alert(false), and for
// "recover" events: they open nothing even when marked true or "yes". The first events also carry
// no alert.
TEST(FindTransitions, NothingOpensWithoutAlerts) {
    EXPECT_TRUE(find_transitions({}).empty());
    EXPECT_TRUE(find_transitions(timeline({Ev("boot", "A"), Ev("suspend-pre", "A").alert(false)})).empty());
    EXPECT_TRUE(
        find_transitions(timeline({Ev("boot", "A"), Ev("recover", "A").alert(true), Ev("recover", "B").alert("yes")}))
            .empty());
}

// Worked walk from the B2 alert: events[2] is the first non-alert met, so it is healthy_before.
// events[0] is a "boot" with another id, so the walk stops and the sequence is the whole timeline.
// B1 holds two sleeps, and the last sleep met gives "deep". B2 records no kind, so the kind comes
// from the last B1 event, a "suspend-pre".
TEST(FindTransitions, AlertAfterSleepsInTheBootBefore) {
    EventList events = timeline({Ev("boot", "B1"), Ev("suspend-pre", "B1").mem_sleep("s2idle"),
                                 Ev("suspend-pre", "B1").mem_sleep("deep"), Ev("boot", "B2").alert(true)});
    std::vector<Transition> transitions = find_transitions(events);
    ASSERT_EQ(transitions.size(), 1u);
    const Transition& t = transitions[0];
    EXPECT_EQ(t.alert_event, events[3]);
    EXPECT_EQ(t.sequence, events);
    EXPECT_EQ(t.healthy_before, events[2]);
    EXPECT_EQ(t.sleeps_before, 2u);
    EXPECT_EQ(t.mem_sleep, "deep");
    EXPECT_EQ(t.boot_kind, "unexpected_power_loss");
}

// The walk passes the "boot" of B2 because it shares the alert's id and is no alert. It stops only
// at B1's "boot", so the sequence is the whole timeline. B1 has no sleeps, and its last event,
// "shutdown", gives "shutdown_poweroff". The string "true" here counts as an alert.
TEST(FindTransitions, OwnBootEventDoesNotStopTheWalk) {
    EventList events = timeline({Ev("boot", "B1"), Ev("shutdown", "B1"), Ev("boot", "B2"),
                                 Ev("suspend-pre", "B2").mem_sleep("s2idle"), Ev("resume", "B2").alert("true")});
    std::vector<Transition> transitions = find_transitions(events);
    ASSERT_EQ(transitions.size(), 1u);
    const Transition& t = transitions[0];
    EXPECT_EQ(t.sequence, events);
    EXPECT_EQ(t.healthy_before, events[3]);
    EXPECT_EQ(t.sleeps_before, 0u);
    EXPECT_EQ(t.mem_sleep, "s2idle");
    EXPECT_EQ(t.boot_kind, "shutdown_poweroff");
}

TEST(FindTransitions, WalkStopsAtTheBootBeforeAndKeepsAlertsOnTheWay) {
    EventList events =
        timeline({Ev("boot", "B0"), Ev("suspend-pre", "B0"), Ev("boot", "B1"), Ev("manual", "B1").alert(true),
                  Ev("suspend-pre", "B1").alert(true), Ev("boot", "B2").alert(true)});
    std::vector<Transition> transitions = find_transitions(events);
    ASSERT_EQ(transitions.size(), 2u);
    // transitions[1] is the B2 alert. events[4] opened nothing because it shares B1 with the
    // opener at events[3]. The walk stops at the B1 "boot", which is also the first non-alert met.
    const Transition& t = transitions[1];
    EXPECT_EQ(t.sequence, slice(events, {2, 3, 4, 5}));
    // Alerts met on the way stay in the sequence and are passed over.
    EXPECT_EQ(t.healthy_before, events[2]);
    // The one B1 sleep is events[4]; it counts although it is an alert itself. It sets no
    // mem_sleep, so the mode stays empty.
    EXPECT_EQ(t.sleeps_before, 1u);
    EXPECT_EQ(t.mem_sleep, "");
}

// Each alert is compared only with the last one that opened. In "A A B A", the second A matches
// the opener A and is skipped. B opens, and the last A differs from B, so it opens again. A
// "recover" alert neither opens nor changes the opener. An empty id never matches and clears the
// opener, so the A after it opens.
TEST(FindTransitions, OpenersCompareWithThePreviousOpenerOnly) {
    struct Case {
        const char* label;
        std::vector<Ev> events;
        std::vector<std::size_t> openers;
    };
    const std::vector<Case> cases = {
        {"A A B A",
         {Ev("x", "A").alert(), Ev("y", "A").alert(), Ev("x", "B").alert(), Ev("x", "A").alert()},
         {0, 2, 3}},
        {"A A B B", {Ev("x", "A").alert(), Ev("x", "A").alert(), Ev("x", "B").alert(), Ev("x", "B").alert()}, {0, 2}},
        {"recover between keeps the opener",
         {Ev("x", "A").alert(), Ev("recover", "B").alert(), Ev("x", "A").alert()},
         {0}},
        {"alerts without id always open", {Ev("x", "").alert(), Ev("x", "").alert()}, {0, 1}},
        {"an alert without id resets the comparison",
         {Ev("x", "A").alert(), Ev("x", "").alert(), Ev("x", "A").alert()},
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        EventList events = timeline(c.events);
        std::vector<Transition> transitions = find_transitions(events);
        ASSERT_EQ(transitions.size(), c.openers.size()) << c.label;
        for (std::size_t i = 0; i < c.openers.size(); ++i)
            EXPECT_EQ(transitions[i].alert_event, events[c.openers[i]]) << c.label;
    }
}

// The first alert has nothing before it: no healthy event, no earlier event to take a kind from,
// so its kind is "unknown". The second opens because B2 differs from B1. Its recorded
// "warm_reboot" is neither "unknown" nor "same_boot", so it is reported as it stands.
TEST(FindTransitions, AlertAtTheStartOfTheTimeline) {
    EventList events = timeline({Ev("boot", "B1").alert(true), Ev("boot", "B2").alert(true).boot_kind("warm_reboot")});
    std::vector<Transition> transitions = find_transitions(events);
    ASSERT_EQ(transitions.size(), 2u);
    EXPECT_EQ(transitions[0].sequence, slice(events, {0}));
    EXPECT_EQ(transitions[0].healthy_before, nullptr);
    EXPECT_EQ(transitions[0].sleeps_before, 0u);
    EXPECT_EQ(transitions[0].boot_kind, "unknown");
    // The walk meets only an alert "boot" event: no healthy capture before.
    EXPECT_EQ(transitions[1].sequence, events);
    EXPECT_EQ(transitions[1].healthy_before, nullptr);
    EXPECT_EQ(transitions[1].boot_kind, "warm_reboot");
}

// The "boot" events without an id share the alert's empty id, and only one marked alert stops the
// walk. The first transition runs back to index 0. The second stops at events[3], the alert
// "boot". No event has a different id, so there are no sleeps before.
TEST(FindTransitions, WithoutBootIdsTheWalkRunsToAnAlertBootOrTheStart) {
    EventList events = timeline({Ev("suspend-pre", ""), Ev("boot", ""), Ev("suspend-pre", ""),
                                 Ev("boot", "").alert(true), Ev("suspend-pre", ""), Ev("manual", "").alert(true)});
    std::vector<Transition> transitions = find_transitions(events);
    ASSERT_EQ(transitions.size(), 2u);
    EXPECT_EQ(transitions[0].sequence, slice(events, {0, 1, 2, 3}));
    EXPECT_EQ(transitions[0].sleeps_before, 0u);
    EXPECT_EQ(transitions[1].sequence, slice(events, {3, 4, 5}));
    EXPECT_EQ(transitions[1].healthy_before, events[4]);
    EXPECT_EQ(transitions[1].sleeps_before, 0u);
}

// The match is exact, so "Suspend-pre" is no sleep. The count of 2 is the suspend-pre before B
// plus the hibernate-pre after it, both in group A.
TEST(FindTransitions, SleepsOfTheBootBeforeCountTheWholeGroup) {
    // Boot A comes back after B; all of A's sleeps count, also those after B.
    EventList events = timeline({Ev("boot", "A"), Ev("suspend-pre", "A"), Ev("boot", "B"), Ev("boot", "A"),
                                 Ev("hibernate-pre", "A"), Ev("Suspend-pre", "A"), Ev("boot", "C").alert()});
    std::vector<Transition> transitions = find_transitions(events);
    ASSERT_EQ(transitions.size(), 1u);
    EXPECT_EQ(transitions[0].sleeps_before, 2u);
    // Events without a boot id before the alert's boot: no group matches.
    events = timeline({Ev("suspend-pre", ""), Ev("suspend-pre", ""), Ev("boot", "C").alert()});
    EXPECT_EQ(find_transitions(events).at(0).sleeps_before, 0u);
}

TEST(FindTransitions, RawIdsDecideWhileGroupsNameMissingIdsUnknown) {
    // An alert without a boot id after events whose recorded id is the text
    // "unknown": the raw ids differ, so the "unknown" boot event ends the walk
    // and is the boot before; its group also holds the events without an id.
    struct Case {
        const char* label;
        std::vector<Ev> events;
        std::vector<std::size_t> sequence;
        std::uint64_t sleeps_before;
        const char* boot_kind;
    };
    const std::vector<Case> cases = {
        {"empty id after recorded unknown",
         {Ev("suspend-pre", "unknown"), Ev("boot", "unknown"), Ev("suspend-pre", ""), Ev("x", "").alert()},
         {1, 2, 3},
         2,
         "unexpected_power_loss"},
        {"recorded unknown after empty ids",
         {Ev("boot", ""), Ev("hibernate-pre", ""), Ev("shutdown", ""), Ev("boot", "unknown"),
          Ev("x", "unknown").alert()},
         {0, 1, 2, 3, 4},
         0,
         "shutdown_poweroff"},
    };
    // In the first case, events[0] and events[2] are both grouped under "unknown", which gives two
    // sleeps. In the second, the nearest earlier id is empty, so nothing is counted although a
    // hibernate-pre is there. The kind comes from that event, "shutdown".
    for (const Case& c : cases) {
        EventList events = timeline(c.events);
        std::vector<Transition> transitions = find_transitions(events);
        ASSERT_EQ(transitions.size(), 1u) << c.label;
        EXPECT_EQ(transitions[0].sequence, slice(events, c.sequence)) << c.label;
        EXPECT_EQ(transitions[0].sleeps_before, c.sleeps_before) << c.label;
        EXPECT_EQ(transitions[0].boot_kind, c.boot_kind) << c.label;
    }
}

// Each case puts one event between an older "old" sleep and the alert. A "mem_sleep" meta, even an
// empty one, overrides the field. An event that is not a sleep is passed over, so the earlier
// "old" stays.
TEST(FindTransitions, SleepModePrefersMeta) {
    struct Case {
        const char* label;
        Ev sleep;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"field", Ev("suspend-pre", "A").mem_sleep("s2idle"), "s2idle"},
        {"meta wins", Ev("hibernate-pre", "A").mem_sleep("s2idle").meta("mem_sleep", "deep"), "deep"},
        {"empty meta wins", Ev("suspend-pre", "A").mem_sleep("s2idle").meta("mem_sleep", ""), ""},
        {"latest sleep before a non-sleep event", Ev("resume", "A").mem_sleep("s2idle"), "old"},
    };
    for (const Case& c : cases) {
        EventList events =
            timeline({Ev("boot", "A"), Ev("suspend-pre", "A").mem_sleep("old"), c.sleep, Ev("x", "B").alert()});
        EXPECT_EQ(find_transitions(events).at(0).mem_sleep, c.expected) << c.label;
    }
}

// A string "sysfs" name is taken first; an empty one names nothing at all, as 0x52 shows. A
// non-string "sysfs" falls back to "addr_hex", as with 0x53. Entries that are no object, or have
// only an empty address, give no name. Of the two dimms, only the one built by ghost_dimm is kept.
TEST(FindTransitions, StuckHubNamesAndAnomalousModules) {
    Json hub = {{"stuck", Json::array({Json{{"sysfs", "1-0050"}, {"addr_hex", "0x50"}}, Json{{"addr_hex", "0x51"}},
                                       Json{{"sysfs", ""}, {"addr_hex", "0x52"}}, 7, Json::object(),
                                       Json{{"sysfs", 5}, {"addr_hex", "0x53"}}, Json{{"addr_hex", ""}}})}};
    DimmRecord ghost = ghost_dimm();
    EventList events = timeline({Ev("boot", "A").alert().hub(hub).dimms({good_dimm(), ghost})});
    std::vector<Transition> transitions = find_transitions(events);
    ASSERT_EQ(transitions.size(), 1u);
    EXPECT_EQ(transitions[0].stuck_hubs, (std::vector<std::string>{"1-0050", "0x51", "0x53"}));
    EXPECT_EQ(transitions[0].anomalous_dimms, std::vector<DimmRecord>{ghost});

    // A "stuck" that is not a list, or a hub that is not an object, names nothing.
    for (const Json& odd : {Json{{"stuck", Json{{"sysfs", "1-0050"}}}}, Json::array(), Json()})
        EXPECT_TRUE(find_transitions(timeline({Ev("boot", "A").alert().hub(odd)})).at(0).stuck_hubs.empty());
}

}  // namespace
}  // namespace memwarden
