#pragma once
// The firmware e820 table of a capture: extraction, comparison of a healthy
// and a corrupt table, and the Markdown section showing both.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/capture_parse.hpp"
#include "records/schema.hpp"

namespace memwarden {

// The next cleaned e820 line of `text` from `pos` on (lines split at "\n", a
// trailing "\r" dropped), advancing `pos`; nothing at the end. Blank lines and
// lines starting with "#" are skipped; kernel log tags ("[  0.000000] ") at the
// start are removed. A line of tags alone gives the empty text.
std::optional<std::string> next_clean_line(std::string_view text, std::size_t& pos);

// The cleaned e820 lines of a capture (null: none). A blank `e820_text` (the
// load leaves a table over kE820LineBudget blank) falls back to the BIOS-e820
// lines of "dmesg-filtered.txt" in the capture's `dir`; more of those than
// the budget count as a log that cannot be read.
std::vector<std::string> e820_lines(const EventPtr& event);

// The end address (lower case) of the last "System RAM" range; "" when none.
std::string ram_high_end(const std::vector<std::string>& lines);

// Appends an empty line and a fenced code block holding `lines`, each cut as
// quote_capture_value cuts it (or "no e820 lines"), to `out`.
void e820_code_block(std::vector<std::string>& out, const std::vector<std::string>& lines);

// The e820 section of the ticket: both tables, compared, as fenced blocks.
// Either capture may be null.
std::string e820_section(const EventPtr& healthy, const EventPtr& corrupt, const Baseline& baseline);

}  // namespace memwarden
