/*
 * Answers, from a timeline list, which in-band clear attempt belongs to the current boot. The
 * current boot is the boot id of the last "boot" event, found by scanning backward. An empty id
 * widens the search to every boot, and so does a missing "boot" event, except in
 * reported_boot_recover, which then takes the boot of the last event. The three public readers
 * share these helpers and differ only in which attempt they keep.
 */
#include "analysis/this_boot.hpp"

#include "analysis/spd_state.hpp"

namespace memwarden {
namespace {

std::optional<std::size_t> last_boot_index(const EventList& events) {
    // Counting down from the size lets an empty list run no iteration and ends after index 0; null
    // entries are skipped.
    for (std::size_t i = events.size(); i-- > 0;)
        if (events[i] && events[i]->event == "boot") return i;
    return std::nullopt;
}

// An empty boot id matches every event, which is how the callers fall back to the whole timeline.
bool in_boot(const TimelineEvent& event, const std::string& boot) {
    return boot.empty() || event.boot_id == boot;
}

// The last "recover" event of `boot` (any boot when it is empty).
EventPtr last_recover_of(const EventList& events, const std::string& boot) {
    for (std::size_t i = events.size(); i-- > 0;)
        if (events[i] && events[i]->event == "recover" && in_boot(*events[i], boot)) return events[i];
    return nullptr;
}

}  // namespace

EventPtr current_boot_recover(const EventList& events) {
    const auto boot = last_boot_index(events);
    return last_recover_of(events, boot ? events[*boot]->boot_id : std::string());
}

bool fix_applied_this_boot(const EventList& events) {
    const auto boot = last_boot_index(events);
    const std::string current = boot ? events[*boot]->boot_id : std::string();
    // Scans forward over every attempt of the boot: one successful clear is enough, even when
    // later attempts failed.
    for (const EventPtr& event : events)
        if (event && event->event == "recover" && in_boot(*event, current) && recover_ok(*event)) return true;
    return false;
}

ReportedBootRecover reported_boot_recover(const EventList& events) {
    ReportedBootRecover found;
    if (events.empty()) return found;
    found.last_boot = last_boot_index(events);
    // With no "boot" event the boot of the last event is used; the empty check above keeps back()
    // valid here.
    const std::string& boot = found.last_boot ? events[*found.last_boot]->boot_id : events.back()->boot_id;
    found.recover = last_recover_of(events, boot);
    return found;
}

}  // namespace memwarden
