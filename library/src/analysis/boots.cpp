#include <string_view>
#include <unordered_map>
#include <utility>

#include "analysis/analysis.hpp"

namespace memwarden {

bool is_sleep_event(const std::string& name) {
    return name == "suspend-pre" || name == "hibernate-pre";
}

std::vector<BootGroup> group_by_boot(const EventList& events) {
    // Groups keep the order in which their boot id first appears, and a boot
    // id that comes back later joins its first group: the map only finds that
    // group, it never orders anything. The groups are counted first, so a
    // timeline of a great many boots never holds a list grown by doubling
    // beside its copy.
    std::unordered_map<std::string_view, std::size_t> index;
    static const std::string kUnknown = "unknown";
    const auto key_of = [](const EventPtr& event) -> const std::string& {
        return event->boot_id.empty() ? kUnknown : event->boot_id;
    };
    // Each event's group is looked up once and noted for the second pass.
    std::vector<std::size_t> group_of(events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        group_of[i] = index.try_emplace(key_of(events[i]), index.size()).first->second;
    std::vector<BootGroup> groups(index.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        BootGroup& group = groups[group_of[i]];
        if (group.events.empty()) group.boot_id = key_of(events[i]);
        group.events.push_back(events[i]);
    }
    return groups;
}

std::string boot_kind_from_last_event(const std::string& event_name) {
    if (event_name.empty()) return "unknown";
    if (event_name == "halt" || event_name == "poweroff" || event_name == "shutdown") return "shutdown_poweroff";
    if (event_name == "reboot" || event_name == "recover") return "warm_reboot";
    return "unexpected_power_loss";
}

std::string derive_boot_kind(const TimelineEvent& event, const TimelineEvent* before) {
    std::string recorded = event.boot_kind;
    if (recorded.empty()) {
        auto it = event.meta().find("boot_kind");
        if (it != event.meta().end()) recorded = it->second;
    }
    if (!recorded.empty() && recorded != "unknown" && recorded != "same_boot") return recorded;
    return before != nullptr ? boot_kind_from_last_event(before->event) : "unknown";
}

std::string derive_boot_kind(const EventList& events, std::size_t index) {
    if (index >= events.size()) return "unknown";
    const TimelineEvent& event = *events[index];
    // The raw ids are compared here: an event without a boot id differs from
    // every event that has one.
    for (std::size_t i = index; i-- > 0;) {
        if (events[i]->boot_id != event.boot_id) return derive_boot_kind(event, events[i].get());
    }
    return derive_boot_kind(event, nullptr);
}

}  // namespace memwarden
