/*
 * Pulls the two shared flags out of a benchmark program's argv, makes a fresh temporary root
 * folder for a run, and runs the registered benchmarks before removing that root. The expected
 * order is parse_bench_args first, then registering benchmarks, then run_benchmarks_in with the
 * BenchArgs rest vector and rest_count, which are built to be handed to Google Benchmark as they
 * are.
 */
#include "support/bench_args.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "system/workdir.hpp"

namespace memwarden::bench {
namespace {

// Matches only "name=value": "--shape=year" yields "year", while "--shapes=x" and a bare "--shape"
// are refused and "--shape=" yields an empty value.
bool take_flag(std::string_view arg, std::string_view name, std::string& value) {
    if (arg.substr(0, name.size()) != name || arg.size() <= name.size() || arg[name.size()] != '=') return false;
    value = std::string(arg.substr(name.size() + 1));
    return true;
}

}  // namespace

std::optional<BenchArgs> parse_bench_args(int argc, char** argv, const char* program, bool with_shape) {
    BenchArgs args;
    for (int i = 0; i < argc; ++i) {
        std::string value;
        // Index 0 is skipped so the program name stays first in rest, where Google Benchmark
        // expects argv[0].
        if (i > 0 && with_shape && take_flag(argv[i], "--shape", value)) {
            if (!parse_shape(value, args.shape)) {
                std::fprintf(stderr, "%s: unknown shape %s (year, all, stress)\n", program, value.c_str());
                return std::nullopt;
            }
        } else if (i > 0 && take_flag(argv[i], "--events", value)) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
            // Refuses an empty value, trailing characters such as "12x", and a count of zero.
            if (value.empty() || *end != '\0' || n == 0) {
                std::fprintf(stderr, "%s: bad event count %s\n", program, value.c_str());
                return std::nullopt;
            }
            args.events = static_cast<std::size_t>(n);
        } else {
            args.rest.push_back(argv[i]);
        }
    }
    // The count is taken before the null terminator is pushed, so it excludes it.
    args.rest_count = static_cast<int>(args.rest.size());
    args.rest.push_back(nullptr);
    return args;
}

std::string make_bench_root(const char* program) {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/memwarden-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
    if (::mkdtemp(root.data()) == nullptr) {
        std::fprintf(stderr, "%s: mkdtemp: %s\n", program, std::strerror(errno));
        return {};
    }
    return root;
}

int run_benchmarks_in(const std::string& root, int* argc, char** argv) {
    benchmark::Initialize(argc, argv);
    const bool unknown = benchmark::ReportUnrecognizedArguments(*argc, argv);
    if (!unknown) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    // The root is removed even when unknown arguments stopped the run.
    remove_tree(root);
    return unknown ? 2 : 0;
}

}  // namespace memwarden::bench
