#pragma once
// The three values that open a ticket: its title, the summary paragraph and
// the expected-against-actual memory size and module list.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "analysis/this_boot.hpp"

namespace memwarden {

// The summary paragraphs: no alert; corrupted after a clear this boot;
// corrupted; healthy after corruption; healthy after a clear and reboot.
inline constexpr std::array<const char*, 5> SUMMARY_TEXTS{
    "Monitor is installed. No SPD identity corruption has been recorded yet. Use the system normally "
    "(sleep/wake, then reboot) and re-run `memwarden report`.",
    "SPD identity is **currently corrupted**: firmware is still publishing placeholder DIMM fields. An in-band "
    "MR11 clear was applied this boot; a **warm reboot** is required before firmware re-reads SPD. Sleep/wake is "
    "not enough.",
    "SPD identity is **currently corrupted**: firmware is publishing placeholder DIMM fields (Unknown/missing part "
    "and/or 8-bit width). Linux MemTotal is whatever firmware advertised, not a separate Linux bug. Warm reboot "
    "does not clear SPD5118 MR11 standby state; AC power loss does. Optional in-band fix: `memwarden fix` then "
    "reboot.",
    "SPD identity looks **healthy now**, but earlier captures recorded corruption. See the last corrupt DIMM "
    "snapshot below. Restore is AC power loss or `memwarden fix` + reboot.",
    "SPD identity looks **healthy now** after an in-band MR11 clear and warm reboot. See the last corrupt DIMM "
    "snapshot below.",
};

// The module lists a ticket compares: the healthy baseline (or the last
// healthy capture), the latest capture and the last alert.
struct TicketDimms {
    std::vector<DimmRecord> healthy;
    std::vector<DimmRecord> current;
    std::vector<DimmRecord> alert;
};

TicketDimms ticket_dimms(const Analysis& analysis);

// Board, BIOS and what happened, on one line.
std::string report_title(const Analysis& analysis);

// One of SUMMARY_TEXTS.
std::string ticket_summary(const EventList& events, const Analysis& analysis);

// Slot map, expected and actual firmware MemTotal with module bullets, and
// the impact line. `live_kb` is the running system's MemTotal, 0 when unknown.
std::string expected_actual(const Analysis& analysis, const TicketDimms& dimms, std::int64_t live_kb);

}  // namespace memwarden
