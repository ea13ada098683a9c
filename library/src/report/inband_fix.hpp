#pragma once
// The line about an in-band MR11 clear of the current boot, shared by the
// Status text, the Analyze report and the current-state bullets.
#include <string>
#include <vector>

#include "records/schema.hpp"

namespace memwarden {

// Zero or one line, beginning with "- ". The current boot is the boot id of
// the last "boot" event (of the last event when there is none); its last
// "recover" capture decides. Without one, a healthy state may report an
// identity restored by an earlier clear and a warm reboot.
std::vector<std::string> inband_fix_lines(const EventList& events, const std::string& spd_now);

}  // namespace memwarden
