#pragma once
// The three readers that ask whether an in-band MR11 clear was applied in the
// current boot. They differ on purpose, each keeping what its readers have
// always seen: Fix goes by the last attempt of the boot (a failed retry means a
// hub may be stuck again, so Fix is offered); the ticket asks whether any
// attempt of the boot took (one success is what makes the warm reboot due); the
// reports describe the last attempt and, with no "boot" event at all, take the
// boot of the last event, since they narrate the timeline rather than gate an
// action.
#include <cstddef>
#include <optional>

#include "records/schema.hpp"

namespace memwarden {

// Fix button: the last "recover" capture of the boot of the last "boot" event,
// or of the whole timeline when there is no "boot" event or it has no boot id;
// null when there is none.
EventPtr current_boot_recover(const EventList& events);

// Ticket summary: whether any "recover" capture of the boot of the last "boot"
// event (of any boot when there is none, or its boot id is empty) succeeded.
bool fix_applied_this_boot(const EventList& events);

// Reports' in-band fix lines: the boot of the last "boot" event, else of the
// last event; its last "recover" capture (of any boot when that boot id is
// empty).
struct ReportedBootRecover {
    std::optional<std::size_t> last_boot;  // position of the last "boot" event
    EventPtr recover;                      // null when there is none
};
ReportedBootRecover reported_boot_recover(const EventList& events);

}  // namespace memwarden
