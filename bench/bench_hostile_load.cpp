// Loading a state folder made of millions of tiny records, or of many files
// each within its own budget, beside the raw read of the same files. One
// flood per process, so the peak memory belongs to that flood alone:
//   bench_hostile_load --shape=NAME [benchmark flags]
// NAME is a record flood (hub-objects, recover-objects, system-arrays,
// timeline-value, timeline-lines, dmidecode-blocks, dimm-summary-records,
// meta-pairs, dmi-pairs, e820-lines) or a load flood (dmidecode-folders,
// dmidecode-folders-5000, dmesg-folders, timeline-flags, timeline-records,
// hub-folders, page-files, e820-folders).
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
#include "support/hostile_shapes.hpp"
#include "support/synthetic_state.hpp"

namespace {

using namespace memwarden;
using namespace memwarden::bench;
using memwarden::testing::LoadFlood;
using memwarden::testing::RecordFlood;

using Chosen = std::variant<RecordFlood, LoadFlood>;

struct Flood {
    std::string name;
    std::string dir;                 // the state folder, the package root of the load
    std::vector<std::string> files;  // every file in it
    std::size_t bytes = 0;
    std::size_t largest = 0;
};

void add_counters(benchmark::State& run, const Flood& flood) {
    run.counters["files"] = static_cast<double>(flood.files.size());
    run.counters["bytes"] = static_cast<double>(flood.bytes);
    run.counters["largest_file"] = static_cast<double>(flood.largest);
    run.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}

void register_benchmarks(const Flood& flood) {
    benchmark::RegisterBenchmark(("raw_read/" + flood.name).c_str(), [&flood](benchmark::State& run) {
        for (auto _ : run) benchmark::DoNotOptimize(read_all_bytes(flood.files));
        add_counters(run, flood);
    })->Unit(benchmark::kMillisecond);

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
}

void print_name(std::string_view name) {
    std::fprintf(stderr, " %.*s", static_cast<int>(name.size()), name.data());
}

void print_shapes() {
    std::fprintf(stderr, "shapes:");
    for (const RecordFlood flood : testing::kRecordFloods) print_name(testing::record_flood_name(flood));
    for (const LoadFlood flood : testing::kLoadFloods) print_name(testing::load_flood_name(flood));
    std::fprintf(stderr, "\n");
}

std::optional<Chosen> parse_shape(std::string_view name) {
    RecordFlood record{};
    if (testing::parse_record_flood(name, record)) return record;
    LoadFlood load{};
    if (testing::parse_load_flood(name, load)) return load;
    return std::nullopt;
}

std::string shape_name(const Chosen& chosen) {
    if (const RecordFlood* record = std::get_if<RecordFlood>(&chosen))
        return std::string(testing::record_flood_name(*record));
    return std::string(testing::load_flood_name(std::get<LoadFlood>(chosen)));
}

void write_shape(const Chosen& chosen, const std::string& dir) {
    if (const RecordFlood* record = std::get_if<RecordFlood>(&chosen)) {
        testing::write_record_flood(dir, *record, MEMWARDEN_SOURCE_DIR "/examples/demo-state");
        return;
    }
    testing::FolderSink sink(dir);
    testing::write_load_flood(std::get<LoadFlood>(chosen), sink);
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
    for (const std::string& file : flood.files) {
        const std::size_t size = read_all_bytes({file});
        flood.bytes += size;
        flood.largest = std::max(flood.largest, size);
    }
    std::fprintf(stderr, "state: %s, %zu files, %zu bytes, largest %zu\n", flood.name.c_str(), flood.files.size(),
                 flood.bytes, flood.largest);

    register_benchmarks(flood);
    return run_benchmarks_in(root, &argc, argv);
}
