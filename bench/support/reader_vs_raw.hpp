#pragma once
// A reader of one file timed beside a raw read of the same bytes, in the same
// iterations, so that its cost reads as a ratio that no machine's speed skews.
#include <cstddef>
#include <functional>
#include <string>

namespace memwarden::bench {

// The file's bytes in one buffer of its size, with plain read(2) calls: the
// floor any reader of the file stands on. The number of bytes read.
std::size_t raw_read(const std::string& path);

// Registers `name`: each iteration runs raw_read(path), then `reader`, which
// gives how many records it kept. Reported as counters: raw_ms, reader_ms,
// reader_per_raw, `count_name` and peak_rss_kib. `only` "raw" or "reader" runs
// that side alone (for its peak memory); the benchmark's own time is the
// reader's, or the raw read's when that runs alone.
void register_reader_vs_raw(const std::string& name, const std::string& path, const std::string& only,
                            const std::string& count_name, std::function<std::size_t()> reader);

}  // namespace memwarden::bench
