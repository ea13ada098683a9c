/*
 * Assembles one Analysis from a timeline. Boots are grouped first because find_transitions and
 * reproduction_pattern both read those groups. The DMI, the last alert capture, the last non-alert
 * capture, the newest capture, the stored baseline and the SPD state are then filled in, along
 * with the suspend and alert counts. The two-argument form reads live DMI and passes it on.
 */
#include <utility>

#include "analysis/analysis.hpp"
#include "analysis/spd_state.hpp"
#include "system/system_facts.hpp"

namespace memwarden {
namespace {

// The last event of the list for which `wanted` holds; null when none.
template <class Predicate>
EventPtr last_where(const EventList& events, Predicate wanted) {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (wanted(**it)) return *it;
    }
    return nullptr;
}

}  // namespace

// Live DMI wins whenever it holds any entry. Otherwise the newest capture with non-empty DMI
// supplies it, and an empty map results when no capture has any.
TextMap effective_dmi(const EventList& events, const TextMap& live_dmi) {
    if (!live_dmi.empty()) return live_dmi;
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (!(*it)->dmi().empty()) return (*it)->dmi();
    }
    return {};
}

Analysis build_analysis(const EventList& events, const std::string& state_dir, const TextMap& live_dmi) {
    Analysis analysis;
    analysis.boots = group_by_boot(events);
    analysis.transitions = find_transitions(events, analysis.boots);
    analysis.dmi = effective_dmi(events, live_dmi);
    analysis.last_alert = last_where(events, [](const TimelineEvent& event) { return is_alert(event); });
    analysis.last_healthy = last_where(events, [](const TimelineEvent& event) { return !is_alert(event); });
    analysis.latest = events.empty() ? nullptr : events.back();
    analysis.baseline = read_baseline(state_dir);
    analysis.spd_now = current_spd_state(events, state_dir);
    for (const BootGroup& group : analysis.boots) {
        // Suspends are counted over the grouped events, and alerts over the flat list, so each
        // capture counts once in either total.
        for (const EventPtr& event : group.events) analysis.recorded_suspends += is_sleep_event(event->event) ? 1 : 0;
    }
    for (const EventPtr& event : events) analysis.alert_count += is_alert(*event) ? 1 : 0;
    analysis.pattern = reproduction_pattern(analysis.boots, analysis.transitions);
    analysis.state_dir = state_dir;
    return analysis;
}

Analysis build_analysis(const EventList& events, const std::string& state_dir) {
    return build_analysis(events, state_dir, read_dmi_id());
}

}  // namespace memwarden
