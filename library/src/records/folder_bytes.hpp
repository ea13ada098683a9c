#pragma once
// Reading one capture folder's bytes within an allowance, before any of them
// is parsed: the one listing, then every file by its bare name, each counted
// from its size before it is read. Only system calls and the buffers of a
// FolderBytes, so any thread may read a folder ahead of its turn.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace memwarden {

// What a capture folder may be read ahead of its turn: a realistic one's
// files come to a few dozen kilobytes. A larger one is read again in its
// turn, within what the load has left, so the folders read ahead never hold
// more than this each, however large they are; and a buffer left larger than
// this gives its room back.
inline constexpr std::size_t kReadAheadAllowance = std::size_t{1} << 20;

// One file of a capture folder as read: its text ("" unless usable).
struct FileRead {
    std::string text;
    bool usable = false;  // a regular UTF-8 file within the cap
    bool opened = false;
};

// The bytes of one capture folder, read and not yet parsed. One reader
// refills these buffers folder after folder; a text a capture keeps is moved
// out of them.
struct FolderBytes {
    int folder = -1;              // still open: the summary is read late, when needed
    bool summary_listed = false;  // "dimm-summary.txt" may be there
    // The bytes reading may take, set for every folder; a folder holding more
    // is `over`, and what was read of it is not the whole. `spent` counts
    // every byte read, whatever became of it.
    std::size_t allowance = kReadAheadAllowance;
    std::size_t spent = 0;
    bool over = false;
    FileRead dmidecode, meta, dmi, hub, recover, system;
    FileRead e820;  // "e820.txt", or "e820-system-ram.txt" when there is none
    FileRead dmesg;
    std::size_t pages = 0;  // the first `pages` of each are this folder's, sorted
    std::vector<std::string> page_names;
    std::vector<std::string> page_texts;
    std::string summary;  // "dimm-summary.txt", read late
    // Where each file is read first: a text that is no use (not UTF-8) then
    // leaves its room here for the next, and only a usable one is handed on.
    std::string scratch;

    FolderBytes() = default;
    FolderBytes(const FolderBytes&) = delete;
    FolderBytes& operator=(const FolderBytes&) = delete;
    ~FolderBytes() { close_folder(); }

    void close_folder();

    // The largest file that may still be read.
    std::size_t room() const;

    // Reads `name` of the open folder into `out` within the room left,
    // counting what it read; "" when the name is not there or unusable, and
    // `over` set when the file is larger than the room.
    bool read_file(const char* name, std::string& out, bool* opened = nullptr);

    // Gives back the buffers' room once it is over the read-ahead allowance,
    // so that no reader keeps what its largest folder once needed.
    void trim_room();
};

// Reads the open capture folder `folder` (taken over) into `out` within
// `allowance`: the one listing first, then every file by its bare name.
void read_folder(int folder, std::size_t allowance, FolderBytes& out);

// What reading the open folder `folder` would spend at the most, from the
// sizes its entries claim, so a folder plainly over what a load has left is
// passed over without a byte of it read. Lists the folder again from its
// start, in `scratch`'s page names.
std::size_t reckon_folder(int folder, FolderBytes& scratch);

// A path holding a NUL byte names no folder: every system call would cut it
// short there and read another one.
bool has_nul(const std::string& path);

// Failures to open a folder that mean no folder is there, as stat would say.
// Any other failure (rights, descriptors running out) takes the by-path
// reading, which decides as it always has.
bool is_plainly_absent(int error);

// Opens the capture folder at `path` (or `name` inside the open folder
// `base`); -1 with errno set when it cannot.
int open_capture_folder(const std::string& path);
int open_capture_folder_at(int base, const std::string& name);

// A capture folder as a load found it named: its path, and the bare name it
// is looked up by inside the events folder.
struct FolderToLoad {
    const std::string* dir;  // an event's, which outlives the load
    std::string name;
};

// What looking a folder up by its bare name found.
enum class Lookup {
    read,     // opened and read into the FolderBytes
    absent,   // plainly no folder there
    by_path,  // left to the reading by its whole path
};

// The lookup of one folder by its bare name inside the open events folder
// where it can be, reading it into `bytes` within `allowance` when found.
Lookup look_up(const FolderToLoad& folder, int events_fd, std::size_t allowance, FolderBytes& bytes);

// Whether the folder is there at all, for the count of those a load leaves
// out: one look each, nothing read.
bool folder_exists(const FolderToLoad& folder, int events_fd);

}  // namespace memwarden
