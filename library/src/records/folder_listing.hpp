#pragma once
// Listing the folders a state folder or package holds: a capture folder's
// entry names, read once straight from the kernel so that a file the folder
// plainly lacks costs no failing open; its SPD pages; and which folder of an
// unpacked package holds the timeline.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memwarden {

inline constexpr std::string_view kTimelineName = "timeline.jsonl";

// Entry names of a folder, "." and ".." left out; nothing when it cannot be
// listed. Entries are taken as names only: whatever kind they are.
std::optional<std::vector<std::string>> list_folder(const std::string& folder);

// Whether `name` is one of a capture's "spd-page0-*.txt" pages.
bool is_page0_name(std::string_view name);

// Paths of the "spd-page0-*.txt" entries of a folder, sorted by file name in
// byte order; empty when the folder cannot be listed.
std::vector<std::string> spd_page0_files(const std::string& folder);

// The same pages' names alone.
std::vector<std::string> spd_page0_names(const std::string& folder);

// The folder holding "timeline.jsonl": `folder` itself, or its one subfolder
// holding it (preferring a single "memwarden-" one); nothing when undecided.
std::optional<std::string> find_timeline_root(const std::string& folder);

// The names a capture folder's listing showed. A listing cut short by a
// failing read shows nothing for sure, and every name is then tried, as if
// listed.
class FolderNames {
public:
    // Lists the open folder `folder` from where its offset stands, keeping
    // its "spd-page0-*.txt" names in `pages` from `count` on (earlier strings
    // are reused, so a reader of many folders keeps one set of them).
    FolderNames(int folder, std::vector<std::string>& pages, std::size_t& count);

    // Whether `name` (one of kNames) may be opened: listed, or the listing
    // was cut short.
    bool may_hold(std::string_view name) const;

private:
    static constexpr std::array<std::string_view, 10> kNames = {
        "dmidecode-memory.txt", "dimm-summary.txt", "meta.txt", "dmi-sysfs.txt",       "hub.json",
        "recover.json",         "system.json",      "e820.txt", "e820-system-ram.txt", "dmesg-spd5118.txt",
    };
    std::array<bool, kNames.size()> seen_{};
    bool complete_ = false;
};

}  // namespace memwarden
