// The readers of a capture folder's record texts on a file of a great many
// minimal records, beside a raw read of the same file into memory. One kind
// per process, so the peak memory belongs to it:
//   bench_capture_texts --kind=dmidecode|summary|kv|e820|dmesg [--mib=N | --records=N | --file=PATH]
//                       [--only=raw|reader] [benchmark flags]
// dmidecode: "dmidecode-memory.txt" of populated memory-device blocks.
// summary:   "dimm-summary.txt" of one-piece module lines.
// kv:        "meta.txt" of distinct keys.
// e820:      "e820.txt" of range lines, read into the ticket's e820 lines.
// dmesg:     a blank "e820.txt" and a "dmesg-filtered.txt" of BIOS-e820 lines.
// --records writes that many records rather than filling N MiB (a text at a
// reader's budget, say); --file reads that file as the kind's text instead (a
// real capture's).
// Each benchmark times the reader and the raw read in turn and reports both,
// and their ratio, as counters; `--only=raw|reader` runs one of them alone.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "analysis/e820.hpp"
#include "records/dimm.hpp"
#include "support/bench_args.hpp"
#include "support/reader_vs_raw.hpp"
#include "support/synthetic_state.hpp"
#include "system/system_facts.hpp"
#include "util/files.hpp"

namespace {

using namespace memwarden;
using namespace memwarden::bench;

// Minimal records, each numbered so no two are alike.
std::string record_of(std::string_view kind, std::size_t i) {
    const std::string n = std::to_string(i);
    if (kind == "dmidecode") return "Handle 0x" + n + ", DMI type 17, 40 bytes\nSize: 1 GB\nLocator: A" + n + "\n";
    if (kind == "summary") return "locator=A" + n + "|size=1 GB\n";
    if (kind == "kv") return "k" + n + "=v\n";
    if (kind == "e820") return "[mem 0x0-0x" + n + "] System RAM\n";
    return "[0.0] BIOS-e820: [mem 0x0-0x" + n + "] usable\n";
}

// Whole records only, as many as fit in `size` bytes, and `records` at most.
bool write_kind(const std::string& path, std::string_view kind, std::size_t size, std::size_t records) {
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    for (std::size_t i = 0, total = 0;; ++i) {
        const std::string record = record_of(kind, i);
        const bool full = i == records || total + record.size() > size;
        if (full || chunk.size() >= (std::size_t{1} << 20)) {
            out << chunk;
            chunk.clear();
        }
        if (full) break;
        chunk += record;
        total += record.size();
    }
    return static_cast<bool>(out.flush());
}

bool copy_file_to(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in && static_cast<bool>(out.flush());
}

// Reads `path` as the capture loader reads it and parses it as `kind`: the
// number of records the reader kept.
std::size_t read_and_parse(std::string_view kind, const std::string& path, const std::string& folder) {
    if (kind == "kv") return read_kv_file(path).size();
    if (kind == "e820" || kind == "dmesg") {
        TimelineEvent event;
        event.dir = folder;
        if (kind == "e820") event.capture_for_edit().e820_text = read_text_or_empty(path);
        return e820_lines(std::make_shared<const TimelineEvent>(std::move(event))).size();
    }
    const std::string text = read_text_or_empty(path);
    return kind == "dmidecode" ? parse_dmidecode_memory(text).size() : parse_dimm_summary(text).size();
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind = "dmidecode";
    std::string only;
    std::string source;
    std::size_t mib = 64;
    std::size_t records = 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 7) == "--kind=") {
            kind = arg.substr(7);
        } else if (arg.substr(0, 7) == "--only=") {
            only = arg.substr(7);
        } else if (arg.substr(0, 7) == "--file=") {
            source = arg.substr(7);
        } else if (arg.substr(0, 10) == "--records=") {
            records = std::strtoul(argv[i] + 10, nullptr, 10);
            mib = 64;
        } else if (arg.substr(0, 6) == "--mib=") {
            mib = std::strtoul(argv[i] + 6, nullptr, 10);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    if (kind != "dmidecode" && kind != "summary" && kind != "kv" && kind != "e820" && kind != "dmesg") {
        std::fprintf(stderr, "bench_capture_texts: unknown kind %s\n", kind.c_str());
        return 2;
    }

    const std::string root = make_bench_root("bench_capture_texts");
    if (root.empty()) return 1;
    // The dmesg kind reads its file through the blank e820 text's fallback.
    const std::string path = root + (kind == "dmesg" ? "/dmesg-filtered.txt" : "/capture.txt");
    const bool written = source.empty() ? mib > 0 && write_kind(path, kind, mib << 20, records > 0 ? records : SIZE_MAX)
                                        : copy_file_to(source, path);
    if (!written) {
        std::fprintf(stderr, "bench_capture_texts: bad size, or cannot write %s\n", path.c_str());
        remove_tree(root);
        return 2;
    }
    raw_read(path);  // warm the page cache

    const std::string size_name = !source.empty() ? std::string("file")
                                  : records > 0   ? std::to_string(records) + "records"
                                                  : std::to_string(mib) + "MiB";
    register_reader_vs_raw("capture_texts/" + kind + "/" + size_name, path, only, "records",
                           [kind, path, root] { return read_and_parse(kind, path, root); });

    return run_benchmarks_in(root, &argc, argv);
}
