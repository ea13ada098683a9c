#pragma once
// The ticket's hardware table, and the system facts one capture recorded.
#include <optional>
#include <string>

#include "system/config.hpp"
#include "report/live_facts.hpp"
#include "records/schema.hpp"

namespace memwarden {

// The 21 rows (vendor to sleep policy) through details_table. `dmi` is the
// analysis' DMI map; the live processor model, OS name and kernel release are
// passed as the callers read them; `snapshot` is the live system snapshot.
// `live` supplies the EFI test and the sleep mode behind the fallbacks.
std::string hardware_table(const Config& config, const TextMap& dmi, const std::string& cpu_model,
                           const std::string& os_name, const std::string& kernel_release, const Baseline& baseline,
                           const Json& snapshot, const LiveFacts& live);

// Exactly the keys "ts", "event", "bios", "bios_date", "board", "os", "kernel".
TextMap captured_system_summary(const TimelineEvent& event);

// locator, size, manufacturer and part, the present non-empty ones joined by
// blanks; nothing when none is left.
std::optional<std::string> healthy_dimm_summary(const DimmRecord& record);

}  // namespace memwarden
