/*
 * Builds the hostile archives for the end-to-end tests and watches the process that opens them.
 * Most builders write or copy a state folder below `parent`. pack_folder then measures its regular
 * files with find, packs it with tar, and removes the folder whatever tar returned.
 * pack_empty_folders writes the tar stream itself and gzips it, and pack_shape streams entries
 * into an ArchiveSink without making a folder. PeakWatch polls /proc on its own thread for the
 * running process's peak memory, while reads_below and extraction_folders inspect what that
 * process holds open or leaves behind.
 */
#include "support/hostile_packages.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/e2e_session.hpp"
#include "support/hostile_archive.hpp"
#include "util/text.hpp"

namespace memwarden::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

long peak_rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    // Also reached once the process is gone and its status file no longer opens.
    return -1;
}

PeakWatch::PeakWatch(pid_t pid, long ceiling_kb)
    : thread_([this, pid, ceiling_kb] {
          while (!stop_) {
              const long kb = peak_rss_kb(pid);
              // After the process ends every read gives -1, which never beats a real peak, so the
              // last value read stays.
              if (kb > peak_) peak_ = kb;
              if (kb > ceiling_kb) {
                  over_ = true;
                  ::kill(pid, SIGKILL);
              }
              std::this_thread::sleep_for(20ms);
          }
      }) {}

PeakWatch::~PeakWatch() {
    // The loop sees stop_ within one 20 ms sleep; polling goes on until destruction even after the
    // process has ended.
    stop_ = true;
    thread_.join();
}

namespace {

// The largest regular file below `folder` and the bytes of all of them.
void measure_files_below(const std::string& folder, const std::string& output_dir, HostilePackage& package) {
    // find walks below open folders, so a chain deeper than PATH_MAX is fine.
    const CommandResult sizes = run_command({"find", folder, "-type", "f", "-printf", "%s\\n"}, output_dir, 60s);
    // A line from_chars cannot parse leaves size at 0 and adds nothing.
    for (const auto& line : split_lines(sizes.out)) {
        std::uintmax_t size = 0;
        std::from_chars(line.data(), line.data() + line.size(), size);
        package.largest_file = std::max(package.largest_file, size);
        package.unpacked_bytes += size;
    }
}

}  // namespace

std::optional<HostilePackage> pack_folder(const std::string& parent, const std::string& name,
                                          const std::string& output_dir) {
    HostilePackage package;
    package.archive = parent + "/" + name + ".tar.gz";
    // Measured before packing because the folder is removed right after tar, packed or not.
    measure_files_below(parent + "/" + name, output_dir, package);
    const bool packed = run_command({"tar", "-czf", package.archive, "-C", parent, name}, output_dir, 120s).ok();
    remove_tree(parent + "/" + name, output_dir);
    if (!packed) return std::nullopt;
    package.packed_bytes = fs::file_size(package.archive);
    return package;
}

std::string demo_copy(const std::string& parent, const std::string& name) {
    const std::string top = parent + "/" + name;
    fs::copy(demo_state_dir(), top, fs::copy_options::recursive);
    return top;
}

std::optional<HostilePackage> pack_timeline(const std::string& parent, const std::string& name,
                                            const std::string& timeline, const std::string& output_dir) {
    write_file(parent + "/" + name + "/timeline.jsonl", timeline);
    return pack_folder(parent, name, output_dir);
}

std::optional<HostilePackage> pack_demo_with_long_capture_value(const std::string& parent, const std::string& name,
                                                                const std::string& file, const std::string& key,
                                                                char end, std::size_t value_bytes,
                                                                const std::string& output_dir) {
    const std::string top = demo_copy(parent, name);
    for (const auto& capture : fs::directory_iterator(top + "/events")) {
        const std::string path = capture.path().string() + "/" + file;
        // Captures without this file, or without `key` in it, are left as they are.
        if (!fs::exists(path)) continue;
        std::string text = read_file(path);
        const auto at = text.find(key);
        if (at == std::string::npos) continue;
        const auto from = at + key.size();
        // If `end` does not follow, npos - from is clamped by replace, so the rest of the file
        // becomes the value. For example, with key "size=", end '\n' and value_bytes 4,
        // "size=12\n" becomes "size=PPPP\n".
        text.replace(from, text.find(end, from) - from, std::string(value_bytes, 'P'));
        write_file(path, text);
    }
    return pack_folder(parent, name, output_dir);
}

std::optional<HostilePackage> pack_record_flood(const std::string& parent, const std::string& name, RecordFlood flood,
                                                const std::string& output_dir) {
    write_record_flood(parent + "/" + name, flood, demo_state_dir());
    return pack_folder(parent, name, output_dir);
}

std::optional<HostilePackage> pack_empty_folders(const std::string& parent, const std::string& name, std::size_t count,
                                                 const std::string& output_dir) {
    const std::string tar = parent + "/" + name + ".tar";
    {
        std::ofstream out(tar, std::ios::binary | std::ios::trunc);
        // Typeflag '5' is a directory and '0' a regular file; entries are 512-byte headers, with
        // data padded to whole blocks.
        out << tar_header(name + "/", '5', 0) << tar_header(name + "/events/", '5', 0);
        const std::string timeline = alert_line(0);
        out << tar_header(name + "/timeline.jsonl", '0', timeline.size()) << timeline
            << std::string((512 - timeline.size() % 512) % 512, '\0');
        for (std::size_t n = 0; n < count; ++n) out << tar_header(name + "/events/" + std::to_string(n) + "/", '5', 0);
        // Two zero blocks end the archive.
        out << std::string(1024, '\0');
        if (!out) return std::nullopt;
    }
    // gzip -f replaces the .tar with .tar.gz.
    if (!run_command({"gzip", "-f", tar}, output_dir, 120s).ok()) return std::nullopt;
    HostilePackage package;
    package.archive = tar + ".gz";
    package.packed_bytes = fs::file_size(package.archive);
    package.largest_file = package.unpacked_bytes = alert_line(0).size();
    return package;
}

namespace {

// `parent/name.tar.gz` of what `write` gives its sink.
std::optional<HostilePackage> pack_shape(const std::string& parent, const std::string& name,
                                         const std::function<void(ShapeSink&)>& write) {
    HostilePackage package;
    package.archive = parent + "/" + name + ".tar.gz";
    // Any std::exception from the sink or from `write` turns into nullopt. The sizes are read only
    // after finish().
    try {
        ArchiveSink sink(package.archive, name);
        write(sink);
        package.packed_bytes = sink.finish();
        package.largest_file = sink.largest_file();
        package.unpacked_bytes = sink.unpacked_bytes();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return package;
}

}  // namespace

std::optional<HostilePackage> pack_load_flood(const std::string& parent, const std::string& name, LoadFlood flood) {
    // `flood` is captured by reference, which holds because pack_shape calls the lambda before
    // returning.
    return pack_shape(parent, name, [&](ShapeSink& sink) { write_load_flood(flood, sink); });
}

std::optional<HostilePackage> pack_read_flood(const std::string& parent, const std::string& name, ReadFlood flood) {
    return pack_shape(parent, name, [&](ShapeSink& sink) { write_read_flood(flood, sink, demo_state_dir()); });
}

namespace {

std::string timeline_line(std::size_t n, std::string_view event, bool alert, std::string_view boot_id,
                          std::string_view flags, std::string_view dir) {
    // An empty `dir` gives "e{n}", so n = 7 names folder "e7".
    const std::string folder = dir.empty() ? std::string("e").append(std::to_string(n)) : std::string(dir);
    return timeline_head(n, event, alert, boot_id).append(flags).append(timeline_tail(folder));
}

}  // namespace

std::string alert_line(std::size_t n, std::string_view dir) {
    // The empty boot id makes timeline_head leave out the boot_id member.
    return timeline_line(n, "resume", true, "", "spd_changed", dir);
}

std::string boot_line(std::size_t n) {
    const std::string boot_id = std::string("b").append(std::to_string(n));
    return timeline_line(n, "boot", false, boot_id, "", "boot");
}

std::vector<std::string> extraction_folders(const std::string& work_dir) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(work_dir, error))
        if (entry.path().filename().string().rfind("memwarden-from-", 0) == 0) out.push_back(entry.path());
    return out;
}

bool remove_tree(const std::string& path, const std::string& output_dir) {
    // "--" stops a path that begins with '-' from being read as an option.
    return run_command({"rm", "-rf", "--", path}, output_dir, 120s).ok();
}

bool reads_below(pid_t pid, const std::string& folder) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    // A process that has ended has no fd folder, so the loop is empty and the result is false.
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        std::error_code link_error;
        const std::string target = fs::read_symlink(entry.path(), link_error);
        // The trailing "/" keeps a sibling such as "folder2" from matching "folder".
        if (link_error || !starts_with(target, folder + "/")) continue;
        struct stat info {};
        // stat follows the fd link to the open file itself, so only regular files count, not
        // sockets or pipes.
        if (::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        std::ifstream fdinfo("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
        std::string line;
        while (std::getline(fdinfo, line)) {
            if (line.rfind("flags:", 0) != 0) continue;
            // fdinfo prints the flags in octal; masking with O_ACCMODE ignores every bit except
            // the access mode.
            const unsigned long flags = std::stoul(trim(line.substr(6)), nullptr, 8);
            if ((flags & O_ACCMODE) == O_RDONLY) return true;
        }
    }
    return false;
}

}  // namespace memwarden::testing
