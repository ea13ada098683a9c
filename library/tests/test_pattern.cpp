// The reproduction pattern text.
#include <gtest/gtest.h>

#include "analysis/analysis.hpp"
#include "support/timeline_builder.hpp"

namespace memwarden {
namespace {

using testing::Ev;
using testing::timeline;

// Expected text when there are no transitions; the first test case appends a sentence to it, so
// the exact wording matters.
const std::string kNoCorruption =
    "No corruption events recorded yet. Leave the monitor enabled through sleep and the next reboot.";

// Sets only the two fields the pattern text counts, the boot kind and the sleeps before it; the
// rest keep their defaults.
Transition transition(std::string kind, std::uint64_t sleeps_before) {
    Transition t;
    t.boot_kind = std::move(kind);
    t.sleeps_before = sleeps_before;
    return t;
}

TEST(ReproductionPattern, WithoutTransitions) {
    EXPECT_EQ(reproduction_pattern({}, {}), kNoCorruption);
    // Two clean boots with sleeps; a boot whose only alert is a fix capture
    // opens no transition but is not clean either.
    EventList events =
        timeline({Ev("boot", "A"), Ev("suspend-pre", "A"), Ev("boot", "B"), Ev("hibernate-pre", "B"), Ev("boot", "C"),
                  Ev("suspend-pre", "C"), Ev("recover", "C").alert(true), Ev("boot", "D")});
    // Boots A and B each slept with no alert. C slept but carries the recover alert, so it is not
    // clean. D never slept. That gives the "2 boot(s)" count.
    std::vector<BootGroup> boots = group_by_boot(events);
    std::vector<Transition> transitions = find_transitions(events);
    // Guards that the recover alert opened no transition, so the text takes the no-corruption
    // branch.
    ASSERT_TRUE(transitions.empty());
    EXPECT_EQ(reproduction_pattern(boots, transitions),
              kNoCorruption + " 2 boot(s) had sleep cycles without an SPD identity alert.");
}

TEST(ReproductionPattern, OneWarmRebootAfterThreeSleeps) {
    // Three sleeps fall into the ≥2 bucket.
    EXPECT_EQ(reproduction_pattern({}, {transition("warm_reboot", 3)}),
              "1 corruption snapshot(s) recorded.\n"
              "- Boot kind: warm reboot 1, shutdown/poweroff 0, unexpected power loss 0, unknown 0.\n"
              "- Sleep cycles on the previous boot: ≥2 in 1, exactly 1 in 0, none in 0.");
}

TEST(ReproductionPattern, CountsKindsAndSleepsAndAddsThePostLine) {
    // "Warm_Reboot" differs in case, so it matches none of the four kinds: the kind counts add to
    // 3 while the snapshot count is 4. Sleeps 0, 1, 2 and 0 give ≥2 in 1, exactly 1 in 1 and none
    // in 2. The POST line appears here, with two sleepless transitions, but not in the single
    // three-sleep case above.
    std::vector<Transition> transitions = {transition("shutdown_poweroff", 0), transition("unexpected_power_loss", 1),
                                           transition("unknown", 2), transition("Warm_Reboot", 0)};
    EXPECT_EQ(reproduction_pattern({}, transitions),
              "4 corruption snapshot(s) recorded.\n"
              "- Boot kind: warm reboot 0, shutdown/poweroff 1, unexpected power loss 1, unknown 1.\n"
              "- Sleep cycles on the previous boot: ≥2 in 1, exactly 1 in 1, none in 2.\n"
              "- POST with no sleep this boot matches the forum report that firmware can write MR11 during POST, "
              "not only on S3 resume.");
}

TEST(ReproductionPattern, IntermittentBoots) {
    const std::string head =
        "1 corruption snapshot(s) recorded.\n"
        "- Boot kind: warm reboot 1, shutdown/poweroff 0, unexpected power loss 0, unknown 0.\n"
        "- Sleep cycles on the previous boot: ≥2 in 1, exactly 1 in 0, none in 0.";
    auto intermittent = [](int n) {
        return "\n- Intermittent: " + std::to_string(n) +
               " boot(s) had ≥2 suspends and did not show SPD identity corruption (same sequence is not a "
               "guaranteed trigger).";
    };
    struct Case {
        const char* label;
        std::vector<Ev> events;
        std::string tail;
    };
    // Per these cases, a boot counts as intermittent when it has at least two suspend/hibernate
    // events and no alert, unless the boot right after it is corrupt. Hibernate counts as a sleep,
    // and a boot with one suspend never counts.
    const std::vector<Case> cases = {
        {"clean boot followed by a corrupt boot",
         {Ev("boot", "A"), Ev("suspend-pre", "A"), Ev("suspend-pre", "A"), Ev("boot", "B").alert()},
         ""},
        {"clean boot last",
         {Ev("boot", "B").alert(), Ev("boot", "A"), Ev("suspend-pre", "A"), Ev("hibernate-pre", "A")},
         intermittent(1)},
        {"clean boot followed by a clean boot",
         {Ev("boot", "A"), Ev("suspend-pre", "A"), Ev("suspend-pre", "A"), Ev("boot", "C"), Ev("boot", "B").alert()},
         intermittent(1)},
        {"one suspend never counts",
         {Ev("boot", "A"), Ev("suspend-pre", "A"), Ev("boot", "C"), Ev("boot", "B").alert()},
         ""},
    };
    // Every case passes the same warm reboot with two sleeps, so the head stays fixed and only the
    // tail varies; the label names the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(reproduction_pattern(group_by_boot(timeline(c.events)), {transition("warm_reboot", 2)}),
                  head + c.tail)
            << c.label;
}

}  // namespace
}  // namespace memwarden
