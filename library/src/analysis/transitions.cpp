#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "analysis/analysis.hpp"
#include "util/json_members.hpp"
#include "records/dimm.hpp"
#include "util/text_map.hpp"

namespace memwarden {
namespace {

// Names of the stuck hubs of an alert capture: "sysfs", else "addr_hex".
std::vector<std::string> stuck_hub_names(const Json& hub) {
    std::vector<std::string> names;
    for (const Json& item : json_array(hub, "stuck")) {
        if (!item.is_object() || item.empty()) continue;
        const std::string* name = json_text(item, "sysfs");
        if (name == nullptr) name = json_text(item, "addr_hex");
        if (name != nullptr && !name->empty()) names.push_back(*name);
    }
    return names;
}

std::string sleep_mode_of(const TimelineEvent& event) {
    return value_or(event.meta(), "mem_sleep", event.mem_sleep);
}

// The walk back from the event before `index`: up to and including the "boot"
// event that started the boot before, or to the start of the list. The
// sequence runs from there to the alert.
Transition walk_back(const std::shared_ptr<const EventList>& shared, std::size_t index) {
    const EventList& events = *shared;
    const TimelineEvent& alert = *events[index];
    Transition transition;
    std::size_t first = index;
    while (first > 0) {
        const EventPtr& step = events[--first];
        const bool step_is_alert = is_alert(*step);
        if (!transition.healthy_before && !step_is_alert) transition.healthy_before = step;
        if (step->event == "boot" && (step->boot_id != alert.boot_id || step_is_alert)) break;
    }
    for (std::size_t i = index; i-- > first;) {
        if (is_sleep_event(events[i]->event)) {
            transition.mem_sleep = sleep_mode_of(*events[i]);
            break;
        }
    }
    transition.sequence = EventRun(shared, first, index + 1);
    return transition;
}

// The boot id of the nearest earlier event from another boot (raw ids).
std::optional<std::string> previous_boot_id(const EventList& events, std::size_t index) {
    const std::string& own = events[index]->boot_id;
    for (std::size_t i = index; i-- > 0;) {
        if (events[i]->boot_id != own) return events[i]->boot_id;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Transition> find_transitions(const EventList& events) {
    return find_transitions(events, group_by_boot(events));
}

std::vector<Transition> find_transitions(const EventList& events, const std::vector<BootGroup>& boots) {
    // Sleep counts by group key; the groups serve only this count.
    std::map<std::string, std::uint64_t> sleeps_by_boot;
    for (const BootGroup& group : boots) {
        std::uint64_t sleeps = 0;
        for (const EventPtr& event : group.events) sleeps += is_sleep_event(event->event) ? 1 : 0;
        sleeps_by_boot.emplace(group.boot_id, sleeps);
    }

    std::shared_ptr<const EventList> shared;  // made at the first alert
    std::vector<Transition> transitions;
    std::optional<std::string> previous_opener;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const EventPtr& alert = events[i];
        if (!is_alert(*alert) || alert->event == "recover") continue;
        if (!alert->boot_id.empty() && previous_opener && *previous_opener == alert->boot_id) continue;
        previous_opener = alert->boot_id.empty() ? std::nullopt : std::optional<std::string>(alert->boot_id);

        if (!shared) shared = std::make_shared<const EventList>(events);
        Transition transition = walk_back(shared, i);
        // Events without a boot id are grouped under "unknown", so an empty
        // previous id matches no group.
        if (auto previous = previous_boot_id(events, i); previous && !previous->empty()) {
            auto it = sleeps_by_boot.find(*previous);
            if (it != sleeps_by_boot.end()) transition.sleeps_before = it->second;
        }
        transition.boot_kind = derive_boot_kind(events, i);
        transition.stuck_hubs = stuck_hub_names(alert->hub());
        for (const DimmRecord& dimm : alert->dimms()) {
            if (!ghost_signs(dimm).empty()) transition.anomalous_dimms.push_back(dimm);
        }
        transition.alert_event = alert;
        transitions.push_back(std::move(transition));
    }
    return transitions;
}

}  // namespace memwarden
