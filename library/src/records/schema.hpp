#pragma once
// The records every part of the program reads: one timeline line joined with
// its capture folder, the baseline, and the tolerant JSON-lines reader.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/value_types.hpp"

namespace memwarden {

// One memory module as a sorted text map (dmidecode keys, or the keys a
// "dimm-summary.txt" line names).
using DimmRecord = TextMap;

struct TimelineEvent {
    std::string ts;
    std::string event;
    std::string boot_id;
    Json memtotal_kb;  // null when absent
    std::string mem_sleep;
    std::string sleep_type;
    std::string flags;
    Json alert;  // null when absent
    std::string dir;
    std::string boot_kind;
    std::string suspend_success;
    std::string hub_stuck;
    Json extra = Json::object();

    // Capture fields, filled from the capture folder, never from the line.
    std::vector<DimmRecord> dimms;
    TextMap meta;
    TextMap dmi;
    Json hub;      // null until a capture folder is loaded
    Json recover;  // null until a capture folder is loaded
    Json system;   // null until a capture folder is loaded
    std::string e820_text;
    std::string dmesg_spd5118;
    std::vector<std::pair<std::string, std::string>> spd_page0;  // (file name, text)
};

// Loaded events are immutable once loaded and shared: boots, transitions and
// the analysis hold references to the same records instead of deep copies, so
// a long timeline never copies capture data per transition. Nobody can tell
// the difference, since nobody can change a loaded event.
using EventPtr = std::shared_ptr<const TimelineEvent>;
using EventList = std::vector<EventPtr>;

// Freezes a list of events into the shared form (moves, never copies).
EventList share_events(std::vector<TimelineEvent> events);

struct Baseline {
    std::string ts;
    Json memtotal_kb;  // null when absent
    std::string cpu;
    std::string os;
    std::string kernel;
    TextMap dmi;
    std::vector<DimmRecord> dimms;
    std::vector<Json> hubs;
    Json extra = Json::object();
};

std::optional<TimelineEvent> timeline_event_from_value(const Json& value);

// Always an object; empty when the file cannot be used.
Json read_json_object(const std::string& path);

// "baseline.json" in the state folder; the empty Baseline when unusable.
Baseline read_baseline(const std::string& state_dir);

bool is_alert(const TimelineEvent& event);
std::int64_t value_as_i64(const Json& value);

}  // namespace memwarden
