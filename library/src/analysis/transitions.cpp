#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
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

// What the backward scans of one alert would find, kept up to date by one
// forward pass over the events before it: without boot ids or "boot" events
// every scan would run to the start of the timeline, once per alert.
class LookBack {
public:
    // Takes in the event at `index`, the one after the last passed; `alert`
    // is its is_alert.
    void pass(const EventList& events, std::size_t index, bool alert) {
        const TimelineEvent& event = *events[index];
        if (index == 0 || event.boot_id != events[index - 1]->boot_id) run_start_ = index;
        if (!alert) healthy_ = index;
        if (is_sleep_event(event.event)) sleep_ = index;
        if (event.event != "boot") return;
        if (alert) alert_boot_ = index;
        if (boot_ && events[*boot_]->boot_id != event.boot_id) boot_of_other_id_ = boot_;
        boot_ = index;
    }

    // The first event of the walk back from the event at `index` (every
    // event before it passed): the latest "boot" event that is an alert or
    // has another raw boot id, else the start of the list.
    std::size_t walk_start(const EventList& events, std::size_t index) const {
        const std::string& own = events[index]->boot_id;
        const std::optional<std::size_t> other = boot_ && events[*boot_]->boot_id != own ? boot_ : boot_of_other_id_;
        return std::max(other.value_or(0), alert_boot_.value_or(0));
    }

    // The nearest event before `index` with another raw boot id.
    const TimelineEvent* previous_boot(const EventList& events, std::size_t index) const {
        if (index == 0) return nullptr;
        if (events[index - 1]->boot_id != events[index]->boot_id) return events[index - 1].get();
        return run_start_ > 0 ? events[run_start_ - 1].get() : nullptr;
    }

    // The latest passed event from `first` on that is not an alert, and the
    // latest that is a sleep.
    std::optional<std::size_t> healthy_from(std::size_t first) const { return at_or_after(healthy_, first); }
    std::optional<std::size_t> sleep_from(std::size_t first) const { return at_or_after(sleep_, first); }

private:
    static std::optional<std::size_t> at_or_after(std::optional<std::size_t> found, std::size_t first) {
        return found && *found >= first ? found : std::nullopt;
    }

    std::size_t run_start_ = 0;  // where the run of equal raw ids that ends the passed events starts
    std::optional<std::size_t> healthy_;
    std::optional<std::size_t> sleep_;
    std::optional<std::size_t> alert_boot_;        // the latest "boot" event that is an alert
    std::optional<std::size_t> boot_;              // the latest "boot" event
    std::optional<std::size_t> boot_of_other_id_;  // the latest "boot" event whose id differs from boot_'s
};

// The walk back from the event before `index` reaches up to and including the
// "boot" event that started the boot before, or the start of the list; the
// sequence runs from there to the alert.
Transition walk_back(const std::shared_ptr<const EventList>& shared, std::size_t index, const LookBack& look) {
    const EventList& events = *shared;
    Transition transition;
    const std::size_t first = look.walk_start(events, index);
    if (auto healthy = look.healthy_from(first)) transition.healthy_before = events[*healthy];
    if (auto sleep = look.sleep_from(first)) transition.mem_sleep = sleep_mode_of(*events[*sleep]);
    transition.sequence = EventRun(shared, first, index + 1);
    return transition;
}

using SleepCounts = std::unordered_map<std::string_view, std::uint64_t>;

// The transition the alert at `index` opens.
Transition open_transition(const std::shared_ptr<const EventList>& shared, std::size_t index, const LookBack& look,
                           const SleepCounts& sleeps_by_boot) {
    const EventList& events = *shared;
    const EventPtr& alert = events[index];
    Transition transition = walk_back(shared, index, look);
    const TimelineEvent* previous = look.previous_boot(events, index);
    // Events without a boot id are grouped under "unknown", so an empty
    // previous id matches no group.
    if (previous != nullptr && !previous->boot_id.empty()) {
        auto it = sleeps_by_boot.find(previous->boot_id);
        if (it != sleeps_by_boot.end()) transition.sleeps_before = it->second;
    }
    transition.boot_kind = derive_boot_kind(*alert, previous);
    transition.stuck_hubs = stuck_hub_names(alert->hub());
    for (const DimmRecord& dimm : alert->dimms()) {
        if (!ghost_signs(dimm).empty()) transition.anomalous_dimms.push_back(dimm);
    }
    transition.alert_event = alert;
    return transition;
}

}  // namespace

std::vector<Transition> find_transitions(const EventList& events) {
    return find_transitions(events, group_by_boot(events));
}

std::vector<Transition> find_transitions(const EventList& events, const std::vector<BootGroup>& boots) {
    // Room for every alert that may open a transition, made at once: a
    // timeline of alerts alone would otherwise move its transitions over
    // again at each growth.
    std::vector<char> alerts(events.size());
    std::size_t openers = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        alerts[i] = is_alert(*events[i]) ? 1 : 0;
        openers += alerts[i] != 0 && events[i]->event != "recover" ? 1 : 0;
    }
    std::vector<Transition> transitions;
    if (openers == 0) return transitions;
    transitions.reserve(openers);

    // Sleep counts by group key; the groups serve only this count. Made only
    // when some alert may open a transition: a timeline of a great many boots
    // and no alert would build it for nothing.
    SleepCounts sleeps_by_boot;
    for (const BootGroup& group : boots) {
        std::uint64_t sleeps = 0;
        for (const EventPtr& event : group.events) sleeps += is_sleep_event(event->event) ? 1 : 0;
        sleeps_by_boot.emplace(group.boot_id, sleeps);
    }

    std::shared_ptr<const EventList> shared;       // made at the first alert
    const std::string* previous_opener = nullptr;  // the boot id of the last opener, when it had one
    LookBack look;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TimelineEvent& event = *events[i];
        const bool alert = alerts[i] != 0;
        // A "recover" alert opens nothing and keeps the opener; an alert
        // without a boot id always opens and resets the comparison.
        const bool opens = alert && event.event != "recover" &&
                           (event.boot_id.empty() || previous_opener == nullptr || *previous_opener != event.boot_id);
        if (opens) {
            previous_opener = event.boot_id.empty() ? nullptr : &event.boot_id;
            if (!shared) shared = std::make_shared<const EventList>(events);
            transitions.push_back(open_transition(shared, i, look, sleeps_by_boot));
        }
        look.pass(events, i, alert);
    }
    return transitions;
}

}  // namespace memwarden
