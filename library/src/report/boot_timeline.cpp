/*
 * Renders the boot groups as a Markdown table and picks out the in-band fix captures. Each row
 * counts the group's sleep events and marks the boot corrupted when any of its events is an alert.
 * It also shows the first and last event names and the last event's memtotal_kb. How a boot
 * started comes from its own boot event's boot_kind when that says something specific. Otherwise
 * it is inferred from the last event of the group before it.
 */
#include "report/boot_timeline.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/quote.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

constexpr std::size_t kBootIdShown = 8;

// The first 8 bytes of a boot id, cut back to a character boundary.
std::string short_boot_id(const std::string& id) {
    return id.substr(0, utf8_cut_before(id, kBootIdShown));
}

// How the boot at `index` of the list started, "—" when nothing tells.
std::string start_word(const std::vector<BootGroup>& boots, std::size_t index) {
    const EventList& events = boots[index].events;
    // Only the first event named "boot" in the group is looked at.
    const auto boot = std::find_if(events.begin(), events.end(), [](const EventPtr& e) { return e->event == "boot"; });
    if (boot != events.end()) {
        const std::string& kind = (*boot)->boot_kind;
        // "unknown" and "same_boot" say nothing about how the boot began, so they fall through to
        // inference from the previous group.
        if (!kind.empty() && kind != "unknown" && kind != "same_boot") return quote_capture_value(kind);
    }
    // The first group in the list, or one that follows an empty group, has nothing to infer from.
    if (index == 0 || boots[index - 1].events.empty()) return "—";
    const std::string kind = boot_kind_from_last_event(boots[index - 1].events.back()->event);
    return kind == "unknown" ? "—" : kind;
}

}  // namespace

std::string boot_timeline_table(const std::vector<BootGroup>& boots) {
    if (boots.empty()) return "_No events recorded yet._";
    std::string out =
        "| Boot | Started | Events | Sleeps | SPD | First | Last | Firmware kB |\n"
        "|---|---|---|---|---|---|---|---|";
    // With 5003 boots, left_out is 3: one row announces 3 earlier boots, then rows follow for
    // indices 3 to 5002. start_word still gets the whole list, so the first shown row can infer
    // its start from a boot that was left out.
    const std::size_t left_out = boots.size() > BOOT_ROWS_SHOWN ? boots.size() - BOOT_ROWS_SHOWN : 0;
    if (left_out > 0) out += fmt::format("\n| … | {} earlier boot(s) left out | | | | | | |", left_out);
    for (std::size_t i = left_out; i < boots.size(); ++i) {
        const BootGroup& group = boots[i];
        const EventList& events = group.events;
        const auto sleeps =
            std::count_if(events.begin(), events.end(), [](const EventPtr& e) { return is_sleep_event(e->event); });
        const bool alert = std::any_of(events.begin(), events.end(), [](const EventPtr& e) { return is_alert(*e); });
        const std::string first = events.empty() ? "" : quote_capture_value(events.front()->event);
        const std::string last = events.empty() ? "" : quote_capture_value(events.back()->event);
        // The Firmware kB column is the last event's memtotal_kb as read by value_as_i64, and 0
        // for an empty group.
        const std::int64_t kb = events.empty() ? 0 : value_as_i64(events.back()->memtotal_kb);
        out +=
            fmt::format("\n| `{}…` | {} | {} | {} | {} | `{}` | `{}` | {} |", short_boot_id(group.boot_id),
                        start_word(boots, i), events.size(), sleeps, alert ? "corrupted" : "healthy", first, last, kb);
    }
    return out;
}

EventList recover_events(const EventList& events) {
    EventList found;
    for (const EventPtr& event : events)
        if (event->event == "recover") found.push_back(event);
    return found;
}

}  // namespace memwarden
