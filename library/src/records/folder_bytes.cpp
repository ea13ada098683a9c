#include "records/folder_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>

#include "records/folder_listing.hpp"
#include "util/files.hpp"

namespace memwarden {
namespace {

// A capture folder is listed, so it needs reading rights, as opendir would.
constexpr int kCaptureFolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// Whether a read within `cap` that refused a file of `refused` bytes found
// the folder over its allowance: the file itself is within its cap.
bool past_allowance(std::size_t refused, std::size_t cap) {
    return refused > 0 && refused <= kCaptureFileCap && cap < kCaptureFileCap;
}

// read_file for a name the listing may hold; an unlisted name reads as one
// that cannot be opened, and so does any once the folder is over its
// allowance.
void read_listed(const FolderNames& names, const char* name, FileRead& out, FolderBytes& bytes) {
    out.usable = out.opened = false;
    if (names.may_hold(name)) {
        out.usable = bytes.read_file(name, out.text, &out.opened);
        if (!bytes.over) return;
    }
    out.text.clear();
    out.usable = out.opened = false;
}

}  // namespace

void FolderBytes::close_folder() {
    if (folder >= 0) ::close(folder);
    folder = -1;
}

std::size_t FolderBytes::room() const {
    return std::min(kCaptureFileCap, allowance - std::min(allowance, spent));
}

bool FolderBytes::read_file(const char* name, std::string& out, bool* opened) {
    if (over) {
        out.clear();
        return false;
    }
    const std::size_t cap = room();
    std::size_t refused = 0;
    std::size_t read = 0;
    // A page or log that is not UTF-8 is read in full all the same; fresh
    // room for each such file was a page fault per page, most of a load of
    // many of them under a hypervisor.
    const bool usable = read_text_into_at(folder, name, scratch, cap, opened, &refused, &read);
    if (usable)
        out.swap(scratch);
    else
        out.clear();
    spent += read;
    if (past_allowance(refused, cap)) over = true;
    return usable;
}

void FolderBytes::trim_room() {
    const std::array<FileRead*, 8> files = {&dmidecode, &meta, &dmi, &hub, &recover, &system, &e820, &dmesg};
    std::size_t room = summary.capacity() + scratch.capacity();
    for (const FileRead* file : files) room += file->text.capacity();
    for (const std::string& text : page_texts) room += text.capacity();
    for (const std::string& name : page_names) room += name.capacity();
    room += (page_texts.capacity() + page_names.capacity()) * sizeof(std::string);
    if (room <= kReadAheadAllowance) return;
    for (FileRead* file : files) std::string().swap(file->text);
    std::string().swap(summary);
    std::string().swap(scratch);
    std::vector<std::string>().swap(page_names);
    std::vector<std::string>().swap(page_texts);
    pages = 0;
}

void read_folder(int folder, std::size_t allowance, FolderBytes& out) {
    out.close_folder();
    out.folder = folder;
    out.allowance = allowance;
    out.spent = 0;
    out.over = false;
    const FolderNames names(folder, out.page_names, out.pages);
    out.summary_listed = names.may_hold("dimm-summary.txt");

    read_listed(names, "dmidecode-memory.txt", out.dmidecode, out);
    read_listed(names, "meta.txt", out.meta, out);
    read_listed(names, "dmi-sysfs.txt", out.dmi, out);
    read_listed(names, "hub.json", out.hub, out);
    read_listed(names, "recover.json", out.recover, out);
    read_listed(names, "system.json", out.system, out);

    // "e820.txt" counts once it exists, also when it cannot be read; its
    // existence is asked separately only when opening it failed.
    read_listed(names, "e820.txt", out.e820, out);
    if (!out.over && !out.e820.opened && !(names.may_hold("e820.txt") && path_exists_at(folder, "e820.txt")))
        read_listed(names, "e820-system-ram.txt", out.e820, out);

    read_listed(names, "dmesg-spd5118.txt", out.dmesg, out);

    std::sort(out.page_names.begin(), out.page_names.begin() + static_cast<std::ptrdiff_t>(out.pages));
    if (out.page_texts.size() < out.pages) out.page_texts.resize(out.pages);
    for (std::size_t i = 0; i < out.pages && !out.over; ++i)
        out.read_file(out.page_names[i].c_str(), out.page_texts[i]);  // "" when unusable
}

std::size_t reckon_folder(int folder, FolderBytes& scratch) {
    if (::lseek(folder, 0, SEEK_SET) != 0) return 0;  // the read decides
    const FolderNames names(folder, scratch.page_names, scratch.pages);
    // A name that is there, and what reading it would cost: nothing when it
    // is no regular file within the cap, as reading it would find.
    const auto entry = [&](const char* name, std::size_t& cost) {
        struct stat st {};
        if (!names.may_hold(name) || ::fstatat(folder, name, &st, 0) != 0) return false;
        const auto size = static_cast<std::size_t>(st.st_size);
        cost = S_ISREG(st.st_mode) && size <= kCaptureFileCap ? size : 0;
        return true;
    };
    std::size_t total = 0;
    std::size_t cost = 0;
    for (const char* name : {"dmidecode-memory.txt", "dimm-summary.txt", "meta.txt", "dmi-sysfs.txt", "hub.json",
                             "recover.json", "system.json", "dmesg-spd5118.txt"})
        if (entry(name, cost)) total += cost;
    if (entry("e820.txt", cost) || entry("e820-system-ram.txt", cost)) total += cost;
    for (std::size_t i = 0; i < scratch.pages; ++i)
        if (entry(scratch.page_names[i].c_str(), cost)) total += cost;
    return total;
}

bool has_nul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

bool is_plainly_absent(int error) {
    return error == ENOENT || error == ENOTDIR;
}

int open_capture_folder(const std::string& path) {
    return ::open(path.c_str(), kCaptureFolderFlags);
}

int open_capture_folder_at(int base, const std::string& name) {
    return ::openat(base, name.c_str(), kCaptureFolderFlags);
}

Lookup look_up(const FolderToLoad& folder, int events_fd, std::size_t allowance, FolderBytes& bytes) {
    bytes.over = false;
    bytes.spent = 0;
    if (folder.dir->empty() || events_fd < 0 || folder.name.empty() || has_nul(folder.name)) return Lookup::by_path;
    const int fd = open_capture_folder_at(events_fd, folder.name);
    if (fd >= 0) {
        read_folder(fd, allowance, bytes);
        return Lookup::read;
    }
    return is_plainly_absent(errno) ? Lookup::absent : Lookup::by_path;
}

bool folder_exists(const FolderToLoad& folder, int events_fd) {
    if (folder.dir->empty()) return false;
    if (events_fd < 0 || folder.name.empty() || has_nul(folder.name))
        return !has_nul(*folder.dir) && is_directory(*folder.dir);
    struct stat st {};
    return ::fstatat(events_fd, folder.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace memwarden
