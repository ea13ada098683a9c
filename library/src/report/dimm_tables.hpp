#pragma once
// A snapshot's memory modules as a Markdown table, a one-line slot map and
// indented bullets.
#include <string>
#include <vector>

#include "records/schema.hpp"

namespace memwarden {

// Header, separator and one row per module; a notice for no modules. No final
// line feed.
std::string dimm_table(const std::vector<DimmRecord>& dimms);

// "2×16 GB in DIMM_A1+DIMM_B1", or "{size} in {locator}" items joined by "; ".
std::string slot_map(const std::vector<DimmRecord>& dimms);

// One "  - **{locator}:** ..." line per module, joined by line feeds.
std::string dimm_bullets(const std::vector<DimmRecord>& dimms);

}  // namespace memwarden
