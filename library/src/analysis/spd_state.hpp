#pragma once
// The SPD identity verdict of the latest capture, the flagged-module lines and
// the result of an in-band MR11 clear.
#include <string>
#include <vector>

#include "records/schema.hpp"

namespace memwarden {

// The three verdict words.
inline constexpr const char* kSpdCorrupted = "corrupted";
inline constexpr const char* kSpdHealthy = "healthy";
inline constexpr const char* kSpdUnknown = "unknown";

// "corrupted", "healthy" or "unknown" from the last event of `events` (timeline
// order) and the "SPD_NOW" marker of `state_dir`, which is read in every case.
std::string current_spd_state(const EventList& events, const std::string& state_dir);

// One line per module with ghost signs, in list order:
// "  {locator}: part {part}, width {total}/{data} ({signs})".
std::vector<std::string> flagged_dimm_lines(const std::vector<DimmRecord>& dimms);

// Whether a "recover.json" document reports a successful clear: a boolean "ok"
// decides alone; otherwise every item of a non-empty "actions" array must be an
// object whose "cleared" is true. Anything else is false.
bool recover_json_ok(const Json& recover);

// recover_json_ok of the event's `recover` capture.
bool recover_ok(const TimelineEvent& event);

}  // namespace memwarden
