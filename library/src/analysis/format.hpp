#pragma once
// Small text pieces shared by the analysis and the reports.
#include <cstdint>
#include <string>

namespace memwarden {

// The GiB text of a kB value: "{:.2f} GiB" of kB / 1024 / 1024 when the value
// is above 0, "unknown" otherwise.
std::string size_text(std::int64_t kb);

}  // namespace memwarden
