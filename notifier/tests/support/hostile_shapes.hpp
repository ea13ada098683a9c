#pragma once
// State folders made of millions of tiny records, each in one file the
// loader reads: a JSON document of empty values, a timeline of minimal
// lines, minimal memory-device blocks, DIMM-summary records, key=value pairs
// and e820 lines. The records repeat, so each packs to well under a megabyte.
// And state folders whose files each keep within their own budget while
// their sum does not: many capture folders, many pages, many timeline
// fields. Shared by the end-to-end table of hostile packages and the load
// benchmark; it needs nothing but the standard library.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace memwarden::testing {

// A flood and the name its benchmark and table row go by.
template <typename Flood>
struct NamedFlood {
    Flood flood;
    std::string_view name;
};

// The name of `flood` in `names` (an array of NamedFlood); empty when it has
// none.
template <typename Names, typename Flood>
std::string_view flood_name_in(const Names& names, Flood flood) {
    for (const auto& named : names)
        if (named.flood == flood) return named.name;
    return {};
}

// The flood named `name` in `names`; false when none is.
template <typename Names, typename Flood>
bool parse_flood_in(const Names& names, std::string_view name, Flood& flood) {
    for (const auto& named : names) {
        if (named.name != name) continue;
        flood = named.flood;
        return true;
    }
    return false;
}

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

// A stretch of a generated file: `text`, `count` times over.
struct Run {
    std::string text;
    std::size_t count = 1;
};

// The bytes `runs` make.
std::size_t runs_size(const std::vector<Run>& runs);

// Where a shape's files go, each named by its path below the shape's top
// folder ("events/c1/hub.json"): a folder on disk, or an archive written
// without one (see hostile_archive.hpp).
class ShapeSink {
public:
    virtual ~ShapeSink() = default;
    // Throws std::runtime_error when the file cannot be written.
    virtual void file(const std::string& path, const std::vector<Run>& runs) = 0;
    // A hard link at `path` to the file `target` given earlier: one file
    // under many names costs the package nothing, and a reader of every name
    // all of it each time. Throws std::runtime_error when it cannot be made.
    virtual void link(const std::string& path, const std::string& target) = 0;
};

// Writes below the folder `top`, making folders as needed.
class FolderSink final : public ShapeSink {
public:
    explicit FolderSink(std::string top) : top_(std::move(top)) {}
    void file(const std::string& path, const std::vector<Run>& runs) override;
    void link(const std::string& path, const std::string& target) override;

private:
    // The full path of `path`, its folder made unless it was made last.
    std::string place(const std::string& path);

    std::string top_;
    std::string made_;  // the folder made last
};

// Loads in which no file passes its own budget while all of them together
// hold far more than a load should keep. Every text the loader could share
// with an equal one it read lately differs from it by a counter; the rest
// repeats, so gzip folds it away.
enum class LoadFlood {
    dmidecode_folders,       // 1,000 boots, each its own folder of 999 minimal memory devices
    dmidecode_folders_5000,  // the same with 5,000 folders (for the benchmark)
    dmesg_folders,           // 800 alerts, each its own folder with a 1 MiB kernel log
    timeline_flags,          // 4,096 boots, each with 64 KiB of flags
    timeline_records,        // 300 timeline records of just under 100,000 values each
    hub_folders,             // 300 alerts, each its own hub.json of 99,000 values
    page_files,              // one alert whose folder holds 20,000 spd-page0-*.txt pages of 28 KiB
    e820_folders,            // 10 boots, each its own folder with a 63 MiB e820.txt of 9,990 lines
};

inline constexpr LoadFlood kLoadFloods[] = {
    LoadFlood::dmidecode_folders, LoadFlood::dmidecode_folders_5000, LoadFlood::dmesg_folders,
    LoadFlood::timeline_flags,    LoadFlood::timeline_records,       LoadFlood::hub_folders,
    LoadFlood::page_files,        LoadFlood::e820_folders,
};

// "dmidecode-folders", …, as record_flood_name names them.
std::string_view load_flood_name(LoadFlood flood);
bool parse_load_flood(std::string_view name, LoadFlood& flood);

// Gives `sink` every file of `flood`: "timeline.jsonl" and the capture
// folders below "events/".
void write_load_flood(LoadFlood flood, ShapeSink& sink);

// One timeline line as the suite writes it, in two halves around the value
// of "flags": an event numbered `n` (its time stamp counts seconds from the
// first of `month` 2026, January unless given), its boot id when not empty,
// and its capture folder `dir` (the last component of the path it names).
std::string timeline_head(std::size_t n, std::string_view event, bool alert, std::string_view boot_id, int month = 1);
std::string timeline_tail(std::string_view dir);

// The path of `file` in capture folder number `n`: "events/c{n}/{file}".
std::string capture_file(std::size_t n, std::string_view file);

// A timeline of `count` events, each naming capture folder number `n` of its
// own: boots, each of a boot of its own, or alerts of one boot (the reports
// read the hub and the kernel log of every alert).
void own_folder_timeline(ShapeSink& sink, std::size_t count, bool alerts);

}  // namespace memwarden::testing
