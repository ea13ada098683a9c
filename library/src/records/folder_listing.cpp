/*
 * Two ways of listing a folder's entries: list_folder opens a path through opendir and readdir,
 * while FolderNames lists an already open descriptor through getdents64 and remembers which of its
 * fixed names it saw. The page-name test filters both; spd_page0_names sorts the names it keeps,
 * and spd_page0_files joins each onto the folder's path. find_timeline_root tries the folder
 * itself before its subfolders.
 */
#include "records/folder_listing.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "util/files.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// Calls `visit` with each entry name of an open folder ("." and ".." left
// out), read straight from the kernel: the names readdir would give, without
// the checks fdopendir makes first. A failing read ends the listing, as it
// ends readdir's; the answer tells whether the listing reached its end.
template <typename Visit>
bool for_each_entry(int folder, Visit visit) {
    // Aligned for dirent64 records; each getdents64 call fills up to 16 KiB of them.
    alignas(alignof(dirent64)) char buffer[16384];
    while (true) {
        const ssize_t got = ::getdents64(folder, buffer, sizeof buffer);
        // Zero means the listing reached its end, a negative count a failing read; only the first
        // answers true.
        if (got <= 0) return got == 0;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            unsigned short length;
            // d_reclen is the length of this record, so adding it steps to the next; d_name is
            // NUL-terminated, which lets the string_view find its own end.
            std::memcpy(&length, buffer + at + offsetof(dirent64, d_reclen), sizeof length);
            const std::string_view name(buffer + at + offsetof(dirent64, d_name));
            if (name != "." && name != "..") visit(name);
            at += length;
        }
    }
}

}  // namespace

std::optional<std::vector<std::string>> list_folder(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    // readdir answers null both at the end and on a failing read, so either way the names gathered
    // so far are returned.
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
    // std::string's ordering compares bytes, so "spd-page0-10.txt" comes before "spd-page0-2.txt".
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> spd_page0_files(const std::string& folder) {
    std::vector<std::string> paths;
    for (const std::string& name : spd_page0_names(folder)) paths.push_back(path_join(folder, name));
    return paths;
}

std::optional<std::string> find_timeline_root(const std::string& folder) {
    // The folder itself wins even when subfolders also hold a timeline.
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
    // One candidate wins outright; among several, a single "memwarden-" one wins, so two
    // candidates with one packaged give that one, and two packaged give nothing.
    if (candidates.size() == 1) return candidates.front();
    if (packaged.size() == 1) return packaged.front();
    return std::nullopt;
}

FolderNames::FolderNames(int folder, std::vector<std::string>& pages, std::size_t& count) {
    count = 0;
    complete_ = for_each_entry(folder, [&](std::string_view name) {
        if (is_page0_name(name)) {
            // Strings below `count` are overwritten in place to reuse their room; only past the
            // vector's size are new ones added.
            if (count < pages.size())
                pages[count].assign(name);
            else
                pages.emplace_back(name);
            ++count;
            return;
        }
        // A name that is no page only marks its slot in `seen_`; names outside kNames are ignored.
        for (std::size_t i = 0; i < kNames.size(); ++i)
            if (name == kNames[i]) seen_[i] = true;
    });
}

bool FolderNames::may_hold(std::string_view name) const {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i]) return seen_[i] || !complete_;
    // A name outside kNames was never tracked, so it is always worth trying.
    return true;
}

}  // namespace memwarden
