// Loading a state folder made of millions of tiny records, or of many files
// each within its own budget, beside the raw read of the same files. One
// flood per process, so the peak memory belongs to that flood alone:
//   bench_hostile_load --shape=NAME [benchmark flags]
// NAME is a record flood (hub-objects, recover-objects, system-arrays,
// timeline-value, timeline-lines, dmidecode-blocks, dimm-summary-records,
// meta-pairs, dmi-pairs, e820-lines), a load flood (dmidecode-folders,
// dmidecode-folders-5000, dmesg-folders, timeline-flags, timeline-records,
// hub-folders, page-files, e820-folders) or a read flood (boot-page-links,
// boot-page-links-64, invalid-pages, dmesg-links, log-then-page-links-40,
// log-then-page-links-45, demo-comma-flags, demo-comma-hub, demo-valid-pages,
// demo-records-2000, demo-records-5000, lines-then-demo).
// The load runs before the raw read: the raw read holds each file whole, and
// a process's peak memory never comes down again.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "state/loaded_state.hpp"
#include "support/bench_args.hpp"
#include "support/hostile_read_floods.hpp"
#include "support/hostile_shapes.hpp"
#include "support/synthetic_state.hpp"

namespace {

using namespace memwarden;
using namespace memwarden::bench;
using memwarden::testing::LoadFlood;
using memwarden::testing::ReadFlood;
using memwarden::testing::RecordFlood;

using Chosen = std::variant<RecordFlood, LoadFlood, ReadFlood>;

constexpr const char* kDemoDir = MEMWARDEN_SOURCE_DIR "/examples/demo-state";

struct Flood {
    std::string name;
    std::string dir;                 // the state folder, the package root of the load
    std::vector<std::string> files;  // every file in it, a hard link as a file of its own
    std::size_t bytes = 0;           // what they hold, each name counted
    std::size_t largest = 0;
};

void add_counters(benchmark::State& run, const Flood& flood) {
    run.counters["files"] = static_cast<double>(flood.files.size());
    run.counters["bytes"] = static_cast<double>(flood.bytes);
    run.counters["largest_file"] = static_cast<double>(flood.largest);
    run.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}

void register_benchmarks(const Flood& flood) {
    // The window's load: the source on the main thread, the rest on a worker.
    benchmark::RegisterBenchmark(("load/" + flood.name).c_str(), [&flood](benchmark::State& run) {
        std::size_t events = 0;
        for (auto _ : run) {
            LoadedState state = load_state_from(state_source(flood.dir));
            events = state.events.size();
            benchmark::DoNotOptimize(state.analysis.pattern.data());
        }
        add_counters(run, flood);
        run.counters["events"] = static_cast<double>(events);
    })->Unit(benchmark::kMillisecond);

    // Every name read whole, a hard link as often as it is named.
    benchmark::RegisterBenchmark(("raw_read/" + flood.name).c_str(), [&flood](benchmark::State& run) {
        std::size_t read = 0;
        for (auto _ : run) benchmark::DoNotOptimize(read = read_all_bytes(flood.files));
        add_counters(run, flood);
        run.counters["raw_bytes"] = static_cast<double>(read);
    })->Unit(benchmark::kMillisecond);

    // The same names through one small buffer, kept nowhere.
    benchmark::RegisterBenchmark(("stream_read/" + flood.name).c_str(), [&flood](benchmark::State& run) {
        std::size_t read = 0;
        for (auto _ : run) benchmark::DoNotOptimize(read = stream_all_bytes(flood.files));
        add_counters(run, flood);
    })->Unit(benchmark::kMillisecond);
}

void print_name(std::string_view name) {
    std::fprintf(stderr, " %.*s", static_cast<int>(name.size()), name.data());
}

void print_shapes() {
    std::fprintf(stderr, "shapes:");
    for (const RecordFlood flood : testing::kRecordFloods) print_name(testing::record_flood_name(flood));
    for (const LoadFlood flood : testing::kLoadFloods) print_name(testing::load_flood_name(flood));
    for (const ReadFlood flood : testing::kReadFloods) print_name(testing::read_flood_name(flood));
    std::fprintf(stderr, "\n");
}

std::optional<Chosen> parse_shape(std::string_view name) {
    RecordFlood record{};
    if (testing::parse_record_flood(name, record)) return record;
    LoadFlood load{};
    if (testing::parse_load_flood(name, load)) return load;
    ReadFlood read{};
    if (testing::parse_read_flood(name, read)) return read;
    return std::nullopt;
}

std::string shape_name(const Chosen& chosen) {
    if (const RecordFlood* record = std::get_if<RecordFlood>(&chosen))
        return std::string(testing::record_flood_name(*record));
    if (const LoadFlood* load = std::get_if<LoadFlood>(&chosen)) return std::string(testing::load_flood_name(*load));
    return std::string(testing::read_flood_name(std::get<ReadFlood>(chosen)));
}

void write_shape(const Chosen& chosen, const std::string& dir) {
    if (const RecordFlood* record = std::get_if<RecordFlood>(&chosen)) {
        testing::write_record_flood(dir, *record, kDemoDir);
        return;
    }
    testing::FolderSink sink(dir);
    if (const LoadFlood* load = std::get_if<LoadFlood>(&chosen))
        testing::write_load_flood(*load, sink);
    else
        testing::write_read_flood(std::get<ReadFlood>(chosen), sink, kDemoDir);
}

}  // namespace

int main(int argc, char** argv) {
    // `--shape` is this program's own and names a flood, not a synthetic
    // shape: taken out before Google Benchmark sees the rest.
    std::optional<Chosen> chosen;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 8) != "--shape=") {
            argv[kept++] = argv[i];
            continue;
        }
        chosen = parse_shape(arg.substr(8));
        if (!chosen) {
            std::fprintf(stderr, "bench_hostile_load: unknown shape %s\n", argv[i] + 8);
            print_shapes();
            return 2;
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    if (!chosen) {
        std::fprintf(stderr, "bench_hostile_load: --shape=NAME is needed (one shape per process)\n");
        print_shapes();
        return 2;
    }

    const std::string root = make_bench_root("bench_hostile_load");
    if (root.empty()) return 1;
    Flood flood;
    flood.name = shape_name(*chosen);
    flood.dir = root + "/state";
    try {
        write_shape(*chosen, flood.dir);
        flood.files = testing::files_below(flood.dir);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_hostile_load: %s\n", error.what());
        remove_tree(root);
        return 1;
    }
    // Sizes from stat, not a read: a read would hold the largest file whole
    // before the load's peak is taken.
    for (const std::string& file : flood.files) {
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0) continue;
        const auto size = static_cast<std::size_t>(info.st_size);
        flood.bytes += size;
        flood.largest = std::max(flood.largest, size);
    }
    std::fprintf(stderr, "state: %s, %zu files, %zu bytes, largest %zu\n", flood.name.c_str(), flood.files.size(),
                 flood.bytes, flood.largest);

    register_benchmarks(flood);
    return run_benchmarks_in(root, &argc, argv);
}
