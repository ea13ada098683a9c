#pragma once
// State folders made of millions of tiny records, each in one file the
// loader reads: a JSON document of empty values, a timeline of minimal
// lines, minimal memory-device blocks, DIMM-summary records, key=value pairs
// and e820 lines. The records repeat, so each packs to well under a megabyte.
// Shared by the end-to-end table of hostile packages and the load benchmark;
// it needs nothing but the standard library.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace memwarden::testing {

enum class RecordFlood {
    hub_objects,           // hub.json: {"attempts":[{},{},…]}
    recover_objects,       // recover.json: the same
    system_arrays,         // system.json and baseline.json: {"padding":[[],[],…]}
    timeline_value,        // one timeline line whose unknown key holds 100 MiB of {}
    timeline_lines,        // a timeline of 5,000,000 {"event":"x"} lines, nothing else
    dmidecode_blocks,      // dmidecode-memory.txt: minimal populated memory devices
    dimm_summary_records,  // dimm-summary.txt: one-pair records (no dmidecode file)
    meta_pairs,            // meta.txt: key=value pairs
    dmi_pairs,             // dmi-sysfs.txt: the same
    e820_lines,            // e820.txt: one-character lines
};

inline constexpr RecordFlood kRecordFloods[] = {
    RecordFlood::hub_objects,          RecordFlood::recover_objects, RecordFlood::system_arrays,
    RecordFlood::timeline_value,       RecordFlood::timeline_lines,  RecordFlood::dmidecode_blocks,
    RecordFlood::dimm_summary_records, RecordFlood::meta_pairs,      RecordFlood::dmi_pairs,
    RecordFlood::e820_lines,
};

// "hub-objects", "recover-objects", …: the name's words joined by '-'.
std::string_view record_flood_name(RecordFlood flood);
// False for a name no flood has.
bool parse_record_flood(std::string_view name, RecordFlood& flood);

// Writes the state folder `dir` (it must not exist yet): a copy of the demo
// state folder at `demo_dir` with the flood in the capture folder of its
// newest event (the one Status shows), or, for timeline_lines, the timeline
// alone. Returns the files it wrote or changed; throws std::runtime_error
// when a file cannot be written.
std::vector<std::string> write_record_flood(const std::string& dir, RecordFlood flood, const std::string& demo_dir);

// Every regular file below `dir`, in no particular order.
std::vector<std::string> files_below(const std::string& dir);

// Writes `head`, `unit` `count` times and `tail` to `path` in large writes.
void write_repeated(const std::string& path, std::string_view head, std::string_view unit, std::size_t count,
                    std::string_view tail);

}  // namespace memwarden::testing
