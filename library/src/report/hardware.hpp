#pragma once
// The ticket's hardware table, and the system facts one capture recorded.
#include <optional>
#include <string>

#include "system/config.hpp"
#include "report/live_facts.hpp"
#include "records/schema.hpp"

namespace memwarden {

// What the hardware table is made from. Every member is borrowed: the inputs
// are built in the call's own expression.
struct HardwareInputs {
    const Config& config;
    const TextMap& dmi;                 // the analysis' DMI map
    const std::string& cpu_model;       // the live processor model, as the caller read it
    const std::string& os_name;         // the live OS name, as the caller read it
    const std::string& kernel_release;  // the live kernel release, as the caller read it
    const Baseline& baseline;
    const Json& snapshot;   // the live system snapshot
    const LiveFacts& live;  // the EFI test and the sleep mode behind the fallbacks
};

// The 21 rows (vendor to sleep policy) through details_table.
std::string hardware_table(const HardwareInputs& in);

// Exactly the keys "ts", "event", "bios", "bios_date", "board", "os", "kernel".
TextMap captured_system_summary(const TimelineEvent& event);

// locator, size, manufacturer and part, the present non-empty ones each cut
// as quote_capture_value cuts it and joined by blanks; nothing when none is
// left.
std::optional<std::string> healthy_dimm_summary(const DimmRecord& record);

}  // namespace memwarden
