#pragma once
// The per-boot Markdown table and the list of in-band fix captures, shared by
// the Analyze report and the ticket.
#include <cstddef>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"

namespace memwarden {

// Boots a table lists at most: a year of a machine that sleeps and boots
// every day is a few hundred, and a timeline of hundreds of thousands of
// boots would make a table no window can show or reader can use.
inline constexpr std::size_t BOOT_ROWS_SHOWN = 5000;

// One row per boot, or "_No events recorded yet._"; no final line feed. Past
// BOOT_ROWS_SHOWN boots, only the last ones are listed, after a row saying
// how many earlier ones were left out.
std::string boot_timeline_table(const std::vector<BootGroup>& boots);

// The events named exactly "recover", in timeline order.
EventList recover_events(const EventList& events);

}  // namespace memwarden
