#include "records/captures.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "system/system_facts.hpp"
#include "records/dimm.hpp"
#include "records/json_stream.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/text_map.hpp"

namespace memwarden {
namespace {

constexpr std::string_view kTimelineName = "timeline.jsonl";

// Entry names of a folder, "." and ".." left out; nothing when it cannot be
// listed. Entries are taken as names only: whatever kind they are.
std::optional<std::vector<std::string>> list_folder(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return names;
}

bool is_page0_name(std::string_view name) {
    return is_valid_utf8(name) && starts_with(name, "spd-page0-") && ends_with(name, ".txt");
}

std::vector<std::string> spd_page0_names(const std::string& folder) {
    std::vector<std::string> names;
    if (auto listing = list_folder(folder)) {
        for (std::string& name : *listing)
            if (is_page0_name(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The events folder is only ever a base for lookups; a capture folder is also
// listed, so it needs reading rights, as opendir would.
constexpr int kEventsFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kCaptureFolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// A path holding a NUL byte names no folder: every system call would cut it
// short there and read another one.
bool has_nul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

// Failures to open a folder that mean no folder is there, as stat would say.
// Any other failure (rights, descriptors running out) takes the by-path
// reading, which decides as it always has.
bool is_plainly_absent(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// The capture folder at `dir`, read by path; nothing when it is no folder.
CapturePtr capture_by_path(const std::string& dir) {
    if (!is_directory(dir)) return nullptr;
    const auto file = [&](std::string_view name) { return path_join(dir, name); };
    auto capture = std::make_shared<CaptureData>();
    CaptureData& c = *capture;

    if (auto text = read_text_file(file("dmidecode-memory.txt"))) c.dimms = parse_dmidecode_memory(*text);
    if (c.dimms.empty()) c.dimms = parse_dimm_summary(read_text_or_empty(file("dimm-summary.txt")));

    c.meta = read_kv_file(file("meta.txt"));
    c.dmi = read_kv_file(file("dmi-sysfs.txt"));

    c.hub = read_json_object(file("hub.json"));
    c.recover = read_json_object(file("recover.json"));
    c.system = read_json_object(file("system.json"));

    if (path_exists(file("e820.txt")))
        c.e820_text = read_text_or_empty(file("e820.txt"));
    else if (path_exists(file("e820-system-ram.txt")))
        c.e820_text = read_text_or_empty(file("e820-system-ram.txt"));

    c.dmesg_spd5118 = read_text_or_empty(file("dmesg-spd5118.txt"));

    for (const std::string& name : spd_page0_names(dir)) c.spd_page0.emplace_back(name, read_text_or_empty(file(name)));
    return capture;
}

// Gives `event` its capture and the values of "meta.txt" the line left empty.
void attach_capture(TimelineEvent& event, CapturePtr capture) {
    event.capture = std::move(capture);
    if (event.boot_kind.empty()) event.boot_kind = value_or(event.meta(), "boot_kind", "");
    if (event.hub_stuck.empty()) event.hub_stuck = value_or(event.meta(), "hub_stuck", "");
}

// Calls `visit` with each entry name of an open folder ("." and ".." left
// out), read straight from the kernel: the names readdir would give, without
// the checks fdopendir makes first. A failing read ends the listing, as it
// ends readdir's.
template <typename Visit>
void for_each_entry(int folder, Visit visit) {
    alignas(alignof(dirent64)) char buffer[16384];
    while (true) {
        const ssize_t got = ::getdents64(folder, buffer, sizeof buffer);
        if (got <= 0) return;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            unsigned short length;
            std::memcpy(&length, buffer + at + offsetof(dirent64, d_reclen), sizeof length);
            const std::string_view name(buffer + at + offsetof(dirent64, d_name));
            if (name != "." && name != "..") visit(name);
            at += length;
        }
    }
}

// read_json_object for a file inside an open folder, read into `scratch`.
Json json_object_at(int folder, const char* name, std::string& scratch) {
    if (!read_text_into_at(folder, name, scratch)) return Json::object();
    std::optional<Json> value = parse_json_document(scratch);
    if (!value || !value->is_object()) return Json::object();
    return std::move(*value);
}

// The same reading as by path, from the open folder `dir` names (taken over
// and closed): every file is looked up by its bare name, and the one listing
// is read from the same descriptor. Texts that are only parsed pass through
// `scratch`, one buffer for every folder.
CapturePtr capture_from_folder(int folder_fd, const std::string& dir, std::string& scratch) {
    FdGuard owned(folder_fd);
    const int folder = folder_fd;
    auto capture = std::make_shared<CaptureData>();
    CaptureData& c = *capture;

    if (read_text_into_at(folder, "dmidecode-memory.txt", scratch)) c.dimms = parse_dmidecode_memory(scratch);
    if (c.dimms.empty()) {
        read_text_into_at(folder, "dimm-summary.txt", scratch);  // empty when unusable
        c.dimms = parse_dimm_summary(scratch);
    }

    c.meta = read_kv_file(path_join(dir, "meta.txt"));
    c.dmi = read_kv_file(path_join(dir, "dmi-sysfs.txt"));

    c.hub = json_object_at(folder, "hub.json", scratch);
    c.recover = json_object_at(folder, "recover.json", scratch);
    c.system = json_object_at(folder, "system.json", scratch);

    // "e820.txt" counts once it exists, also when it cannot be read; its
    // existence is asked separately only when opening it failed.
    bool opened = false;
    std::optional<std::string> e820 = read_text_file_at(folder, "e820.txt", kCaptureFileCap, &opened);
    if (opened || path_exists_at(folder, "e820.txt"))
        c.e820_text = e820 ? std::move(*e820) : std::string();
    else
        c.e820_text = read_text_or_empty_at(folder, "e820-system-ram.txt");

    c.dmesg_spd5118 = read_text_or_empty_at(folder, "dmesg-spd5118.txt");

    std::vector<std::string> pages;
    for_each_entry(folder, [&](std::string_view name) {
        if (is_page0_name(name)) pages.emplace_back(name);
    });
    std::sort(pages.begin(), pages.end());
    c.spd_page0.reserve(pages.size());
    for (std::string& name : pages) {
        std::string text = read_text_or_empty_at(folder, name.c_str());
        c.spd_page0.emplace_back(std::move(name), std::move(text));
    }
    return capture;
}

// The capture folder `dir` names, opened by its whole path; nothing when no
// folder is there.
CapturePtr read_capture(const std::string& dir, std::string& scratch) {
    if (has_nul(dir)) return nullptr;
    if (dir.empty()) return capture_by_path(dir);
    const int folder = ::open(dir.c_str(), kCaptureFolderFlags);
    if (folder >= 0) return capture_from_folder(folder, dir, scratch);
    if (!is_plainly_absent(errno)) return capture_by_path(dir);
    return nullptr;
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
    if (!text) return events;
    for_each_json_object(*text, [&](Json&& object) {
        if (auto event = timeline_event_from_value(object)) events.push_back(std::move(*event));
    });
    return events;
}

void load_capture_dirs(std::vector<TimelineEvent>& events, const std::string& events_dir) {
    // Most capture folders are looked up by their bare name inside the one
    // events folder: opening that once spares resolving its path per event.
    const FdGuard events_fd(has_nul(events_dir) ? -1 : ::open(events_dir.c_str(), kEventsFolderFlags));
    std::string scratch;
    // Each folder is read once, whatever number of events name it; a folder
    // that is not there is remembered too.
    std::unordered_map<std::string, CapturePtr> loaded;
    for (TimelineEvent& event : events) {
        // The capture may come from another machine or state folder: only the
        // folder's own name is kept, and it is looked up under ours.
        std::string name;
        if (!event.dir.empty()) {
            name = path_file_name(event.dir);
            event.dir = path_join(events_dir, name);
        }
        auto [known, fresh] = loaded.try_emplace(event.dir);
        if (fresh) {
            if (event.dir.empty() || events_fd.get() < 0 || name.empty() || has_nul(name)) {
                known->second = read_capture(event.dir, scratch);
            } else {
                const int folder = ::openat(events_fd.get(), name.c_str(), kCaptureFolderFlags);
                if (folder >= 0)
                    known->second = capture_from_folder(folder, event.dir, scratch);
                else if (!is_plainly_absent(errno))
                    known->second = read_capture(event.dir, scratch);
            }
        }
        if (known->second) attach_capture(event, known->second);
    }
}

void load_capture_files(TimelineEvent& event) {
    std::string scratch;
    if (CapturePtr capture = read_capture(event.dir, scratch)) attach_capture(event, std::move(capture));
}

std::vector<std::string> spd_page0_files(const std::string& folder) {
    std::vector<std::string> paths;
    for (const std::string& name : spd_page0_names(folder)) paths.push_back(path_join(folder, name));
    return paths;
}

std::optional<std::string> find_timeline_root(const std::string& folder) {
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
    if (candidates.size() == 1) return candidates.front();
    if (packaged.size() == 1) return packaged.front();
    return std::nullopt;
}

}  // namespace memwarden
