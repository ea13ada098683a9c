#pragma once
// Turning a state folder (live, or the root of an opened package) into the
// list of timeline events, each joined with what its capture folder holds.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/schema.hpp"

namespace memwarden {

struct CaptureFile {
    std::string_view file;
    std::string_view field;
};

// The files read from a capture folder, in reading order.
inline constexpr std::array<CaptureFile, 11> CAPTURE_FILES = {{
    {"dmidecode-memory.txt", "dimms"},
    {"dimm-summary.txt", "dimms"},
    {"meta.txt", "meta"},
    {"dmi-sysfs.txt", "dmi"},
    {"hub.json", "hub"},
    {"recover.json", "recover"},
    {"system.json", "system"},
    {"e820.txt", "e820_text"},
    {"e820-system-ram.txt", "e820_text"},
    {"dmesg-spd5118.txt", "dmesg_spd5118"},
    {"spd-page0-*.txt", "spd_page0"},
}};

// At most this many threads read capture folders at once.
inline constexpr unsigned kMaxCaptureWorkers = 4;

// Threads a load uses by default: kMaxCaptureWorkers, fewer on a machine with
// fewer processors.
unsigned capture_workers();

// The events of `state_dir` in timeline order, capture fields filled, shared.
// A large load reads its capture folders on up to `workers` threads (0: as
// capture_workers says); the answer is the same for any number. When given,
// `timeline_left_out` gets how many earlier timeline records were not read
// (only the newest kTimelineRecordBudget are).
EventList load_captures(const std::string& state_dir, unsigned workers = 0, std::size_t* timeline_left_out = nullptr);

// The events of one "timeline.jsonl" file in text order, capture fields empty;
// nothing at all when the file is unusable or not UTF-8 throughout. When
// given, `left_out` gets how many earlier records were not read (0 for an
// unusable file).
std::vector<TimelineEvent> read_timeline(const std::string& path, std::size_t* left_out = nullptr);

// Moves each event's `dir` under `events_dir` (by its last component) and
// loads that capture folder, on up to `workers` threads as load_captures.
void load_capture_dirs(std::vector<TimelineEvent>& events, const std::string& events_dir, unsigned workers = 0);

// Fills the capture fields from the folder named by the event's `dir`.
void load_capture_files(TimelineEvent& event);

// Paths of the "spd-page0-*.txt" entries of a folder, sorted by file name in
// byte order; empty when the folder cannot be listed.
std::vector<std::string> spd_page0_files(const std::string& folder);

// The folder holding "timeline.jsonl": `folder` itself, or its one subfolder
// holding it (preferring a single "memwarden-" one); nothing when undecided.
std::optional<std::string> find_timeline_root(const std::string& folder);

}  // namespace memwarden
