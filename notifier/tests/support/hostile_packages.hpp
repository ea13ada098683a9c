#pragma once
// Hostile packages for the end-to-end tests of `--from`: archives made from a
// folder the test writes (small packed, through repetition gzip folds away)
// or written entry by entry when there are too many entries to make on disk,
// the peak memory of the program that opens them, and the extraction folders
// it may leave in the work folder.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/hostile_read_floods.hpp"
#include "support/hostile_shapes.hpp"

namespace memwarden::testing {

// The peak resident set of a running process, in KiB; -1 when unreadable.
long peak_rss_kb(pid_t pid);

// VmHWM only grows while the process lives, so the last value read before it
// ends is its peak. A process past `ceiling_kb` is killed: a runaway case
// must fail the test, not take the machine's memory.
class PeakWatch {
public:
    PeakWatch(pid_t pid, long ceiling_kb);
    ~PeakWatch();
    PeakWatch(const PeakWatch&) = delete;
    PeakWatch& operator=(const PeakWatch&) = delete;

    long peak_kb() const { return peak_; }
    // Whether the ceiling was passed (and the process killed for it).
    bool over_ceiling() const { return over_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{-1};
    std::atomic<bool> over_{false};
    std::thread thread_;
};

struct HostilePackage {
    std::string archive;
    std::uintmax_t packed_bytes = 0;
    std::uintmax_t largest_file = 0;    // the largest regular file it unpacks to
    std::uintmax_t unpacked_bytes = 0;  // all its regular files together, a hard link as the file it names
};

// Packs the folder `parent/name` as `parent/name.tar.gz` with GNU tar and
// removes the folder (some are hundreds of MB); nothing when tar fails.
std::optional<HostilePackage> pack_folder(const std::string& parent, const std::string& name,
                                          const std::string& output_dir);

// A package `parent/name.tar.gz` of `count` empty folders "name/events/{n}/",
// written as a tar stream and not made on disk first (that takes longer than
// the program needs to unpack them).
std::optional<HostilePackage> pack_empty_folders(const std::string& parent, const std::string& name, std::size_t count,
                                                 const std::string& output_dir);

// A copy of the demo state folder as `parent/name`; its path.
std::string demo_copy(const std::string& parent, const std::string& name);

// Packs `parent/name` holding only `timeline` as its timeline.jsonl.
std::optional<HostilePackage> pack_timeline(const std::string& parent, const std::string& name,
                                            const std::string& timeline, const std::string& output_dir);

// The demo with the first value after `key` in every capture's `file` (up to
// `end`, the end of its line or its closing quote) made `value_bytes` long.
std::optional<HostilePackage> pack_demo_with_long_capture_value(const std::string& parent, const std::string& name,
                                                                const std::string& file, const std::string& key,
                                                                char end, std::size_t value_bytes,
                                                                const std::string& output_dir);

// Packs `parent/name` written as write_record_flood makes `flood` on the demo.
std::optional<HostilePackage> pack_record_flood(const std::string& parent, const std::string& name, RecordFlood flood,
                                                const std::string& output_dir);

// Packs `parent/name.tar.gz` of `flood`, written as an archive straight
// away (see hostile_archive.hpp).
std::optional<HostilePackage> pack_load_flood(const std::string& parent, const std::string& name, LoadFlood flood);
std::optional<HostilePackage> pack_read_flood(const std::string& parent, const std::string& name, ReadFlood flood);

// Timeline lines of capture number `n` (its time stamp counts seconds from
// the first of January): an alert that names no boot, its capture in
// `dir` ("e{n}" when empty), and a boot with a boot id of its own (all boots
// name one capture folder, which keeps a long timeline small packed).
std::string alert_line(std::size_t n, std::string_view dir = {});
std::string boot_line(std::size_t n);

// The `memwarden-from-*` folders in `work_dir`.
std::vector<std::string> extraction_folders(const std::string& work_dir);

// Removes a tree however deep (rm does not build whole paths); whether it went.
bool remove_tree(const std::string& path, const std::string& output_dir);

// Whether `pid` holds a read-only descriptor on a file below `folder`: the
// loader reads what the unpacker wrote.
bool reads_below(pid_t pid, const std::string& folder);

}  // namespace memwarden::testing
