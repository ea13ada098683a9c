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
// capture_workers says); the answer is the same for any number. What the load
// keeps and reads stays within the budgets of load_budget.hpp: the newest
// timeline records within kTimelineLoadShare, then the capture folders from
// the newest back within what is left. One that does not fit is left out on
// its own, as if missing, and older ones are still read while any can fit;
// `cuts`, when given, says how many were left out and whether all of them
// are older than every one read.
EventList load_captures(const std::string& state_dir, unsigned workers = 0, LoadCuts* cuts = nullptr);

// The events of one "timeline.jsonl" file in text order, capture fields empty,
// the newest within the budgets of the timeline; nothing at all when the file
// is unusable or not UTF-8 throughout. `cuts`, when given, gets its timeline
// part.
std::vector<TimelineEvent> read_timeline(const std::string& path, LoadCuts* cuts = nullptr);

// Moves each event's `dir` under `events_dir` (by its last component) and
// loads that capture folder, on up to `workers` threads as load_captures,
// the newest first within the load's budgets; `cuts`, when given, gets its
// folders' part.
void load_capture_dirs(std::vector<TimelineEvent>& events, const std::string& events_dir, unsigned workers = 0,
                       LoadCuts* cuts = nullptr);

// Fills the capture fields from the folder named by the event's `dir`.
void load_capture_files(TimelineEvent& event);

}  // namespace memwarden
