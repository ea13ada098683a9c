// Writing and opening evidence packages of a synthetic state folder, each
// beside GNU tar doing the same job on the same data in the same run:
//   build_package and our tar+gzip writer beside "tar -czf" of the package
//   folder build_package produced; open_package beside "tar -xzf" of the same
//   archive. The ticket rendering and the folder copying are timed apart.
//   open_over_entry_cap opens a small archive of more than 100,000 folders,
//   which must be refused before any of them is written.
//
//   bench_package [--shape=year|all|stress] [--events=N] [benchmark flags]
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/analysis.hpp"
#include "records/captures.hpp"
#include "system/install.hpp"
#include "package/package.hpp"
#include "package/tar_gz.hpp"
#include "ticket/ticket.hpp"
#include "support/bench_args.hpp"
#include "support/synthetic_state.hpp"
#include "util/process.hpp"

namespace {

using namespace memwarden;
using namespace memwarden::bench;

// Filled once by prepare, then handed as a const reference to every registered benchmark, so it
// must outlive the benchmark run; main keeps it alive until after RunSpecifiedBenchmarks returns.
// The three double counters stay 0 when the archive cannot be statted or the find listing fails.
struct Setup {
    std::string root;  // everything the run writes lives below it
    std::string share;
    SyntheticState synthetic;
    EventList events;
    Analysis analysis;
    LiveFacts live;
    std::string data_dir;
    std::string archive;   // made by build_package
    std::string unpacked;  // that archive unpacked by GNU tar
    std::string base;      // its top folder's name
    std::string over_cap;  // an archive of more entries than the opener takes
    double archive_bytes = 0;
    double package_bytes = 0;
    double package_files = 0;
};

// Returns false both when the program cannot be started at all and when it runs but does not
// succeed; the message shows the child's stderr in the second case and the launch error in the
// first.
bool run_ok(const std::vector<std::string>& argv) {
    auto ran = run_program(argv);
    if (!ran.ok() || !ran.value().success()) {
        std::fprintf(stderr, "bench_package: %s failed: %s\n", argv.front().c_str(),
                     ran.ok() ? ran.value().err.c_str() : ran.error().c_str());
        return false;
    }
    return true;
}

// A failed stat yields 0 rather than an error, so an archive_bytes of 0 in the report means the
// archive was not found.
double file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

// Called after each timing loop; the package figures come from prepare and stay the same for every
// benchmark.
void add_counters(benchmark::State& run, const Setup& s) {
    run.counters["events"] = static_cast<double>(s.synthetic.events);
    run.counters["capture_folders"] = static_cast<double>(s.synthetic.capture_folders);
    run.counters["package_files"] = s.package_files;
    run.counters["package_bytes"] = s.package_bytes;
    run.counters["archive_bytes"] = s.archive_bytes;
}

// A fresh, empty folder below the run's root.
std::string fresh_dir(const Setup& s, const char* name) {
    // Removing first makes repeated calls start from an empty folder; the mkdir result is not
    // checked, so a failure shows up later when something is written into the folder.
    const std::string dir = s.root + "/" + name;
    remove_tree(dir);
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

void register_benchmarks(const Setup& s, const std::string& suffix) {
    // Every benchmark goes through this wrapper, so each one gets the shared counters and
    // millisecond units; body is copied into the registered lambda, while s is captured by
    // reference.
    auto reg = [&](const std::string& name, auto body) {
        benchmark::RegisterBenchmark((name + "/" + suffix).c_str(), [&s, body](benchmark::State& run) {
            body(run);
            add_counters(run, s);
        })->Unit(benchmark::kMillisecond);
    };

    // Every iteration writes into the same out folder, so later runs replace the earlier package
    // rather than piling up new ones.
    reg("build_package", [&s](benchmark::State& run) {
        const std::string out = s.root + "/out";
        for (auto _ : run) {
            auto built =
                build_package(s.share, s.synthetic.dir, Config{}, s.events, s.analysis, out, s.live, s.data_dir);
            if (!built) run.SkipWithError(built.error().c_str());
        }
    });
    reg("ticket_report", [&s](benchmark::State& run) {
        for (auto _ : run) benchmark::DoNotOptimize(ticket_report(s.share, s.events, s.analysis, Config{}, s.live));
    });
    // Only the copying is timed; clearing the destination is paused so a previous iteration's
    // files are not counted.
    reg("copy_captures", [&s](benchmark::State& run) {
        for (auto _ : run) {
            run.PauseTiming();
            const std::string dest = fresh_dir(s, "copy");
            run.ResumeTiming();
            for (const std::string& folder : select_capture_dirs(s.events, s.analysis)) {
                // The destination keeps only the last path part: "…/state/c-12" becomes dest +
                // "/c-12". A folder with no '/' gives rfind npos, and npos + 1 wraps to 0, so the
                // whole name is kept.
                copy_tree(folder, dest + "/" + folder.substr(folder.rfind('/') + 1));
            }
        }
    });
    // Packs the tree GNU tar unpacked, under the same top name, so this writer and tar -czf
    // compress the same files.
    reg("write_tar_gz", [&s](benchmark::State& run) {
        const std::string folder = s.unpacked + "/" + s.base;
        for (auto _ : run) {
            auto written = write_tar_gz(s.root + "/ours.tar.gz", folder, s.base);
            if (!written) run.SkipWithError(written.error().c_str());
        }
    });
    reg("gnu_tar_czf", [&s](benchmark::State& run) {
        for (auto _ : run) {
            if (!run_ok({"tar", "-czf", s.root + "/gnu.tar.gz", "-C", s.unpacked, s.base})) run.SkipWithError("tar");
        }
    });
    reg("open_package", [&s](benchmark::State& run) {
        for (auto _ : run) {
            auto opened = open_package(s.archive, s.data_dir);
            if (!opened) run.SkipWithError(opened.error().c_str());
            run.PauseTiming();
            opened = Error{"released"};  // removes the extraction folder, untimed
            run.ResumeTiming();
        }
    });
    // Success is the failure case here: the timing measures how long the refusal takes, and the
    // archive is rejected as soon as it goes past the cap.
    reg("open_over_entry_cap", [&s](benchmark::State& run) {
        for (auto _ : run) {
            if (open_package(s.over_cap, s.data_dir).ok()) run.SkipWithError("opened an archive over the entry cap");
        }
    });
    reg("gnu_tar_xzf", [&s](benchmark::State& run) {
        for (auto _ : run) {
            run.PauseTiming();
            const std::string dest = fresh_dir(s, "xzf");
            run.ResumeTiming();
            if (!run_ok({"tar", "-xzf", s.archive, "-C", dest})) run.SkipWithError("tar");
        }
    });
}

// 100,001 empty folders beside a timeline, gzip-compressed: a few hundred
// kilobytes.
bool write_over_cap_archive(const std::string& path) {
    // i runs from -1 to 100,000 inclusive: -1 writes the timeline file and 0 through 100,000 write
    // 100,001 folders, so there are 100,002 entries in total. Every size is 0, so only headers are
    // written, and the loop stops at the first header that fails.
    struct archive* a = archive_write_new();
    archive_write_set_format_gnutar(a);
    archive_write_add_filter_gzip(a);
    bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (int i = -1; ok && i <= 100'000; ++i) {
        struct archive_entry* entry = archive_entry_new();
        const std::string name = i < 0 ? "p/timeline.jsonl" : "p/d" + std::to_string(i) + "/";
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, i < 0 ? AE_IFREG : AE_IFDIR);
        archive_entry_set_perm(entry, 0700);
        archive_entry_set_size(entry, 0);
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        archive_entry_free(entry);
    }
    // The close call comes before && so it always runs, and a failure in either the headers or the
    // close makes the result false.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// Order matters: the events feed the analysis, and both feed the first build_package. TMPDIR is
// set before that first build so its work folders land below root and are removed with it.
int prepare(Setup& s, Shape shape, std::size_t events) {
    s.synthetic = write_synthetic_state(s.root + "/state", shape, events);
    s.events = load_captures(s.synthetic.dir);
    s.analysis = build_analysis(s.events, s.synthetic.dir);
    s.live = gather_live_facts();
    s.share = share_dir();
    s.data_dir = s.root + "/data";
    // Work folders go below the run's root too.
    ::setenv("TMPDIR", (s.root + "/tmp").c_str(), 1);
    ::mkdir((s.root + "/tmp").c_str(), 0700);

    auto built =
        build_package(s.share, s.synthetic.dir, Config{}, s.events, s.analysis, s.root + "/first", s.live, s.data_dir);
    if (!built) {
        std::fprintf(stderr, "bench_package: %s\n", built.error().c_str());
        return 1;
    }
    s.archive = built.value();
    s.over_cap = s.root + "/over-cap.tar.gz";
    if (!write_over_cap_archive(s.over_cap)) {
        std::fprintf(stderr, "bench_package: cannot write %s\n", s.over_cap.c_str());
        return 1;
    }
    // Built from the same live facts given to build_package; write_tar_gz and tar -czf pack this
    // folder out of the unpacked tree.
    s.base = "memwarden-" + s.live.utc_stamp;
    s.unpacked = fresh_dir(s, "unpacked");
    if (!run_ok({"tar", "-xzf", s.archive, "-C", s.unpacked})) return 1;
    s.archive_bytes = file_size(s.archive);
    // find prints one size per line, so "12\n300\n" gives package_bytes 312 and package_files 2. A
    // final line with no newline is still counted because npos ends the loop. If find fails, both
    // stay 0.
    auto listing = run_program({"find", s.unpacked, "-type", "f", "-printf", "%s\n"});
    if (listing.ok()) {
        std::size_t start = 0;
        const std::string& out = listing.value().out;
        while (start < out.size()) {
            const std::size_t end = out.find('\n', start);
            s.package_bytes += std::strtod(out.substr(start, end - start).c_str(), nullptr);
            s.package_files += 1;
            start = end == std::string::npos ? out.size() : end + 1;
        }
    }
    std::fprintf(stderr,
                 "state: %zu events, %zu capture folders; package: %.0f files, %.0f bytes, archive %.0f bytes\n",
                 s.synthetic.events, s.synthetic.capture_folders, s.package_files, s.package_bytes, s.archive_bytes);
    return 0;
}

}  // namespace

// This file does its own Initialize and run rather than calling run_benchmarks_in, so that
// remove_tree runs on every exit path after the root exists, including a failed or throwing
// prepare.
int main(int argc, char** argv) {
    auto args = parse_bench_args(argc, argv, "bench_package");
    if (!args) return 2;

    Setup s;
    s.root = make_bench_root("bench_package");
    if (s.root.empty()) return 1;
    int status = 0;
    try {
        status = prepare(s, args->shape, args->events);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_package: %s\n", error.what());
        status = 1;
    }
    if (status == 0) {
        register_benchmarks(s, std::string(shape_name(args->shape)) + "/" + std::to_string(s.synthetic.events));
        benchmark::Initialize(&args->rest_count, args->rest.data());
        // Flags that neither parse_bench_args nor Google Benchmark recognises give status 2,
        // nothing is run, and the root is still removed.
        if (benchmark::ReportUnrecognizedArguments(args->rest_count, args->rest.data())) {
            status = 2;
        } else {
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        }
    }
    remove_tree(s.root);
    return status;
}
