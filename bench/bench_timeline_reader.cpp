// The timeline reader on broken and huge values, beside a raw read of the same
// file into memory. One shape per process, so the peak memory belongs to it:
//   bench_timeline_reader --shape=unterminated|string|nesting|deep|deep-array|deep-members|tiny-lines|tiny-values|
//                                 full-records|broken-lines
//                         [--mib=N] [benchmark flags]
// unterminated: a few good lines, then one string value that never ends.
// string:       one line whose string value is the whole size, then good lines.
// nesting:      "{" and "[" alternating, over the whole size.
// deep:         {"a":{"a":... over the whole size, never closed.
// deep-array:   {"a":[{"a":[... likewise.
// deep-members: {"a":{"b":1,"c":{"a":{"b":1,"c":... likewise.
// tiny-lines:   {"event":"x"} lines over the whole size; without --mib,
//               5,000,000 of them.
// tiny-values:  one line whose unknown key holds an array of {} over the
//               whole size (100 MiB without --mib), then good lines.
// full-records: records each just under the budget of values (an unknown
//               key's array of 99,990 zeros, about 200 KB), over the whole
//               size; without --mib, 5,000 of them.
// broken-lines: good lines, every other one cut short before its end, over
//               the whole size.
// Each benchmark times the reader and the raw read in turn and reports both,
// and their ratio, as counters; `--only=raw|reader` runs one of them alone,
// for a peak memory of that one.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "records/captures.hpp"
#include "support/bench_args.hpp"
#include "support/reader_vs_raw.hpp"
#include "support/synthetic_state.hpp"

namespace {

using namespace memwarden;
using namespace memwarden::bench;

constexpr std::string_view kGoodLine =
    R"({"ts":"2025-03-01T08:00:00+01:00","event":"boot","boot_id":"b-1","alert":false,"memtotal_kb":65786214})"
    "\n";

constexpr std::string_view kTinyLine = "{\"event\":\"x\"}\n";

// A record just under the budget of values: the object, two fields and the
// array count four, its zeros the rest.
std::string full_record() {
    std::string record = R"({"ts":"2025-03-01T09:00:00+01:00","event":"alert","padding":[0)";
    for (int i = 1; i < 99'990; ++i) record += ",0";
    record += "]}\n";
    return record;
}

// Writes `piece` repeated until `size` bytes are out (the last one cut).
void write_repeated(std::ofstream& out, std::string_view piece, std::size_t size) {
    std::string block;
    while (block.size() < (std::size_t{1} << 20)) block += piece;
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// Reads the file through a small buffer, so the page cache holds it and the
// peak memory of the process stays the reader's own.
void warm_page_cache(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string piece(std::size_t{1} << 20, '\0');
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    }
}

bool write_shape(const std::string& path, std::string_view shape, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    // Printable text as a flags value could hold it: braces and brackets that
    // are no JSON, and escaped quotes that keep the string open.
    constexpr std::string_view kText = R"(dimm {0} [slot 1] err=\"ce\" \\n a=b, c:d; )";
    if (shape == "unterminated") {
        for (int i = 0; i < 8; ++i) out << kGoodLine;
        out << R"({"ts":"2025-03-01T09:00:00+01:00","event":"alert","flags":")";
        write_repeated(out, kText, size);
    } else if (shape == "string") {
        out << R"({"ts":"2025-03-01T09:00:00+01:00","event":"alert","alert":true,"flags":")";
        write_repeated(out, kText, size);
        out << "\"}\n";
        for (int i = 0; i < 8; ++i) out << kGoodLine;
    } else if (shape == "nesting") {
        write_repeated(out, "{[", size);
    } else if (shape == "deep") {
        write_repeated(out, R"({"a":)", size);
    } else if (shape == "deep-array") {
        write_repeated(out, R"({"a":[)", size);
    } else if (shape == "deep-members") {
        write_repeated(out, R"({"a":{"b":1,"c":)", size);
    } else if (shape == "tiny-lines") {
        write_repeated(out, kTinyLine, size / kTinyLine.size() * kTinyLine.size());
    } else if (shape == "full-records") {
        const std::string record = full_record();
        write_repeated(out, record, std::max<std::size_t>(1, size / record.size()) * record.size());
    } else if (shape == "broken-lines") {
        std::string pair(kGoodLine);
        pair += kGoodLine.substr(0, kGoodLine.size() / 2);
        pair += '\n';
        write_repeated(out, pair, size / pair.size() * pair.size());
    } else if (shape == "tiny-values") {
        out << R"({"ts":"2025-03-01T09:00:00+01:00","event":"alert","padding":[{})";
        write_repeated(out, ",{}", size / 3 * 3);
        out << "]}\n";
        for (int i = 0; i < 8; ++i) out << kGoodLine;
    } else {
        return false;
    }
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    std::string shape = "unterminated";
    std::string only;
    std::size_t mib = 0;
    bool sized = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 8) == "--shape=") {
            shape = arg.substr(8);
        } else if (arg.substr(0, 7) == "--only=") {
            only = arg.substr(7);
        } else if (arg.substr(0, 6) == "--mib=") {
            mib = std::strtoul(argv[i] + 6, nullptr, 10);
            sized = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;

    std::size_t size = mib << 20;
    if (!sized) {
        mib = shape == "tiny-values" ? 100 : 200;
        size = shape == "tiny-lines"     ? 5'000'000 * kTinyLine.size()
               : shape == "full-records" ? 5'000 * full_record().size()
                                         : mib << 20;
        if (shape == "tiny-lines" || shape == "full-records") mib = (size + (1 << 20) - 1) >> 20;
    }

    const std::string root = make_bench_root("bench_timeline_reader");
    if (root.empty()) return 1;
    const std::string path = root + "/timeline.jsonl";
    if (size == 0 || !write_shape(path, shape, size)) {
        std::fprintf(stderr, "bench_timeline_reader: bad shape or size, or cannot write %s\n", path.c_str());
        remove_tree(root);
        return 2;
    }
    warm_page_cache(path);

    register_reader_vs_raw("timeline_reader/" + shape + "/" + std::to_string(mib) + "MiB", path, only, "events",
                           [path] { return read_timeline(path).size(); });

    return run_benchmarks_in(root, &argc, argv);
}
