#pragma once
// The two-column Item/Details Markdown table of every report, and the test for
// a DMI text that says nothing.
#include <string>
#include <string_view>
#include <vector>

#include "report/system_rows.hpp"

namespace memwarden {

// Trimmed and lower-cased: "", "n/a", "none", "unknown", "not provided",
// "not specified", "default string", "to be filled by oem",
// "to be filled by o.e.m", "to be filled by o.e.m.".
bool is_dmi_placeholder(std::string_view text);

// Values have "|" escaped, line feeds made blanks and are trimmed; rows whose
// value is then empty or a placeholder are dropped, and a long value is cut
// as quote_capture_value cuts it. "_No system details
// available._" when none is left. No final line feed.
std::string details_table(const std::vector<SystemRow>& rows);

}  // namespace memwarden
