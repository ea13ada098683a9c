/*
 * Loads a state folder's timeline and the capture folders its events name into shared event
 * records, and finds a timeline root inside a folder. load_captures reads timeline.jsonl, points
 * each event's capture folder at the local "events" folder, then fills the event from the files
 * found there before the list is shared. An event whose capture folder is not a directory keeps
 * only what the timeline gave it. Page-0 SPD files are found by name pattern and read in sorted
 * order.
 */
#include "analyze/captures.hpp"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "analyze/system_facts.hpp"
#include "dimm.hpp"
#include "json_stream.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

constexpr std::string_view kTimelineName = "timeline.jsonl";

// Entry names of a folder, "." and ".." left out; nothing when it cannot be
// listed. Entries are taken as names only: whatever kind they are.
std::optional<std::vector<std::string>> list_folder(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    // The deleter closes the directory on every return path; unique_ptr does not call it when
    // opendir returned null.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    // readdir returns null at the end of the listing or on error, and either one ends the loop.
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return names;
}

bool is_page0_name(const std::string& name) {
    // Names that are not valid UTF-8 are left out; a name such as "spd-page0-3-50.txt" passes.
    return is_valid_utf8(name) && starts_with(name, "spd-page0-") && ends_with(name, ".txt");
}

std::vector<std::string> spd_page0_names(const std::string& folder) {
    std::vector<std::string> names;
    if (auto listing = list_folder(folder)) {
        for (std::string& name : *listing)
            if (is_page0_name(name)) names.push_back(std::move(name));
    }
    // Sorting gives a stable byte order for the page files, whatever order the directory lists
    // them in.
    std::sort(names.begin(), names.end());
    return names;
}

std::string value_or_empty(const TextMap& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

}  // namespace

EventList load_captures(const std::string& state_dir) {
    std::vector<TimelineEvent> events = read_timeline(path_join(state_dir, kTimelineName));
    load_capture_dirs(events, path_join(state_dir, "events"));
    return share_events(std::move(events));
}

std::vector<TimelineEvent> read_timeline(const std::string& path) {
    std::vector<TimelineEvent> events;
    // One bad byte anywhere spoils the whole file: read_text_file refuses it.
    const std::optional<std::string> text = read_text_file(path, kTimelineCap);
    // A missing file, or one the reader refuses, gives an empty timeline rather than an error.
    if (!text) return events;
    for_each_json_object(*text, [&](Json&& object) {
        // Objects that do not form a timeline event are dropped one at a time; the rest keep their
        // file order.
        if (auto event = timeline_event_from_value(object)) events.push_back(std::move(*event));
    });
    return events;
}

void load_capture_dirs(std::vector<TimelineEvent>& events, const std::string& events_dir) {
    for (TimelineEvent& event : events) {
        // The capture may come from another machine or state folder: only the
        // folder's own name is kept, and it is looked up under ours.
        if (!event.dir.empty()) event.dir = path_join(events_dir, path_file_name(event.dir));
        load_capture_files(event);
    }
}

void load_capture_files(TimelineEvent& event) {
    const std::string& dir = event.dir;
    if (!is_directory(dir)) return;
    const auto file = [&](std::string_view name) { return path_join(dir, name); };

    if (auto text = read_text_file(file("dmidecode-memory.txt"))) event.dimms = parse_dmidecode_memory(*text);
    // The summary file is used only when dmidecode gave no populated module, and this includes the
    // case where its file is absent.
    if (event.dimms.empty()) event.dimms = parse_dimm_summary(read_text_or_empty(file("dimm-summary.txt")));

    event.meta = read_kv_file(file("meta.txt"));
    event.dmi = read_kv_file(file("dmi-sysfs.txt"));

    event.hub = read_json_object(file("hub.json"));
    event.recover = read_json_object(file("recover.json"));
    event.system = read_json_object(file("system.json"));

    // e820.txt wins when both files exist; with neither file, e820_text keeps its earlier value.
    if (path_exists(file("e820.txt")))
        event.e820_text = read_text_or_empty(file("e820.txt"));
    else if (path_exists(file("e820-system-ram.txt")))
        event.e820_text = read_text_or_empty(file("e820-system-ram.txt"));

    event.dmesg_spd5118 = read_text_or_empty(file("dmesg-spd5118.txt"));

    // Each page file becomes one name and text pair, in the sorted order of the names.
    for (const std::string& name : spd_page0_names(dir))
        event.spd_page0.emplace_back(name, read_text_or_empty(file(name)));

    // Values already set from the timeline take precedence over meta.txt.
    if (event.boot_kind.empty()) event.boot_kind = value_or_empty(event.meta, "boot_kind");
    if (event.hub_stuck.empty()) event.hub_stuck = value_or_empty(event.meta, "hub_stuck");
}

std::vector<std::string> spd_page0_files(const std::string& folder) {
    std::vector<std::string> paths;
    for (const std::string& name : spd_page0_names(folder)) paths.push_back(path_join(folder, name));
    return paths;
}

std::optional<std::string> find_timeline_root(const std::string& folder) {
    // A folder that holds the timeline is its own root; otherwise only its direct subfolders are
    // tried.
    if (path_exists(path_join(folder, kTimelineName))) return folder;
    const auto listing = list_folder(folder);
    if (!listing) return std::nullopt;
    std::vector<std::string> candidates;
    std::vector<std::string> packaged;  // named like a package's top folder
    for (const std::string& name : *listing) {
        const std::string path = path_join(folder, name);
        if (!is_directory(path) || !path_exists(path_join(path, kTimelineName))) continue;
        candidates.push_back(path);
        if (is_valid_utf8(name) && starts_with(name, "memwarden-")) packaged.push_back(path);
    }
    // A single candidate wins outright. Among several candidates, a single one named
    // "memwarden-..." decides, so "a" and "memwarden-x" give "memwarden-x"; any other tie gives
    // nothing.
    if (candidates.size() == 1) return candidates.front();
    if (packaged.size() == 1) return packaged.front();
    return std::nullopt;
}

}  // namespace memwarden
