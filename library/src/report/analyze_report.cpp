/*
 * Builds the Analyze view as one Markdown string from the shared event list, the finished Analysis
 * and the live facts. Sections come in a fixed order: the SPD state, the system table, the history
 * counts with notes on what the load left out, the in-band fix lines, the reproduction pattern,
 * the boot table, a capped list of corruption transitions, and the hub evidence. Helpers from the
 * other report files each return a section body, and this function joins them with headings and
 * blank lines. The hub evidence has its underscore emphasis stripped before it is appended.
 */
#include "report/analyze_report.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "report/load_cuts.hpp"
#include "report/boot_timeline.hpp"
#include "report/transitions_section.hpp"
#include "report/details_table.hpp"
#include "report/hub_evidence.hpp"
#include "report/inband_fix.hpp"
#include "util/quote.hpp"
#include "report/system_rows.hpp"
#include "util/text.hpp"
#include "util/text_map.hpp"

namespace memwarden {
namespace {

// Built on the first call and reused after that; a function-local static is constructed only once,
// even when several threads call at the same time.
const RE2& emphasis_pattern() {
    static const RE2 pattern(EMPHASIS_PATTERN);
    return pattern;
}

// The locators of the transition's anomalous modules, joined by commas. A module without a locator
// shows as "?", and an empty list gives a lone "?".
std::string transition_dimms(const Transition& transition) {
    if (transition.anomalous_dimms.empty()) return "?";
    std::vector<std::string> locators;
    for (const DimmRecord& dimm : transition.anomalous_dimms) locators.push_back(quoted_or(dimm, "locator", "?"));
    return join(locators, ",");
}

}  // namespace

// GlobalReplace swaps each non-overlapping match for group 1, so "a _b_ c" becomes "a b c". A lone
// underscore, or a pair split by a line feed, is left as it stands.
std::string remove_emphasis(std::string_view text) {
    std::string out(text);
    RE2::GlobalReplace(&out, emphasis_pattern(), "\\1");
    return out;
}

std::string analyze_report(const EventList& events, const Analysis& analysis, const LiveFacts& live) {
    std::string out = fmt::format("SPD now: {}\n\n## System\n\n", analysis.spd_now);

    // Captured system facts go to system_rows only when the latest event holds a non-empty system
    // object; otherwise it gets null.
    const Json* captured = nullptr;
    if (analysis.latest && analysis.latest->system().is_object() && !analysis.latest->system().empty())
        captured = &analysis.latest->system();
    out += details_table(system_rows(analysis.dmi, live.cpu_model, live.kernel_release, captured, live));
    out += "\n";

    out += "\n## History\n\n";
    out += details_table({
        {"Events", std::to_string(events.size())},
        {"Alerts", std::to_string(analysis.alert_count)},
        {"Boots", std::to_string(analysis.boots.size())},
        {"Recorded suspends", std::to_string(analysis.recorded_suspends)},
        {"Kernel suspends this boot", fmt::format("{} (from /sys/power/suspend_stats/success)", live.suspend_success)},
        {"Recorded by this package", fmt::format("{} suspend-pre/hibernate-pre event(s)", analysis.recorded_suspends)},
        {"In-band fix events", std::to_string(recover_events(events).size())},
    });
    out += "\n";
    // The counts above cover only what the load read: say so, or a cut
    // timeline reads as a short one.
    for (const LoadCutNote& note : load_cut_notes(analysis.cuts))
        out += fmt::format("\n_{} left out: {} are read._\n", left_out_words(note), read_words(note));

    if (const auto fix_lines = inband_fix_lines(events, analysis.spd_now); !fix_lines.empty()) {
        out += "\n## In-band fix\n\n";
        for (const std::string& line : fix_lines) out += line + "\n";
    }

    // The zero-suspend note explains why an empty sleep history is not a fault of the sleep units.
    if (analysis.recorded_suspends == 0)
        out +=
            "\nNo sleep captures in this log yet. Pre/post-sleep units are oneshot, so inactive between sleeps is "
            "normal.\n";

    out += fmt::format("\n## Reproduction pattern\n\n{}\n", analysis.pattern);
    out += fmt::format("\n## Boots\n\n{}\n", boot_timeline_table(analysis.boots));

    if (analysis.transitions.empty()) {
        out += "\nNo corruption transitions yet.\n";
    } else {
        out += "\n## Corruption events\n\n";
        // Only the first TRANSITIONS_DESCRIBED transitions are listed. If the limit were 10 and
        // there were 12 transitions, items 1 to 10 would print and the note would count 2 more.
        const std::size_t listed = std::min(analysis.transitions.size(), TRANSITIONS_DESCRIBED);
        for (std::size_t i = 0; i < listed; ++i) {
            const Transition& transition = analysis.transitions[i];
            // A transition without an alert event prints from a default TimelineEvent, so its ts,
            // event and flags come out empty instead of dereferencing null.
            static const TimelineEvent no_event;
            const TimelineEvent& alert = transition.alert_event ? *transition.alert_event : no_event;
            out += fmt::format("  {}. {} {} boot={} sleeps_before={} dimms={} flags={}\n", i + 1,
                               quote_capture_value(alert.ts), quote_capture_value(alert.event),
                               quote_capture_value(transition.boot_kind), transition.sleeps_before,
                               transition_dimms(transition), quote_capture_value(alert.flags));
        }
        if (listed < analysis.transitions.size())
            out += fmt::format("\n_{} later corruption event(s) not listed: the first {} are._\n",
                               analysis.transitions.size() - listed, listed);
    }

    // Hub evidence is written with underscore emphasis, and that emphasis is removed here before
    // the text goes into this view.
    out += "\n## SPD5118 hub\n\n";
    out += remove_emphasis(hub_evidence(events, analysis.transitions));
    out += "\n";
    out += "\nFor a ticket: memwarden report\n";
    return out;
}

}  // namespace memwarden
