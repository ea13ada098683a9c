#pragma once
// The records every part of the program reads: one timeline line joined with
// its capture folder, the baseline, and the tolerant JSON-lines reader.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/capture_values.hpp"
#include "util/rare_text.hpp"
#include "util/value_types.hpp"

namespace memwarden {

// One memory module as a sorted text map (dmidecode keys, or the keys a
// "dimm-summary.txt" line names).
using DimmRecord = TextMap;

// What one capture folder holds. Loaded once per folder and shared by every
// event naming it: a timeline may name one folder many times, and a copy per
// event would multiply its size. Values equal across folders may be shared
// too (see capture_values.hpp).
struct CaptureData {
    SharedValue<std::vector<DimmRecord>> dimms;
    TextMap meta;
    SharedValue<TextMap> dmi;
    CaptureJson hub;      // null until a capture folder is loaded
    CaptureJson recover;  // null until a capture folder is loaded
    CaptureJson system;   // null until a capture folder is loaded
    SharedValue<std::string> e820_text;
    SharedValue<std::string> dmesg_spd5118;
    SharedValue<std::vector<std::pair<std::string, std::string>>> spd_page0;  // (file name, text)
};

using CapturePtr = std::shared_ptr<const CaptureData>;

// The capture of an event with no folder loaded: every field empty or null.
const CapturePtr& empty_capture();

// A timeline may hold a great many events, and most lines set only a few
// keys: the keys most lines leave out take one pointer each until set.
struct TimelineEvent {
    std::string ts;
    std::string event;
    std::string boot_id;
    Json memtotal_kb;  // null when absent
    RareText mem_sleep;
    RareText sleep_type;
    RareText flags;
    Json alert;  // null when absent
    std::string dir;
    RareText boot_kind;
    RareText suspend_success;
    RareText hub_stuck;
    // The line's other keys; null when it has none. An empty object would be
    // a map made for every event of a timeline of a great many lines.
    Json extra;

    // Filled from the capture folder, never from the line; never null.
    CapturePtr capture = empty_capture();

    const std::vector<DimmRecord>& dimms() const { return capture->dimms.get(); }
    const TextMap& meta() const { return capture->meta; }
    const TextMap& dmi() const { return capture->dmi.get(); }
    const Json& hub() const { return capture->hub.get(); }
    const Json& recover() const { return capture->recover.get(); }
    const Json& system() const { return capture->system.get(); }
    const std::string& e820_text() const { return capture->e820_text.get(); }
    const std::string& dmesg_spd5118() const { return capture->dmesg_spd5118.get(); }
    const std::vector<std::pair<std::string, std::string>>& spd_page0() const { return capture->spd_page0.get(); }

    // This event's own capture, copied first when anything else holds it, so
    // no other event sees the change.
    CaptureData& capture_for_edit();
};

// Loaded events are immutable once loaded and shared: boots, transitions and
// the analysis hold references to the same records instead of deep copies, so
// a long timeline never copies capture data per transition. Nobody can tell
// the difference, since nobody can change a loaded event.
using EventPtr = std::shared_ptr<const TimelineEvent>;
using EventList = std::vector<EventPtr>;

// Freezes a list of events into the shared form (moves, never copies).
EventList share_events(std::vector<TimelineEvent> events);

// What a load left out to keep within its budgets (json_stream.hpp for the
// timeline, load_budget.hpp for the whole), so the reports can say where
// their counts start. An item too large for what is left is left out on its
// own, so the newest are not always what is read.
struct LoadCuts {
    std::size_t timeline_read = 0;      // timeline records read
    std::size_t timeline_left_out = 0;  // records not read
    std::size_t folders_read = 0;       // capture folders loaded
    std::size_t folders_left_out = 0;   // ones not loaded, treated as missing
    // Whether every one left out is older than every one read, so the
    // reports may call them earlier and the read ones the newest.
    bool timeline_left_out_older = true;
    bool folders_left_out_older = true;

    bool operator==(const LoadCuts&) const = default;
};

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

std::optional<TimelineEvent> timeline_event_from_value(Json value);

// Always an object; empty when the file cannot be used.
Json read_json_object(const std::string& path);

// "baseline.json" in the state folder; the empty Baseline when unusable.
Baseline read_baseline(const std::string& state_dir);

bool is_alert(const TimelineEvent& event);
std::int64_t value_as_i64(const Json& value);

}  // namespace memwarden
