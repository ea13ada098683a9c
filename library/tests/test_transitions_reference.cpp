// Transitions and boot kinds against the plain definition: every alert walks
// back event by event, as slowly as the words say, on many random timelines.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "support/timeline_builder.hpp"

namespace memwarden {
namespace {

using testing::Ev;
using testing::timeline;

// This is an exact, case-sensitive match, so the "Suspend-pre" the random timelines produce is not
// a sleep.
bool is_sleep(const TimelineEvent& event) {
    return event.event == "suspend-pre" || event.event == "hibernate-pre";
}

// A recorded kind is used first: the field, or else the "boot_kind" meta when the field is empty.
// "unknown" and "same_boot" count as no record. Otherwise the kind is taken from the nearest
// earlier event with another boot id; with none it is "unknown".
std::string plain_boot_kind(const EventList& events, std::size_t index) {
    const TimelineEvent& event = *events[index];
    std::string recorded = event.boot_kind;
    if (recorded.empty() && event.meta().count("boot_kind") != 0) recorded = event.meta().at("boot_kind");
    if (!recorded.empty() && recorded != "unknown" && recorded != "same_boot") return recorded;
    // The post-decrement test visits index-1 down to 0 and ends without wrapping the unsigned
    // index.
    for (std::size_t i = index; i-- > 0;) {
        if (events[i]->boot_id != event.boot_id) return boot_kind_from_last_event(events[i]->event);
    }
    return "unknown";
}

// Positions in the timeline rather than event pointers, so the sequence can be rebuilt as the
// half-open range up to alert+1.
struct PlainTransition {
    std::size_t alert = 0;
    std::size_t first = 0;  // the sequence is [first, alert]
    EventPtr healthy_before;
    std::string mem_sleep;
    std::uint64_t sleeps_before = 0;
    std::string boot_kind;
};

std::vector<PlainTransition> plain_transitions(const EventList& events) {
    std::vector<PlainTransition> found;
    std::optional<std::string> opener;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TimelineEvent& e = *events[i];
        // Repeats of the opener's non-empty id are skipped. An empty id opens every time and
        // resets the opener to none.
        if (!is_alert(e) || e.event == "recover") continue;
        if (!e.boot_id.empty() && opener == e.boot_id) continue;
        opener = e.boot_id.empty() ? std::nullopt : std::optional<std::string>(e.boot_id);

        PlainTransition t;
        t.alert = i;
        std::size_t first = i;
        // healthy_before is set before the stop test, so the "boot" that ends the walk can itself
        // be the healthy event. Reaching index 0 without a stop leaves first at 0.
        while (first > 0) {
            const EventPtr& w = events[--first];
            if (!t.healthy_before && !is_alert(*w)) t.healthy_before = w;
            if (w->event == "boot" && (w->boot_id != e.boot_id || is_alert(*w))) break;
        }
        t.first = first;
        // Each sleep in [first, alert) overwrites the mode, so the last one wins. Its meta, even
        // empty, beats the field.
        for (std::size_t j = first; j < i; ++j) {
            if (!is_sleep(*events[j])) continue;
            const auto& meta = events[j]->meta();
            t.mem_sleep = meta.count("mem_sleep") != 0 ? meta.at("mem_sleep") : events[j]->mem_sleep.str();
        }
        // Only the nearest earlier event with another id names the previous boot. Sleeps are then
        // counted over the whole timeline, including after the alert, and an empty previous id
        // counts none.
        for (std::size_t j = i; j-- > 0;) {
            if (events[j]->boot_id == e.boot_id) continue;
            const std::string& previous = events[j]->boot_id;
            // Missing ids group as "unknown", which no empty id names.
            for (const EventPtr& other : events) {
                const std::string key = other->boot_id.empty() ? "unknown" : other->boot_id;
                if (!previous.empty() && key == previous && is_sleep(*other)) ++t.sleeps_before;
            }
            break;
        }
        t.boot_kind = plain_boot_kind(events, i);
        found.push_back(t);
    }
    return found;
}

// Few names, ids and alert spellings, so that boots, sleeps, recovers, alert
// boots, repeated and missing ids all meet often.
EventList random_timeline(std::mt19937& random) {
    // "boot" is listed twice so boots come often. "Suspend-pre" and "recover" exercise the exact
    // sleep match and the events that never open.
    const std::vector<std::string> names = {"boot",   "boot", "suspend-pre", "hibernate-pre", "manual", "recover",
                                            "reboot", "halt", "shutdown",    "Suspend-pre",   "resume"};
    const std::vector<std::string> ids = {"", "", "A", "B", "C", "unknown"};
    const std::vector<Json> alerts = {Json(), true, false, "yes", 1, 0, "no"};
    const std::vector<std::string> kinds = {"", "", "", "unknown", "same_boot", "warm_reboot"};
    auto pick = [&random](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };

    std::vector<Ev> events;
    // Lengths run from 0 to 39, so empty timelines are drawn too.
    const std::size_t length = pick(40);
    // Ids stay the same for a while, as boots do, but not always.
    std::string id = ids[pick(ids.size())];
    for (std::size_t i = 0; i < length; ++i) {
        // A new id roughly one event in four, so runs of one id mimic boots. The draw may also
        // return the same id.
        if (pick(4) == 0) id = ids[pick(ids.size())];
        Ev event(names[pick(names.size())], id);
        event.alert(alerts[pick(alerts.size())]).boot_kind(kinds[pick(kinds.size())]);
        if (pick(6) == 0) event.meta("boot_kind", kinds[pick(kinds.size())]);
        if (pick(2) == 0) event.mem_sleep(pick(2) == 0 ? "deep" : "s2idle");
        if (pick(5) == 0) event.meta("mem_sleep", pick(2) == 0 ? "" : "meta-deep");
        events.push_back(event);
    }
    return timeline(events);
}

// A fixed seed makes each failing round reproducible. Here find_transitions gets the groups from
// group_by_boot, and derive_boot_kind is checked at every index, alerts or not.
TEST(FindTransitions, AgreesWithThePlainWalkOnRandomTimelines) {
    std::mt19937 random(20260321);
    for (int round = 0; round < 3000; ++round) {
        const EventList events = random_timeline(random);
        const std::vector<PlainTransition> want = plain_transitions(events);
        const std::vector<Transition> got = find_transitions(events, group_by_boot(events));
        ASSERT_EQ(got.size(), want.size()) << "round " << round;
        for (std::size_t k = 0; k < got.size(); ++k) {
            const Transition& t = got[k];
            const PlainTransition& w = want[k];
            const std::string at = "round " + std::to_string(round) + ", transition " + std::to_string(k);
            EXPECT_EQ(t.alert_event, events[w.alert]) << at;
            EXPECT_EQ(t.sequence, EventList(events.begin() + static_cast<std::ptrdiff_t>(w.first),
                                            events.begin() + static_cast<std::ptrdiff_t>(w.alert) + 1))
                << at;
            EXPECT_EQ(t.healthy_before, w.healthy_before) << at;
            EXPECT_EQ(t.mem_sleep, w.mem_sleep) << at;
            EXPECT_EQ(t.sleeps_before, w.sleeps_before) << at;
            EXPECT_EQ(t.boot_kind, w.boot_kind) << at;
        }
        for (std::size_t i = 0; i < events.size(); ++i)
            ASSERT_EQ(derive_boot_kind(events, i), plain_boot_kind(events, i)) << "round " << round << ", index " << i;
    }
}

// The shape that made the walk quadratic: alerts without boot ids, each one
// opening a transition whose walk runs to the start or to an alert "boot".
TEST(FindTransitions, BootlessAlertsWalkToTheStartOrAnAlertBoot) {
    // Expected walks, for instance: the alert at 3 passes the plain "boot" at 2, its healthy
    // event, back to 0, and takes "deep" from events[0]. From 5 on, every walk stops at the alert
    // "boot" at 4, which leaves no healthy event. Only the alert at 7 sees a sleep, the one at 6.
    const EventList events =
        timeline({Ev("suspend-pre", "").mem_sleep("deep"), Ev("manual", "").alert(), Ev("boot", ""),
                  Ev("manual", "").alert(), Ev("boot", "").alert(), Ev("manual", "").alert(),
                  Ev("hibernate-pre", "").alert().mem_sleep("s2idle"), Ev("manual", "").alert()});
    struct Want {
        std::size_t alert;
        std::size_t first;
        std::optional<std::size_t> healthy;
        const char* mem_sleep;
    };
    // A "boot" without an id is the alert's own boot: only an alert one stops
    // the walk, and healthy captures and sleeps count only within the walk.
    const std::vector<Want> wants = {
        {1, 0, 0, "deep"},        {3, 0, 2, "deep"},        {4, 0, 2, "deep"},
        {5, 4, std::nullopt, ""}, {6, 4, std::nullopt, ""}, {7, 4, std::nullopt, "s2idle"},
    };
    const std::vector<Transition> transitions = find_transitions(events);
    ASSERT_EQ(transitions.size(), wants.size());
    for (std::size_t k = 0; k < wants.size(); ++k) {
        const Transition& t = transitions[k];
        const Want& w = wants[k];
        EXPECT_EQ(t.alert_event, events[w.alert]) << k;
        ASSERT_EQ(t.sequence.size(), w.alert + 1 - w.first) << k;
        EXPECT_EQ(t.sequence[0], events[w.first]) << k;
        // No earlier event ever has another id, so no sleeps are counted before. No kind is
        // recorded, so every kind stays "unknown".
        EXPECT_EQ(t.healthy_before, w.healthy ? events[*w.healthy] : nullptr) << k;
        EXPECT_EQ(t.mem_sleep, w.mem_sleep) << k;
        EXPECT_EQ(t.sleeps_before, 0u) << k;
        EXPECT_EQ(t.boot_kind, "unknown") << k;
    }
}

}  // namespace
}  // namespace memwarden
