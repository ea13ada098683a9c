// Loading and analysing a state folder, beside the raw read of the same bytes.
// One shape per process, so the peak memory belongs to that shape:
//   bench_analysis --shape=year|all|stress [--events=N] [--workers=N] [benchmark flags]
// `--workers=N` reads the capture folders of load_captures on N threads (1:
// on the calling thread alone); by default as the program's load does.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/analysis.hpp"
#include "records/captures.hpp"
#include "state/loaded_state.hpp"
#include "support/bench_args.hpp"
#include "support/synthetic_state.hpp"

namespace {

using namespace memwarden;
using namespace memwarden::bench;

void add_counters(benchmark::State& run, const SyntheticState& synthetic) {
    run.counters["events"] = static_cast<double>(synthetic.events);
    run.counters["alerts"] = static_cast<double>(synthetic.alerts);
    run.counters["capture_folders"] = static_cast<double>(synthetic.capture_folders);
    run.counters["files"] = static_cast<double>(synthetic.files.size());
    run.counters["bytes"] = static_cast<double>(synthetic.bytes);
    run.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}

void register_benchmarks(const SyntheticState& synthetic, const std::string& suffix, unsigned workers) {
    benchmark::RegisterBenchmark(("raw_read/" + suffix).c_str(), [&synthetic](benchmark::State& run) {
        for (auto _ : run) benchmark::DoNotOptimize(read_all_bytes(synthetic.files));
        add_counters(run, synthetic);
    })->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark(("load_captures/" + suffix).c_str(), [&synthetic, workers](benchmark::State& run) {
        for (auto _ : run) {
            EventList events = load_captures(synthetic.dir, workers);
            benchmark::DoNotOptimize(events.data());
        }
        add_counters(run, synthetic);
    })->Unit(benchmark::kMillisecond);

    // The part of load_captures no thread shares: the timeline file alone.
    benchmark::RegisterBenchmark(("read_timeline/" + suffix).c_str(), [&synthetic](benchmark::State& run) {
        for (auto _ : run) {
            std::vector<TimelineEvent> events = read_timeline(synthetic.dir + "/timeline.jsonl");
            benchmark::DoNotOptimize(events.data());
        }
        add_counters(run, synthetic);
    })->Unit(benchmark::kMillisecond);

    // Letting go of a load, as the next click does with the one before.
    benchmark::RegisterBenchmark(("free_captures/" + suffix).c_str(), [&synthetic](benchmark::State& run) {
        for (auto _ : run) {
            run.PauseTiming();
            EventList events = load_captures(synthetic.dir);
            run.ResumeTiming();
            events = EventList();
        }
        add_counters(run, synthetic);
    })->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark(("build_analysis/" + suffix).c_str(), [&synthetic](benchmark::State& run) {
        const EventList events = load_captures(synthetic.dir);
        std::size_t transitions = 0;
        for (auto _ : run) {
            Analysis analysis = build_analysis(events, synthetic.dir);
            transitions = analysis.transitions.size();
            benchmark::DoNotOptimize(analysis.pattern.data());
        }
        add_counters(run, synthetic);
        run.counters["transitions"] = static_cast<double>(transitions);
    })->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark(("load_and_analyse/" + suffix).c_str(), [&synthetic](benchmark::State& run) {
        for (auto _ : run) {
            Analysis analysis = build_analysis(load_captures(synthetic.dir), synthetic.dir);
            benchmark::DoNotOptimize(analysis.pattern.data());
        }
        add_counters(run, synthetic);
    })->Unit(benchmark::kMillisecond);

    // One click's load: the share folder, the configuration, the captures and
    // the analysis, as the window and the Package action take it.
    benchmark::RegisterBenchmark(("load_state/" + suffix).c_str(), [&synthetic](benchmark::State& run) {
        for (auto _ : run) {
            LoadedState state = load_state(synthetic.dir);
            benchmark::DoNotOptimize(state.analysis.pattern.data());
        }
        add_counters(run, synthetic);
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    // `--workers` is this program's own: taken out before the shared flags.
    unsigned workers = 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 10) != "--workers=") {
            argv[kept++] = argv[i];
            continue;
        }
        char* end = nullptr;
        const unsigned long value = std::strtoul(argv[i] + 10, &end, 10);
        if (end == argv[i] + 10 || *end != '\0' || value > 64) {
            std::fprintf(stderr, "bench_analysis: bad --workers value: %s\n", argv[i] + 10);
            return 2;
        }
        workers = static_cast<unsigned>(value);
    }
    argc = kept;
    argv[argc] = nullptr;

    auto args = parse_bench_args(argc, argv, "bench_analysis");
    if (!args) return 2;

    const std::string root = make_bench_root("bench_analysis");
    if (root.empty()) return 1;
    SyntheticState synthetic;
    try {
        synthetic = write_synthetic_state(root + "/state", args->shape, args->events);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_analysis: %s\n", error.what());
        remove_tree(root);
        return 1;
    }
    std::fprintf(stderr, "state: %zu events, %zu alerts, %zu capture folders, %zu files, %zu bytes\n", synthetic.events,
                 synthetic.alerts, synthetic.capture_folders, synthetic.files.size(), synthetic.bytes);

    // One untimed pass first, so the first timed run does not pay for the
    // heap's first growth or a cold page cache.
    read_all_bytes(synthetic.files);
    benchmark::DoNotOptimize(build_analysis(load_captures(synthetic.dir, workers), synthetic.dir).pattern.data());

    register_benchmarks(synthetic, std::string(shape_name(args->shape)) + "/" + std::to_string(synthetic.events),
                        workers);
    return run_benchmarks_in(root, &args->rest_count, args->rest.data());
}
