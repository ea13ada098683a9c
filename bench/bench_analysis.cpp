// Loading and analysing a state folder, beside the raw read of the same bytes.
// One shape per process, so the peak memory belongs to that shape:
//   bench_analysis --shape=year|all|stress [--events=N] [benchmark flags]
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "analyze/analysis.hpp"
#include "analyze/captures.hpp"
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

void register_benchmarks(const SyntheticState& synthetic, const std::string& suffix) {
    benchmark::RegisterBenchmark(("raw_read/" + suffix).c_str(), [&synthetic](benchmark::State& run) {
        for (auto _ : run)
            benchmark::DoNotOptimize(read_all_bytes(synthetic.files));
        add_counters(run, synthetic);
    })->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark(("load_captures/" + suffix).c_str(), [&synthetic](benchmark::State& run) {
        for (auto _ : run) {
            EventList events = load_captures(synthetic.dir);
            benchmark::DoNotOptimize(events.data());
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
}

bool take_flag(std::string_view arg, std::string_view name, std::string& value) {
    if (arg.substr(0, name.size()) != name || arg.size() <= name.size() || arg[name.size()] != '=')
        return false;
    value = std::string(arg.substr(name.size() + 1));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Shape shape = Shape::year;
    std::size_t events = 6000;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string value;
        if (i > 0 && take_flag(argv[i], "--shape", value)) {
            if (!parse_shape(value, shape)) {
                std::fprintf(stderr, "bench_analysis: unknown shape %s (year, all, stress)\n", value.c_str());
                return 2;
            }
        } else if (i > 0 && take_flag(argv[i], "--events", value)) {
            char* end = nullptr;
            unsigned long long n = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n == 0) {
                std::fprintf(stderr, "bench_analysis: bad event count %s\n", value.c_str());
                return 2;
            }
            events = static_cast<std::size_t>(n);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int rest_count = static_cast<int>(rest.size());
    rest.push_back(nullptr);

    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/memwarden-bench-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
        std::perror("bench_analysis: mkdtemp");
        return 1;
    }
    SyntheticState synthetic;
    try {
        synthetic = write_synthetic_state(root + "/state", shape, events);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_analysis: %s\n", error.what());
        remove_tree(root);
        return 1;
    }
    std::fprintf(stderr, "state: %zu events, %zu alerts, %zu capture folders, %zu files, %zu bytes\n",
                 synthetic.events, synthetic.alerts, synthetic.capture_folders, synthetic.files.size(),
                 synthetic.bytes);

    // One untimed pass first, so the first timed run does not pay for the
    // heap's first growth or a cold page cache.
    read_all_bytes(synthetic.files);
    benchmark::DoNotOptimize(build_analysis(load_captures(synthetic.dir), synthetic.dir).pattern.data());

    register_benchmarks(synthetic, std::string(shape_name(shape)) + "/" + std::to_string(synthetic.events));
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) {
        remove_tree(root);
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_tree(root);
    return 0;
}
