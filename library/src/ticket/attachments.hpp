#pragma once
// What evidence exists and how to reproduce the fault, for a ticket.
#include <array>
#include <string>

#include "analysis/analysis.hpp"

namespace memwarden {

// The capture files reported one by one, in this order.
inline constexpr std::array<const char*, 9> ATTACHMENT_FILES{
    "hub.json",          "dmidecode-memory.txt", "dimm-summary.txt", "e820.txt",    "e820-system-ram.txt",
    "dmesg-spd5118.txt", "dmesg-filtered.txt",   "dmi-sysfs.txt",    "system.json",
};

// The capture-log pointer (with a note when the load left earlier timeline
// records out) and which capture files the last alert's (or the latest
// event's) capture folder holds. Lines joined by line feeds.
std::string ticket_attachments(const Analysis& analysis);

// The reproduction pattern followed by the suggested test loop.
std::string repro_steps(const Analysis& analysis);

}  // namespace memwarden
