#pragma once
// Making a capture out of a capture folder's bytes: parsing each file, and
// sharing the value of a file equal to one parsed lately instead of making
// another, with what every new value costs to keep reckoned as it is made.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/capture_values.hpp"
#include "records/folder_bytes.hpp"
#include "records/schema.hpp"

namespace memwarden {

// What the thread building a load's captures keeps from one to the next.
struct CaptureParser {
    std::size_t cost = 0;  // of the values made for the capture being built
    RecentValues<ParsedText<SharedValue<std::vector<DimmRecord>>>> dmidecode, summary;
    RecentValues<ParsedText<SharedValue<TextMap>>> dmi;
    RecentValues<CaptureJson> hub, recover, system;
    RecentValues<SharedValue<std::string>> e820, dmesg;
    RecentValues<SharedValue<std::vector<std::pair<std::string, std::string>>>> pages;

    // Forgets the values made lately: a capture left out must leave nothing
    // behind that a later one could share without its cost being reckoned.
    void forget() { *this = CaptureParser(); }
};

// The capture read_folder read into `in`, its folder closed after the one
// late read (the summary, within what is left of `in.allowance`; past it
// `in.over` is set and the capture is not whole); what its new values cost
// is added to `parser.cost`. A text a new value keeps is moved out of `in`,
// not copied.
CapturePtr capture_from_bytes(FolderBytes& in, CaptureParser& parser);

// The capture folder `dir` names, opened by its whole path and read within
// `bytes.allowance`; nothing when no folder is there. `bytes.over` tells a
// folder holding more than that, and `bytes.spent` what was read.
CapturePtr read_capture(const std::string& dir, CaptureParser& parser, FolderBytes& bytes);

// An e820 table holding more table lines than this is unusable, as an
// over-cap file is: a firmware table has well under two hundred, and a text
// at the budget still cleans in milliseconds, where the millions of tiny
// lines a capped file can hold took seconds. The kernel log's BIOS-e820 lines
// have the same budget.
inline constexpr std::size_t kE820LineBudget = 10'000;

// Whether `line` (its "\r" dropped) is a line of an e820 table: not blank, and
// no "#" in its very first column (a "#" after blanks marks no comment).
bool is_e820_table_line(std::string_view line);

// Whether `text` holds more e820 table lines than kE820LineBudget.
bool e820_over_line_budget(std::string_view text);

}  // namespace memwarden
