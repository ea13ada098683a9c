/*
 * Times a reader function against a plain whole-file read of a path inside one registered Google
 * Benchmark. raw_read gives the floor: one open, an fstat for the size, and read calls into a
 * single buffer. register_reader_vs_raw times the raw read and then the reader on each iteration,
 * and reports the reader's time as the iteration time. It also records per-iteration means and
 * their ratio as counters. The `only` argument can leave out either half.
 */
#include "support/reader_vs_raw.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <utility>

#include <benchmark/benchmark.h>

#include "support/synthetic_state.hpp"

namespace memwarden::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Returns the bytes actually read, 0 when open fails; a read error or early end of file stops the
// loop with fewer than st_size bytes.
std::size_t raw_read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    // The buffer is left uninitialised because read overwrites every byte kept.
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer.get() + got, size - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.get());
    return got;
}

void register_reader_vs_raw(const std::string& name, const std::string& path, const std::string& only,
                            const std::string& count_name, std::function<std::size_t()> reader) {
    // "reader" skips the raw read and "raw" skips the reader; any other value runs both.
    const bool run_raw = only != "reader";
    const bool run_reader = only != "raw";
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=, reader = std::move(reader)](benchmark::State& run) {
                                     double raw_s = 0;
                                     double reader_s = 0;
                                     std::size_t kept = 0;
                                     for (auto _ : run) {
                                         auto start = Clock::now();
                                         if (run_raw) benchmark::DoNotOptimize(raw_read(path));
                                         const double raw_took = seconds_since(start);
                                         raw_s += raw_took;
                                         start = Clock::now();
                                         if (run_reader) kept = reader();
                                         const double took = seconds_since(start);
                                         reader_s += took;
                                         // With manual time the reported time is the reader's
                                         // alone, or the raw read's when the reader is skipped.
                                         run.SetIterationTime(run_reader ? took : raw_took);
                                     }
                                     const auto n = static_cast<double>(run.iterations());
                                     // Means in milliseconds: 4 iterations totalling 0.008 s of
                                     // raw reading give raw_ms 8/4 = 2.
                                     run.counters["raw_ms"] = raw_s / n * 1e3;
                                     run.counters["reader_ms"] = reader_s / n * 1e3;
                                     // A ratio of totals, only when both ran: 0.006 s against
                                     // 0.002 s gives 3.
                                     if (run_raw && run_reader) run.counters["reader_per_raw"] = reader_s / raw_s;
                                     // The reader's last return value, or 0 when it never ran.
                                     run.counters[count_name] = static_cast<double>(kept);
                                     run.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace memwarden::bench
