#pragma once
// What one load of a state folder may keep in all. Each file has a budget of
// its own, but a package can name a great many capture folders, pages and
// timeline fields, each within its budget, that add up to gigabytes. So a
// load reckons what every value it keeps takes, newest captures first, and
// leaves out what does not fit as if it were not there. The reckoning errs on
// the large side: a value's text, and a tree node for each value it would
// make once parsed (a string is its bytes, whatever punctuation it holds). A
// value shared with an equal one already kept costs nothing more to keep,
// though reading it again still counts against what a load may read.
#include <cstddef>
#include <string_view>
#include <vector>

#include "records/schema.hpp"

namespace memwarden {

// A realistic state of years of captures, each folder holding all its files,
// reckons at well under half of this; a window holding it stays far from a
// machine's memory.
inline constexpr std::size_t kLoadBudget = std::size_t{256} << 20;

// What one load may read from capture folders, whatever becomes of the
// bytes: a text that is not UTF-8, one equal to a text already kept (a hard
// link puts one file in many folders), a file over its record budget. Each
// file counts from its size before it is read, so a folder past what is left
// is passed over unread. Eight years of captures, each folder holding all its
// files, read well under 300 MB; reading this much from the page cache takes
// a fraction of a second.
inline constexpr std::size_t kLoadReadBudget = std::size_t{512} << 20;

// What one capture folder may read at the most: a real one holds a few dozen
// kilobytes. One holding more is left out on its own, unread, and the load
// goes on with the older ones.
inline constexpr std::size_t kFolderReadBound = kLoadReadBudget / 4;

// The timeline's share: what is left goes to the capture folders, so a
// timeline of huge records still leaves room for the captures of its newest.
inline constexpr std::size_t kTimelineLoadShare = kLoadBudget / 2;

// One capture folder's record, before any of its values.
inline constexpr std::size_t kCaptureCost = 512;

// A text kept whole (a kernel log, an e820 map).
std::size_t kept_text_cost(std::string_view text);

// A JSON file's text, kept and parsed when first read: its text and the
// tree it may become.
std::size_t kept_json_cost(std::string_view text);

// A sorted text map (meta.txt, dmi-sysfs.txt).
std::size_t kept_map_cost(const TextMap& map);

// The modules of a capture.
std::size_t kept_dimms_cost(const std::vector<DimmRecord>& dimms);

// One "spd-page0-*.txt" page: its name and its text.
std::size_t kept_page_cost(std::string_view name, std::string_view text);

// The whole of one capture, every value counted as its own.
std::size_t kept_capture_cost(const CaptureData& capture);

}  // namespace memwarden
