#pragma once
// The command line the benchmark programs share: `--shape=NAME` and
// `--events=N` are ours, everything else goes on to Google Benchmark.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/synthetic_state.hpp"

namespace memwarden::bench {

struct BenchArgs {
    Shape shape = Shape::year;
    std::size_t events = 6000;
    std::vector<char*> rest;  // argv for benchmark::Initialize, null-terminated
    int rest_count = 0;
};

// Nothing (after a message on stderr naming `program`) when a value is bad.
// `with_shape` false: `--shape` is not ours and goes on with the rest.
std::optional<BenchArgs> parse_bench_args(int argc, char** argv, const char* program, bool with_shape = true);

// A fresh folder for one run under $TMPDIR (or /tmp); "" after a message on
// stderr naming `program` when it cannot be made. The caller removes it.
std::string make_bench_root(const char* program);

// Runs the benchmarks registered so far with the arguments left for Google
// Benchmark, then removes `root`: the exit status, 2 for an argument neither
// we nor Google Benchmark know.
int run_benchmarks_in(const std::string& root, int* argc, char** argv);

}  // namespace memwarden::bench
