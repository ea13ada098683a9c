#include "support/hostile_shapes.hpp"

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

struct Named {
    RecordFlood flood;
    std::string_view name;
};

constexpr std::array<Named, std::size(kRecordFloods)> kNames = {{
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

}  // namespace

std::string_view record_flood_name(RecordFlood flood) {
    for (const Named& named : kNames)
        if (named.flood == flood) return named.name;
    return {};
}

bool parse_record_flood(std::string_view name, RecordFlood& flood) {
    for (const Named& named : kNames) {
        if (named.name != name) continue;
        flood = named.flood;
        return true;
    }
    return false;
}

void write_repeated(const std::string& path, std::string_view head, std::string_view unit, std::size_t count,
                    std::string_view tail) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!out) throw std::runtime_error("cannot write " + path);
    // Units a megabyte at a time: a few dozen writes for a 64 MiB file.
    const std::size_t per_chunk = std::max<std::size_t>(1, kMiB / unit.size());
    std::string chunk;
    chunk.reserve(per_chunk * unit.size());
    for (std::size_t n = 0; n < per_chunk; ++n) chunk.append(unit);
    bool ok = std::fwrite(head.data(), 1, head.size(), out.get()) == head.size();
    for (std::size_t left = count; ok && left > 0;) {
        const std::size_t units = std::min(left, per_chunk);
        ok = std::fwrite(chunk.data(), 1, units * unit.size(), out.get()) == units * unit.size();
        left -= units;
    }
    ok = ok && std::fwrite(tail.data(), 1, tail.size(), out.get()) == tail.size();
    if (!ok || std::fflush(out.get()) != 0) throw std::runtime_error("cannot write " + path);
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

}  // namespace memwarden::testing
