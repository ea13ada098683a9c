/*
 * Renders the transitions section as Markdown lines joined by line feeds. transitions_section
 * walks at most TRANSITIONS_DESCRIBED transitions. For each it writes a heading, bullets from the
 * last healthy event and the alert event, the per-locator lines of identity_changes, and an event
 * table of sequence_row lines. Two bounds keep degenerate timelines small: only the first
 * kTransitionsWithSequence transitions get a table, and each table keeps only its last
 * kSequenceEventsShown events. Captured text goes through quote_capture_value or the quoted_*
 * helpers before it is written.
 */
#include "report/transitions_section.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "analysis/format.hpp"
#include "util/text_map.hpp"
#include "records/dimm.hpp"
#include "util/quote.hpp"
#include "util/text.hpp"
#include "util/text_slices.hpp"

namespace memwarden {
namespace {

// Bounds for a degenerate timeline (no boot events, so every alert walks back
// to its start): a real year of use stays far below both, while without them
// the section grows with the square of the timeline.
constexpr std::size_t kSequenceEventsShown = 100;
// Example: the transition at index 200 (the 201st) gets a one-line notice instead of a table. A
// sequence of 250 events shows a "150 earlier event(s)" row and then its last 100.
constexpr std::size_t kTransitionsWithSequence = 200;

constexpr const char* kPowerLossStart =
    "unexpected_power_loss (no reboot/poweroff capture; crash, reset, or power interruption — not a full AC-cord "
    "pull if 5VSB/DIMM RGB stayed up)";

// Locator (as stored, "?" when missing) to the last record holding it. Views
// into the records, which outlive the map: each transition would otherwise
// copy every module of two captures, however long their values are.
std::map<std::string_view, const DimmRecord*> by_locator(const std::vector<DimmRecord>& dimms) {
    // Records without "locator" share the key "?". On duplicate keys the later record overwrites
    // the earlier one, so only one module per locator is compared. The views point into `dimms`,
    // which must outlive the map.
    std::map<std::string_view, const DimmRecord*> map;
    for (const DimmRecord& dimm : dimms) {
        const auto it = dimm.find("locator");
        map[it == dimm.end() ? std::string_view("?") : std::string_view(it->second)] = &dimm;
    }
    return map;
}

// dimm_identity(a) == dimm_identity(b), read in place: a transition compares
// two captures' modules, and copying their values for each transition would
// repeat every long value as often as there are transitions.
bool same_identity(const DimmRecord& a, const DimmRecord& b) {
    // Values are compared after trim_view, and a missing key reads as an empty view. So an absent
    // field equals one that is empty or all white space.
    static constexpr std::array<const char*, 7> kKeys = {
        "locator", "size", "total_width", "data_width", "manufacturer", "part", "serial",
    };
    const auto field = [](const DimmRecord& record, const char* key) {
        const auto it = record.find(key);
        return it == record.end() ? std::string_view() : trim_view(it->second);
    };
    return std::all_of(kKeys.begin(), kKeys.end(), [&](const char* key) { return field(a, key) == field(b, key); });
}

std::string start_text(const Transition& transition) {
    // An "unknown" start gets its explanation only when the alert event itself is a "boot"
    // capture. Every other kind, and every other unknown, is shown quoted as stored.
    if (transition.boot_kind == "unexpected_power_loss") return kPowerLossStart;
    if (transition.boot_kind == "unknown" && transition.alert_event && transition.alert_event->event == "boot")
        return "unknown (no reboot/poweroff capture)";
    return quote_capture_value(transition.boot_kind);
}

std::vector<std::string> identity_changes(const Transition& transition) {
    // Gives an absent capture an object that outlives both maps, so the views in `before` and
    // `after` stay valid.
    static const std::vector<DimmRecord> none;
    const auto before = by_locator(transition.healthy_before ? transition.healthy_before->dimms() : none);
    const auto after = by_locator(transition.alert_event ? transition.alert_event->dimms() : none);

    // Order: every locator of `before` in sorted order, then the locators found only in `after`.
    // Example: before {A0, B0} and after {B0, C0} give A0 "missing from after", B0 compared, then
    // C0 "missing from before".
    std::vector<std::string_view> keys;
    for (const auto& entry : before) keys.push_back(entry.first);
    for (const auto& entry : after)
        if (!before.count(entry.first)) keys.push_back(entry.first);

    std::vector<std::string> changes;
    for (const std::string_view key : keys) {
        const std::string shown = quote_capture_value(key);
        const auto b = before.find(key);
        const auto a = after.find(key);
        if (b == before.end()) {
            changes.push_back(fmt::format("- {}: missing from before", shown));
        } else if (a == after.end()) {
            changes.push_back(fmt::format("- {}: missing from after", shown));
        } else if (same_identity(*b->second, *a->second)) {
            // An unchanged module shows only the before side's size and part. A changed one shows
            // size, part and total_width for both sides.
            changes.push_back(fmt::format("- {}: unchanged ({} {})", shown, quoted_or(*b->second, "size", "?"),
                                          quoted_nonempty_or(*b->second, "part", "empty")));
        } else {
            changes.push_back(fmt::format("- {}: {} {} {} → {} {} {}", shown, quoted_or(*b->second, "size", "?"),
                                          quoted_nonempty_or(*b->second, "part", "empty"),
                                          quoted_or(*b->second, "total_width", "?"), quoted_or(*a->second, "size", "?"),
                                          quoted_nonempty_or(*a->second, "part", "empty"),
                                          quoted_or(*a->second, "total_width", "?")));
        }
    }
    return changes;
}

std::string stuck_hubs_text(const Transition& transition) {
    return quote_capture_list({transition.stuck_hubs.begin(), transition.stuck_hubs.end()}, ", ");
}

std::string sequence_row(const TimelineEvent& event) {
    const std::string& kind = event.boot_kind;
    // The boot kind is appended to the event name only when it tells something; an empty kind,
    // "unknown" and "same_boot" add nothing.
    const std::string suffix =
        kind.empty() || kind == "unknown" || kind == "same_boot" ? "" : fmt::format(" {}", quote_capture_value(kind));
    return fmt::format("| {} | {}{} | {} | {} | {} |", quote_capture_value(event.ts), quote_capture_value(event.event),
                       suffix, is_alert(event) ? "ALERT" : "ok", value_as_i64(event.memtotal_kb),
                       quote_capture_value(event.flags));
}

}  // namespace

std::string transitions_section(const std::vector<Transition>& transitions) {
    if (transitions.empty())
        return "_No healthy-to-corrupt transition captured yet. Keep the monitor enabled through sleep and a warm "
               "reboot._";

    // A default event stands in for a missing alert, so the corrupt-snapshot bullet is still
    // written, with whatever a default TimelineEvent holds.
    static const TimelineEvent no_event;
    std::vector<std::string> lines;
    const std::size_t described = std::min(transitions.size(), TRANSITIONS_DESCRIBED);
    for (std::size_t i = 0; i < described; ++i) {
        const Transition& transition = transitions[i];
        const TimelineEvent& alert = transition.alert_event ? *transition.alert_event : no_event;
        lines.push_back(fmt::format("### Transition {}", i + 1));
        lines.emplace_back();

        if (const EventPtr& healthy = transition.healthy_before) {
            const std::int64_t kb = value_as_i64(healthy->memtotal_kb);
            lines.push_back(fmt::format("- Last healthy: `{}` event `{}` firmware published {} kB ({})",
                                        quote_capture_value(healthy->ts), quote_capture_value(healthy->event), kb,
                                        size_text(kb)));
        } else {
            // With no healthy capture, fixed "unknown" text and 0 kB keep the bullet's shape.
            lines.push_back(
                fmt::format("- Last healthy: `unknown` event `unknown` firmware published 0 kB ({})", size_text(0)));
        }
        lines.push_back(fmt::format("- Sleep cycles on the previous boot: **{}**", transition.sleeps_before));
        if (!transition.mem_sleep.empty())
            lines.push_back(
                fmt::format("- Sleep mode on last suspend-pre: `{}`", quote_capture_value(transition.mem_sleep)));
        lines.push_back(fmt::format("- How this boot started: **{}**", start_text(transition)));
        if (!transition.stuck_hubs.empty())
            lines.push_back(fmt::format("- Stuck SPD5118 hub(s): `{}` (MR11=0x08)", stuck_hubs_text(transition)));
        const std::int64_t alert_kb = value_as_i64(alert.memtotal_kb);
        lines.push_back(fmt::format("- Corrupt snapshot: `{}` event `{}` firmware published {} kB ({}) flags `{}`",
                                    quote_capture_value(alert.ts), quote_capture_value(alert.event), alert_kb,
                                    size_text(alert_kb), quote_capture_value(alert.flags)));

        const std::vector<std::string> changes = identity_changes(transition);
        if (!changes.empty()) {
            lines.emplace_back("- Identity change:");
            for (const std::string& change : changes) lines.push_back("  " + change);
        }

        lines.emplace_back();
        lines.emplace_back("**Event sequence**");
        lines.emplace_back();
        const EventRun& sequence = transition.sequence;
        // Past the bound, only the sequence's size is given. `continue` skips the table after
        // writing its own blank line, so every transition still ends with one.
        if (i >= kTransitionsWithSequence) {
            lines.push_back(fmt::format("_{} event(s) not listed: sequences are listed for the first {} transitions._",
                                        sequence.size(), kTransitionsWithSequence));
            lines.emplace_back();
            continue;
        }
        lines.emplace_back("| Time | Event | State | MemTotal kB | Flags |");
        lines.emplace_back("|---|---|---|---|---|");
        // Keeps the newest events: with 120 events, left_out is 20 and rows 20 to 119 are written.
        const std::size_t left_out =
            sequence.size() > kSequenceEventsShown ? sequence.size() - kSequenceEventsShown : 0;
        if (left_out > 0) lines.push_back(fmt::format("| … | {} earlier event(s) left out | | | |", left_out));
        for (std::size_t k = left_out; k < sequence.size(); ++k) lines.push_back(sequence_row(*sequence[k]));
        lines.emplace_back();
    }
    // Example: 1,200 transitions give "200 later transition(s)".
    if (described < transitions.size())
        lines.push_back(
            fmt::format("_{} later transition(s) not described: transitions are described for the first {}._",
                        transitions.size() - described, described));
    // trim_end drops the blank line the last transition leaves, so the section ends without white
    // space.
    return trim_end(join(lines, "\n"));
}

}  // namespace memwarden
