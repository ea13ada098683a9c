#include "support/hostile_shapes.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace memwarden::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// A capture file or baseline.json past this counts as unusable, so each
// flood fills it up to this and no further.
constexpr std::size_t kCaptureCap = 64 * kMiB;
constexpr std::size_t kTimelineValueBytes = 100 * kMiB;
constexpr std::size_t kTimelineLines = 5'000'000;

constexpr std::array<NamedFlood<RecordFlood>, std::size(kRecordFloods)> kNames = {{
    {RecordFlood::hub_objects, "hub-objects"},
    {RecordFlood::recover_objects, "recover-objects"},
    {RecordFlood::system_arrays, "system-arrays"},
    {RecordFlood::timeline_value, "timeline-value"},
    {RecordFlood::timeline_lines, "timeline-lines"},
    {RecordFlood::dmidecode_blocks, "dmidecode-blocks"},
    {RecordFlood::dimm_summary_records, "dimm-summary-records"},
    {RecordFlood::meta_pairs, "meta-pairs"},
    {RecordFlood::dmi_pairs, "dmi-pairs"},
    {RecordFlood::e820_lines, "e820-lines"},
}};

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text of `path` ending in a line break, so that what follows starts a
// line of its own.
std::string whole_lines(const std::string& path) {
    std::string text = read_whole(path);
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

// How many `unit`s fit between `head` and `tail` within `cap` bytes.
std::size_t units_within(std::size_t cap, std::string_view head, std::string_view unit, std::string_view tail) {
    const std::size_t fixed = head.size() + tail.size();
    return fixed >= cap ? 0 : (cap - fixed) / unit.size();
}

// Fills `path` up to the cap with `unit` after `head`.
void fill_to_cap(const std::string& path, std::string_view head, std::string_view unit, std::string_view tail) {
    write_repeated(path, head, unit, units_within(kCaptureCap, head, unit, tail), tail);
}

// The capture folder of the demo's newest event: the last component of the
// "dir" of its last timeline line.
std::string newest_capture(const std::string& dir) {
    const std::string timeline = read_whole(dir + "/timeline.jsonl");
    const std::size_t line = timeline.rfind('\n', timeline.size() - 2);
    const std::string last = timeline.substr(line == std::string::npos ? 0 : line + 1);
    const std::string key = R"("dir":")";
    const std::size_t at = last.find(key);
    if (at == std::string::npos) throw std::runtime_error("no dir in the demo's last timeline line");
    const std::string recorded = last.substr(at + key.size(), last.find('"', at + key.size()) - at - key.size());
    return dir + "/events/" + recorded.substr(recorded.rfind('/') + 1);
}

// A block the dmidecode reader takes as one populated memory device: the
// handle line opens it (and closes the one before), a size with a digit and
// a locator make it a module.
constexpr std::string_view kMinimalDevice = "Handle DMI type 17,\nSize:1\nLocator:a\n";

// The pairs "k0=1" to "k{count - 1}=1": repeated as a short cycle, they
// pack to almost nothing.
std::string pair_cycle(std::size_t count) {
    std::string out;
    for (std::size_t n = 0; n < count; ++n) out.append("k").append(std::to_string(n)).append("=1\n");
    return out;
}

// Writes `run` to `out`, its repeats a megabyte at a time.
bool write_run(std::FILE* out, const Run& run) {
    if (run.text.empty() || run.count == 0) return true;
    if (run.count == 1) return std::fwrite(run.text.data(), 1, run.text.size(), out) == run.text.size();
    const std::size_t per_chunk = std::clamp<std::size_t>(kMiB / run.text.size(), 1, run.count);
    std::string chunk;
    chunk.reserve(per_chunk * run.text.size());
    for (std::size_t n = 0; n < per_chunk; ++n) chunk.append(run.text);
    for (std::size_t left = run.count; left > 0;) {
        const std::size_t units = std::min(left, per_chunk);
        const std::size_t bytes = units * run.text.size();
        if (std::fwrite(chunk.data(), 1, bytes, out) != bytes) return false;
        left -= units;
    }
    return true;
}

void write_runs(const std::string& path, const std::vector<Run>& runs) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!out) throw std::runtime_error("cannot write " + path);
    bool ok = true;
    for (const Run& run : runs) ok = ok && write_run(out.get(), run);
    if (!ok || std::fflush(out.get()) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string_view record_flood_name(RecordFlood flood) {
    return flood_name_in(kNames, flood);
}

bool parse_record_flood(std::string_view name, RecordFlood& flood) {
    return parse_flood_in(kNames, name, flood);
}

void write_repeated(const std::string& path, std::string_view head, std::string_view unit, std::size_t count,
                    std::string_view tail) {
    write_runs(path, {{std::string(head)}, {std::string(unit), count}, {std::string(tail)}});
}

std::vector<std::string> write_record_flood(const std::string& dir, RecordFlood flood, const std::string& demo_dir) {
    if (flood == RecordFlood::timeline_lines) {
        fs::create_directories(dir);
        write_repeated(dir + "/timeline.jsonl", "", "{\"event\":\"x\"}\n", kTimelineLines, "");
        return {dir + "/timeline.jsonl"};
    }
    fs::copy(demo_dir, dir, fs::copy_options::recursive);
    const std::string capture = newest_capture(dir);
    const auto file = [&](const char* name) { return capture + "/" + name; };
    switch (flood) {
        case RecordFlood::hub_objects:
            fill_to_cap(file("hub.json"), R"({"attempts":[{})", ",{}", "]}\n");
            return {file("hub.json")};
        case RecordFlood::recover_objects:
            fill_to_cap(file("recover.json"), R"({"actions":[{})", ",{}", "]}\n");
            return {file("recover.json")};
        case RecordFlood::system_arrays:
            fill_to_cap(file("system.json"), R"({"padding":[[])", ",[]", "]}\n");
            fill_to_cap(dir + "/baseline.json", R"({"padding":[[])", ",[]", "]}\n");
            return {file("system.json"), dir + "/baseline.json"};
        case RecordFlood::timeline_value: {
            const std::string path = dir + "/timeline.jsonl";
            const std::string head = whole_lines(path) +
                                     R"({"ts":"2026-01-29T09:00:00+01:00","event":"resume","alert":true,)"
                                     R"("flags":"spd_changed","padding":[{})";
            write_repeated(path, head, ",{}", kTimelineValueBytes / 3, "]}\n");
            return {path};
        }
        case RecordFlood::dmidecode_blocks: {
            const std::string path = file("dmidecode-memory.txt");
            fill_to_cap(path, whole_lines(path), kMinimalDevice, "");
            return {path};
        }
        case RecordFlood::dimm_summary_records:
            // The summary is read only when the dmidecode listing names no module.
            fs::remove(file("dmidecode-memory.txt"));
            fill_to_cap(file("dimm-summary.txt"), "", "a=1\n", "");
            return {file("dimm-summary.txt")};
        case RecordFlood::meta_pairs:
        case RecordFlood::dmi_pairs: {
            const std::string path = file(flood == RecordFlood::meta_pairs ? "meta.txt" : "dmi-sysfs.txt");
            fill_to_cap(path, whole_lines(path), pair_cycle(10), "");
            return {path};
        }
        case RecordFlood::e820_lines: {
            const std::string path = file("e820.txt");
            fill_to_cap(path, whole_lines(path), "x\n", "");
            return {path};
        }
        case RecordFlood::timeline_lines:
            break;
    }
    return {};
}

std::vector<std::string> files_below(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) out.push_back(entry.path().string());
    return out;
}

std::size_t runs_size(const std::vector<Run>& runs) {
    std::size_t size = 0;
    for (const Run& run : runs) size += run.text.size() * run.count;
    return size;
}

std::string FolderSink::place(const std::string& path) {
    const std::string full = top_ + "/" + path;
    const std::string folder = full.substr(0, full.rfind('/'));
    if (folder != made_) {
        fs::create_directories(folder);
        made_ = folder;
    }
    return full;
}

void FolderSink::file(const std::string& path, const std::vector<Run>& runs) {
    write_runs(place(path), runs);
}

void FolderSink::link(const std::string& path, const std::string& target) {
    const std::string full = place(path);
    if (::link((top_ + "/" + target).c_str(), full.c_str()) != 0)
        throw std::runtime_error("cannot link " + full + " to " + target);
}

std::string timeline_head(std::size_t n, std::string_view event, bool alert, std::string_view boot_id, int month) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-%02d-%02zuT%02zu:%02zu:%02zu+01:00", month, 1 + n / 86400 % 28,
                  n / 3600 % 24, n / 60 % 60, n % 60);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a
    // literal added to a temporary string.
    std::string out;
    out.append(R"({"ts":")").append(stamp).append(R"(","event":")").append(event).append("\",");
    if (!boot_id.empty()) out.append(R"("boot_id":")").append(boot_id).append("\",");
    return out.append(R"("alert":)").append(alert ? "true" : "false").append(R"(,"flags":")");
}

std::string timeline_tail(std::string_view dir) {
    std::string out(R"(","memtotal_kb":49270723,"dir":"/var/log/memwarden/events/)");
    return out.append(dir).append("\"}\n");
}

namespace {

constexpr std::size_t kKiB = 1024;

constexpr std::array<NamedFlood<LoadFlood>, std::size(kLoadFloods)> kLoadNames = {{
    {LoadFlood::dmidecode_folders, "dmidecode-folders"},
    {LoadFlood::dmidecode_folders_5000, "dmidecode-folders-5000"},
    {LoadFlood::dmesg_folders, "dmesg-folders"},
    {LoadFlood::timeline_flags, "timeline-flags"},
    {LoadFlood::timeline_records, "timeline-records"},
    {LoadFlood::hub_folders, "hub-folders"},
    {LoadFlood::page_files, "page-files"},
    {LoadFlood::e820_folders, "e820-folders"},
}};

std::string numbered(std::string_view text, std::size_t n) {
    return std::string(text).append(std::to_string(n));
}

std::string capture_name(std::size_t n) {
    return numbered("c", n);
}

// Memory devices per dmidecode text: just within its budget of 1,000.
constexpr std::size_t kDevicesPerText = 999;

void dmidecode_folders(ShapeSink& sink, std::size_t folders) {
    own_folder_timeline(sink, folders, false);
    for (std::size_t n = 0; n < folders; ++n) {
        const std::string first = numbered("Handle DMI type 17,\nSize:1\nLocator:c", n) + "\n";
        sink.file(capture_file(n, "dmidecode-memory.txt"),
                  {{first}, {std::string(kMinimalDevice), kDevicesPerText - 1}});
    }
}

void dmesg_folders(ShapeSink& sink, std::size_t folders, std::size_t log_bytes) {
    own_folder_timeline(sink, folders, true);
    for (std::size_t n = 0; n < folders; ++n) {
        const std::string head = numbered("[    3.912406] spd5118 0-0051: capture ", n) + "\n";
        // Lines of one character: gzip packs them at its best ratio.
        sink.file(capture_file(n, "dmesg-spd5118.txt"), {{head}, {"x\n", (log_bytes - head.size()) / 2}});
    }
}

void timeline_flags(ShapeSink& sink, std::size_t boots, std::size_t flags_bytes) {
    std::vector<Run> runs;
    runs.reserve(3 * boots);
    for (std::size_t n = 0; n < boots; ++n) {
        char counter[16];
        const int width = std::snprintf(counter, sizeof counter, "%06zu,", n);
        runs.push_back({timeline_head(n, "boot", false, numbered("b", n)) + counter});
        runs.push_back({"f", flags_bytes - static_cast<std::size_t>(width)});
        runs.push_back({timeline_tail("boot")});
    }
    sink.file("timeline.jsonl", runs);
}

void timeline_records(ShapeSink& sink, std::size_t records, std::size_t padding) {
    std::vector<Run> runs;
    runs.reserve(3 * records);
    for (std::size_t n = 0; n < records; ++n) {
        std::string line = timeline_head(n, "boot", false, numbered("b", n)) + timeline_tail("boot");
        line.resize(line.size() - 2);  // the closing "}\n"
        runs.push_back({line + R"(,"padding":[{})"});
        runs.push_back({",{}", padding - 1});
        runs.push_back({"]}\n"});
    }
    sink.file("timeline.jsonl", runs);
}

void hub_folders(ShapeSink& sink, std::size_t folders, std::size_t attempts) {
    own_folder_timeline(sink, folders, true);
    for (std::size_t n = 0; n < folders; ++n)
        sink.file(capture_file(n, "hub.json"),
                  {{numbered(R"({"ts":"c)", n) + R"(","attempts":[{})"}, {",{}", attempts - 1}, {"]}\n"}});
}

// One alert whose capture folder holds `pages` pages of about `page_bytes`
// each; the reports quote the "0000:" line of every page.
void page_files(ShapeSink& sink, std::size_t pages, std::size_t page_bytes) {
    sink.file("timeline.jsonl", {{timeline_head(0, "resume", true, "b0") + "spd_changed" + timeline_tail("pages")}});
    for (std::size_t n = 0; n < pages; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "events/pages/spd-page0-%06zu.txt", n);
        char head[128];
        const int length =
            std::snprintf(head, sizeof head, "# SPD5118 hub 0-0051: page 0, dump %zu\n0000: 30 10 12 02 %02zx %02zx\n",
                          n, n >> 8 & 0xff, n & 0xff);
        sink.file(name, {{head}, {"x\n", (page_bytes - static_cast<std::size_t>(length)) / 2}});
    }
}

void e820_folders(ShapeSink& sink, std::size_t folders, std::size_t lines, std::size_t line_bytes) {
    own_folder_timeline(sink, folders, false);
    for (std::size_t n = 0; n < folders; ++n)
        sink.file(capture_file(n, "e820.txt"),
                  {{numbered("# e820 map, capture ", n) + "\n"}, {std::string(line_bytes - 1, 'x') + "\n", lines}});
}

}  // namespace

std::string capture_file(std::size_t n, std::string_view file) {
    return std::string("events/").append(capture_name(n)).append("/").append(file);
}

void own_folder_timeline(ShapeSink& sink, std::size_t count, bool alerts) {
    std::string timeline;
    for (std::size_t n = 0; n < count; ++n) {
        if (alerts)
            timeline += timeline_head(n, "resume", true, "b0") + "spd_changed";
        else
            timeline += timeline_head(n, "boot", false, numbered("b", n));
        timeline += timeline_tail(capture_name(n));
    }
    sink.file("timeline.jsonl", {{timeline}});
}

std::string_view load_flood_name(LoadFlood flood) {
    return flood_name_in(kLoadNames, flood);
}

bool parse_load_flood(std::string_view name, LoadFlood& flood) {
    return parse_flood_in(kLoadNames, name, flood);
}

// The sizes: a load that kept the whole of any of these would hold far more
// than 512 MiB, yet each packs to under 1 MB (deflate packs at best about
// 1,000 to 1, which bounds the bytes of the shapes of large files), and a
// timeline stays well below 512 MiB itself, as it is read whole.
void write_load_flood(LoadFlood flood, ShapeSink& sink) {
    switch (flood) {
        case LoadFlood::dmidecode_folders:
            return dmidecode_folders(sink, 1'000);
        case LoadFlood::dmidecode_folders_5000:
            return dmidecode_folders(sink, 5'000);
        case LoadFlood::dmesg_folders:
            return dmesg_folders(sink, 800, kMiB);
        case LoadFlood::timeline_flags:
            return timeline_flags(sink, 4'096, 64 * kKiB);
        case LoadFlood::timeline_records:
            // With the record's own eight values and the list, 99,909 values.
            return timeline_records(sink, 300, 99'900);
        case LoadFlood::hub_folders:
            return hub_folders(sink, 300, 99'000);
        case LoadFlood::page_files:
            // Pages of some size: tiny ones, even as many as the package's
            // entry cap lets in, cost the window time but little memory.
            return page_files(sink, 20'000, 28 * kKiB);
        case LoadFlood::e820_folders:
            // 9,990 table lines within the 64 MiB cap.
            return e820_folders(sink, 10, 9'990, 6'600);
    }
}

}  // namespace memwarden::testing
