#pragma once
// The six rows that identify the system (board, BIOS, CPU, OS, kernel, boot
// mode), shared by the Status text and the Analyze report.
#include <string>
#include <vector>

#include "report/live_facts.hpp"
#include "records/schema.hpp"

namespace memwarden {

// One row of a two-column report table: a fixed label and a value.
struct SystemRow {
    std::string label;
    std::string value;

    bool operator==(const SystemRow&) const = default;
};

// Board, BIOS, CPU, OS, Kernel, Boot mode. `captured` is a capture's
// "system.json" object, or null to use the live snapshot of `live`. Board and
// BIOS prefer `dmi`; the other rows prefer the snapshot. `live` also supplies
// the OS name, the uname release and the EFI test behind the fallbacks.
std::vector<SystemRow> system_rows(const TextMap& dmi, const std::string& cpu_model, const std::string& kernel_release,
                                   const Json* captured, const LiveFacts& live);

// "\n · {LABEL}: {value}" with the label in ASCII upper case and the value
// cut as quote_capture_value cuts it.
std::string system_row_bullet(const SystemRow& row);

// The bullets of system_rows, concatenated (each begins with a line feed).
std::string system_bullets(const TextMap& dmi, const std::string& cpu_model, const std::string& kernel_release,
                           const Json* captured, const LiveFacts& live);

}  // namespace memwarden
