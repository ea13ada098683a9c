/*
 * Summarises how SPD identity corruption reproduces across boots. Each boot group is first reduced
 * to its sleep count and whether it holds an alert. With no transitions, the text only counts
 * clean boots that slept. Otherwise it tallies the transitions by boot kind and by sleeps on the
 * previous boot, then adds a count of clean boots with several sleeps.
 */
#include <fmt/format.h>

#include "analysis/analysis.hpp"

namespace memwarden {
namespace {

struct GroupCounts {
    std::uint64_t sleeps = 0;
    bool has_alert = false;
};

GroupCounts count_group(const BootGroup& group) {
    GroupCounts counts;
    for (const EventPtr& event : group.events) {
        if (is_sleep_event(event->event)) ++counts.sleeps;
        if (is_alert(*event)) counts.has_alert = true;
    }
    return counts;
}

}  // namespace

std::string reproduction_pattern(const std::vector<BootGroup>& boots, const std::vector<Transition>& transitions) {
    std::vector<GroupCounts> counts;
    counts.reserve(boots.size());
    for (const BootGroup& group : boots) counts.push_back(count_group(group));

    if (transitions.empty()) {
        std::uint64_t clean_with_sleep = 0;
        // A boot counts here when it had at least one suspend-pre or hibernate-pre event and no
        // alert.
        for (const GroupCounts& group : counts) clean_with_sleep += (group.sleeps > 0 && !group.has_alert) ? 1 : 0;
        std::string text =
            "No corruption events recorded yet. Leave the monitor enabled through sleep and the next reboot.";
        if (clean_with_sleep > 0)
            text += fmt::format(" {} boot(s) had sleep cycles without an SPD identity alert.", clean_with_sleep);
        return text;
    }

    std::uint64_t warm = 0, poweroff = 0, power_loss = 0, unknown = 0;
    std::uint64_t many_sleeps = 0, one_sleep = 0, no_sleep = 0;
    for (const Transition& transition : transitions) {
        const std::string& kind = transition.boot_kind;
        // A boot kind outside these four names lands in no tally, so the four can sum to less than
        // the transition total.
        warm += kind == "warm_reboot" ? 1 : 0;
        poweroff += kind == "shutdown_poweroff" ? 1 : 0;
        power_loss += kind == "unexpected_power_loss" ? 1 : 0;
        unknown += kind == "unknown" ? 1 : 0;
        // sleeps_before splits three ways: 0 counts as none, 1 as exactly one, and 3 as two or
        // more.
        if (transition.sleeps_before >= 2)
            ++many_sleeps;
        else if (transition.sleeps_before == 1)
            ++one_sleep;
        else
            ++no_sleep;
    }

    std::string text = fmt::format("{} corruption snapshot(s) recorded.", transitions.size());
    text += fmt::format("\n- Boot kind: warm reboot {}, shutdown/poweroff {}, unexpected power loss {}, unknown {}.",
                        warm, poweroff, power_loss, unknown);
    text += fmt::format("\n- Sleep cycles on the previous boot: ≥2 in {}, exactly 1 in {}, none in {}.", many_sleeps,
                        one_sleep, no_sleep);
    if (no_sleep > 0)
        text +=
            "\n- POST with no sleep this boot matches the forum report that firmware can write MR11 during POST, "
            "not only on S3 resume.";

    // A clean boot with several sleeps counts as intermittent unless the boot
    // listed after it showed the corruption.
    std::uint64_t intermittent = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i].has_alert || counts[i].sleeps < 2) continue;
        // The last boot counts whenever it qualifies, since no later boot exists. For example, {no
        // alert, 2 sleeps} followed by {alert} gives 0, while a final {no alert, 3 sleeps} gives
        // 1.
        if (i + 1 == counts.size() || !counts[i + 1].has_alert) ++intermittent;
    }
    if (intermittent > 0)
        text += fmt::format(
            "\n- Intermittent: {} boot(s) had ≥2 suspends and did not show SPD identity corruption (same sequence "
            "is not a guaranteed trigger).",
            intermittent);
    return text;
}

}  // namespace memwarden
