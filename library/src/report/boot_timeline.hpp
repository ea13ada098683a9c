#pragma once
// The per-boot Markdown table and the list of in-band fix captures, shared by
// the Analyze report and the ticket.
#include <string>
#include <vector>

#include "analysis/analysis.hpp"

namespace memwarden {

// One row per boot, or "_No events recorded yet._"; no final line feed.
std::string boot_timeline_table(const std::vector<BootGroup>& boots);

// The events named exactly "recover", in timeline order.
EventList recover_events(const EventList& events);

}  // namespace memwarden
