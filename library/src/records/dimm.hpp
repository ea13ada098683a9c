#pragma once
// Memory modules as the capture folders describe them: the dmidecode text and
// the one-line-per-module summary, maker names from JEDEC ids, and the signs
// that a module has lost its SPD identity.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/schema.hpp"

namespace memwarden {

// Texts that count as an empty SMBIOS value, after trimming and lower-casing.
inline constexpr std::array<std::string_view, 7> PLACEHOLDER_TEXTS = {
    "", "n/a", "none", "unknown", "not provided", "not specified", "to be filled by o.e.m.",
};

// Flag words of one module, in this order when several apply.
inline constexpr std::array<std::string_view, 3> GHOST_SIGNS = {
    "unknown_part",
    "dimm_8bit_width",
    "ghost_page0",
};

// The stored spellings of the serial a module shows once its hub is stuck.
inline constexpr std::array<std::string_view, 3> PAGE0_SERIALS = {
    "00206200",
    "00-20-62-00",
    "00 20 62 00",
};

// Lower-case hex id byte to maker name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> JEDEC_MANUFACTURERS = {{
    {"9e", "Corsair"},
    {"ad", "SK Hynix"},
    {"ce", "Samsung"},
    {"2c", "Micron"},
    {"c1", "Infineon"},
    {"98", "Kingston"},
}};

// Group 1 is the id byte; the white-space class is Unicode's, not RE2's \s.
inline constexpr std::string_view JEDEC_ID_PATTERN = "(?i)hex[\\t\\n\\v\\f\\r\\x{85}\\p{Z}]+0x([0-9a-f]{2})";

// A dmidecode text opening more memory-device blocks than this, or a summary
// holding more key=value pieces, gives no modules, as an over-cap file does,
// and the loader turns to the summary as for any dmidecode text without
// modules. A real board has under fifty slots, and a summary line a dozen
// pieces. Each budget allows about ten thousand stored values (a block keeps
// twelve), which parse in a few milliseconds, where the millions of tiny
// blocks a capped file can hold took seconds and gigabytes.
inline constexpr std::size_t kDmidecodeBlockBudget = 1'000;
inline constexpr std::size_t kSummaryPairBudget = 10'000;

// The installed modules of a dmidecode memory text, in text order; none when
// it opens more than kDmidecodeBlockBudget memory-device blocks.
std::vector<DimmRecord> parse_dmidecode_memory(std::string_view text);

// One record per "key=value|key=value" line; none when the text holds more
// than kSummaryPairBudget pieces with a "=".
std::vector<DimmRecord> parse_dimm_summary(std::string_view text);

// Fills a placeholder `manufacturer` from the record's `mfg_id`, when known.
void resolve_manufacturer(DimmRecord& record);

bool is_placeholder(std::string_view text);
bool is_populated(const DimmRecord& record);

// The GHOST_SIGNS that apply; empty for a record that is not populated.
std::vector<std::string> ghost_signs(const DimmRecord& record);

// locator, size, total_width, data_width, manufacturer, part, serial: each
// trimmed, empty when missing.
using DimmIdentity = std::array<std::string, 7>;
DimmIdentity dimm_identity(const DimmRecord& record);

// Same modules in the same order; false whenever `first` is empty.
bool same_dimm_identities(const std::vector<DimmRecord>& first, const std::vector<DimmRecord>& second);

}  // namespace memwarden
