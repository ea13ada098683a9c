// Boot grouping and boot kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "support/timeline_builder.hpp"

namespace memwarden {
namespace {

using testing::Ev;
using testing::timeline;

// An empty list gives no groups, not one "unknown" group.
TEST(GroupByBoot, EmptyTimelineHasNoGroups) {
    EXPECT_TRUE(group_by_boot({}).empty());
}

// Groups appear in the order their key is first seen: A at 0, unknown at 1, B at 2. Events 1 and 4
// have no id and event 5 records "unknown", so all three share one group, each group keeping
// timeline order.
TEST(GroupByBoot, GroupsInFirstSeenOrderAndMissingIdsShareUnknown) {
    EventList events = timeline({Ev("boot", "A"), Ev("boot", ""), Ev("boot", "B"), Ev("suspend-pre", "A"),
                                 Ev("boot", ""), Ev("manual", "unknown")});
    std::vector<BootGroup> groups = group_by_boot(events);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].boot_id, "A");
    EXPECT_EQ(groups[1].boot_id, "unknown");
    EXPECT_EQ(groups[2].boot_id, "B");
    EXPECT_EQ(groups[0].events, (EventList{events[0], events[3]}));
    // A recorded id that reads "unknown" joins the events without one.
    EXPECT_EQ(groups[1].events, (EventList{events[1], events[4], events[5]}));
    EXPECT_EQ(groups[2].events, (EventList{events[2]}));
}

// No case folding or trimming: "a", "A" and "A " are three boots.
TEST(GroupByBoot, IdsAreComparedExactly) {
    std::vector<BootGroup> groups = group_by_boot(timeline({Ev("boot", "a"), Ev("boot", "A"), Ev("boot", "A ")}));
    ASSERT_EQ(groups.size(), 3u);
}

// The plain definition: scan the groups in order for the event's key.
std::vector<BootGroup> group_by_boot_by_scan(const EventList& events) {
    // A linear search over the groups for each event is slow but plain: a new key is appended as a
    // group, a seen one extends its group.
    std::vector<BootGroup> groups;
    for (const EventPtr& event : events) {
        // An empty id and a recorded "unknown" map to the same key, as group_by_boot does.
        const std::string key = event->boot_id.empty() ? "unknown" : event->boot_id;
        auto found = std::find_if(groups.begin(), groups.end(), [&](const BootGroup& g) { return g.boot_id == key; });
        if (found != groups.end())
            found->events.push_back(event);
        else
            groups.push_back(BootGroup{key, EventList{event}});
    }
    return groups;
}

TEST(GroupByBoot, AgreesWithThePlainScanOnRandomTimelines) {
    // A fixed seed makes every round repeatable, and the round number in each message locates a
    // failure.
    std::mt19937 random(20261212);
    // Few ids so that they come back often; "unknown" and "" share a group.
    const std::vector<std::string> ids = {"", "unknown", "a", "A", "b", "a ", "c", "d", "e", "f"};
    for (int round = 0; round < 300; ++round) {
        std::vector<Ev> events;
        // Length 0 is possible, covering the empty timeline.
        const int length = std::uniform_int_distribution<int>(0, 60)(random);
        // spread limits ids to the first 1 to 10 of the list: with 1 every event has the empty id,
        // with 2 the empty id and "unknown" merge into one group.
        const int spread = std::uniform_int_distribution<int>(1, static_cast<int>(ids.size()))(random);
        for (int i = 0; i < length; ++i) {
            const std::string& id = ids[std::uniform_int_distribution<int>(0, spread - 1)(random)];
            events.push_back(Ev(i % 3 == 0 ? "boot" : "suspend-pre", id));
        }
        const EventList list = timeline(events);
        const std::vector<BootGroup> got = group_by_boot(list);
        const std::vector<BootGroup> want = group_by_boot_by_scan(list);
        ASSERT_EQ(got.size(), want.size()) << "round " << round;
        for (std::size_t g = 0; g < got.size(); ++g) {
            EXPECT_EQ(got[g].boot_id, want[g].boot_id) << "round " << round << ", group " << g;
            EXPECT_EQ(got[g].events, want[g].events) << "round " << round << ", group " << g;
        }
    }
}

// Names match exactly: "Shutdown" and " reboot" fall through to unexpected_power_loss like the
// other unlisted names, while the empty name gives unknown.
TEST(BootKindFromLastEvent, MapsEventNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "unknown"},
        {"halt", "shutdown_poweroff"},
        {"poweroff", "shutdown_poweroff"},
        {"shutdown", "shutdown_poweroff"},
        {"reboot", "warm_reboot"},
        {"recover", "warm_reboot"},
        {"boot", "unexpected_power_loss"},
        {"suspend-pre", "unexpected_power_loss"},
        {"Shutdown", "unexpected_power_loss"},
        {" reboot", "unexpected_power_loss"},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(boot_kind_from_last_event(name), kind) << "event '" << name << "'";
}

TEST(DeriveBootKind, RecordedKindsPassOrAreDerived) {
    struct Case {
        const char* label;
        Ev last;
        const char* expected;
    };
    // Precedence traced by the cases: a recorded boot_kind passes as it is, in any spelling,
    // unless it is "unknown" or "same_boot"; then a non-empty meta boot_kind; else the kind comes
    // from the last event of boot B1, "shutdown", giving shutdown_poweroff.
    const std::vector<Case> cases = {
        {"outside word passes", Ev("alert", "B2").boot_kind("cold_start"), "cold_start"},
        {"other letter case passes", Ev("alert", "B2").boot_kind("Unknown"), "Unknown"},
        {"known word passes", Ev("alert", "B2").boot_kind("warm_reboot"), "warm_reboot"},
        {"unknown is derived", Ev("alert", "B2").boot_kind("unknown"), "shutdown_poweroff"},
        {"same_boot is derived", Ev("alert", "B2").boot_kind("same_boot"), "shutdown_poweroff"},
        {"meta kind when none recorded", Ev("alert", "B2").meta("boot_kind", "warm_reboot"), "warm_reboot"},
        {"empty meta kind is derived", Ev("alert", "B2").meta("boot_kind", ""), "shutdown_poweroff"},
        {"recorded kind wins over meta",
         Ev("alert", "B2").boot_kind("unexpected_power_loss").meta("boot_kind", "warm_reboot"),
         "unexpected_power_loss"},
        {"nothing recorded is derived", Ev("alert", "B2"), "shutdown_poweroff"},
    };
    for (const Case& c : cases) {
        // Every earlier event of the alert's own boot is skipped.
        EventList events =
            timeline({Ev("boot", "B1"), Ev("shutdown", "B1"), Ev("boot", "B2"), Ev("suspend-pre", "B2"), c.last});
        // Index 4 is c.last, the event whose kind is asked for.
        EXPECT_EQ(derive_boot_kind(events, 4), c.expected) << c.label;
    }
}

TEST(DeriveBootKind, FollowsTheLastEventOfTheBootBefore) {
    struct Case {
        const char* label;
        std::vector<Ev> events;
        std::size_t index;
        const char* expected;
    };
    // Traced: at index 0, or when no earlier event has another id, there is nothing before, so
    // unknown. Otherwise the nearest earlier event with a different id decides through
    // boot_kind_from_last_event: a lone "boot" gives unexpected_power_loss, "recover" and "reboot"
    // warm_reboot, "poweroff" shutdown_poweroff. In the interleaved case index 2 has id A; event 1
    // (B, reboot) is nearer than A's own halt, so warm_reboot.
    const std::vector<Case> cases = {
        {"first event", {Ev("boot", "B1"), Ev("boot", "B2")}, 0, "unknown"},
        {"first boot", {Ev("boot", "B1"), Ev("suspend-pre", "B1")}, 1, "unknown"},
        {"boot before held only its boot event", {Ev("boot", "B1"), Ev("boot", "B2")}, 1, "unexpected_power_loss"},
        {"boot before ended with recover", {Ev("boot", "B1"), Ev("recover", "B1"), Ev("boot", "B2")}, 2, "warm_reboot"},
        {"no boot id after B events", {Ev("boot", "B"), Ev("reboot", "B"), Ev("boot", "")}, 2, "warm_reboot"},
        {"B event after events without id", {Ev("poweroff", ""), Ev("boot", "B")}, 1, "shutdown_poweroff"},
        {"interleaved ids take the nearest other id",
         {Ev("halt", "A"), Ev("reboot", "B"), Ev("boot", "A")},
         2,
         "warm_reboot"},
    };
    for (const Case& c : cases) EXPECT_EQ(derive_boot_kind(timeline(c.events), c.index), c.expected) << c.label;
}

}  // namespace
}  // namespace memwarden
