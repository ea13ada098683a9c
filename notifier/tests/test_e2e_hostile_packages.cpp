// Packages from others, opened with `--from` under Xvfb: a small hostile
// archive must neither keep the window from answering nor make the process
// big, and the extraction folder must be gone however the window ends (a
// close, a signal, a low descriptor limit). Each row prints the time to an
// answering window and the peak memory, beside the demo package's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/dbus_harness.hpp"
#include "support/e2e_session.hpp"
#include "support/hostile_packages.hpp"
#include "package/tar_gz.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far more than a window needs under a loaded CI machine, beyond what GNU
// tar takes to unpack the row's archive; a case that would hang fails here
// instead.
constexpr auto kWindowLimit = 20s;
constexpr auto kAnswerLimit = 10s;
// A whole row, from the start to the end of the process, beyond what GNU
// tar takes to unpack it.
constexpr auto kRowLimit = 30s;
// A click must be answered this soon after the start, or within three times
// the demo package's own time when the machine is too busy for that; plus
// what GNU tar takes to unpack the same archive, which no opener can skip.
constexpr auto kClickAnswered = 3s;
// A runaway process is killed here, whatever the row's own bound.
constexpr long kCeilingKb = 3L * 1024 * 1024;
// The peak memory of a load whose files each keep within their own budget
// while their sum would not: one bound for all it keeps, whatever the
// number of files.
constexpr long kWholeLoadKb = 512L * 1024;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The program's window once it is up; nothing when the program ends first or
// `limit` passes.
std::optional<FoundWindow> window_or_end(Launched& program, Clock::time_point limit) {
    while (program.running() && Clock::now() < limit) {
        if (auto window = wait_for_report_window(program.pid(), 0ms)) return window;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

Clock::duration after_seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// The failures the running test has recorded so far.
int failures_so_far() {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failures += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failures;
}

struct Figures {
    double to_window_s = 0;    // from the start to the window on screen (or to a refusal)
    double to_answer_s = 0;    // from the start to the Status view, clicked at once, shown
    double analyze_s = 0;      // from a click on Analyze to its view shown
    double close_s = 0;        // from the close request to the end of the process
    long window_peak_kb = -1;  // with the window up on Report
    long peak_kb = -1;
    bool refused = false;
};

class HostilePackages : public ::testing::Test {
protected:
    void SetUp() override {
        MEMWARDEN_REQUIRE_TEST_BUS();
        make_dirs(fixtures_);
    }

    HostilePackage pack(const std::string& name) {
        return checked(pack_folder(fixtures_, name, session_.output_dir()), name);
    }

    HostilePackage checked(const std::optional<HostilePackage>& package, const std::string& name) {
        EXPECT_TRUE(package.has_value()) << "packing failed on " << name;
        return package.value_or(HostilePackage{});
    }

    std::string demo_copy(const std::string& name) { return testing::demo_copy(fixtures_, name); }

    HostilePackage demo_package() {
        demo_copy("demo");
        return pack("demo");
    }

    HostilePackage timeline_package(const std::string& name, const std::string& timeline) {
        return checked(pack_timeline(fixtures_, name, timeline, session_.output_dir()), name);
    }

    HostilePackage bootless_alerts(std::size_t count) {
        std::string timeline;
        for (std::size_t n = 0; n < count; ++n) timeline += alert_line(n);
        return timeline_package("alerts-" + std::to_string(count), timeline);
    }

    HostilePackage unclosed_strings() {
        std::string timeline = alert_line(0);
        for (int n = 0; n < 250'000; ++n) timeline += "{\"\\";
        return timeline_package("unclosed-strings", timeline + "\n" + alert_line(1));
    }

    HostilePackage empty_folders(int count) {
        const std::string top = fixtures_ + "/empty-folders";
        write_file(top + "/timeline.jsonl", alert_line(0));
        for (int n = 0; n < count; ++n) fs::create_directories(top + "/events/" + std::to_string(n));
        return pack("empty-folders");
    }

    // A chain of folders deeper than a descriptor limit of 1024.
    HostilePackage deep_chain(int depth) {
        const std::string top = fixtures_ + "/deep-chain";
        write_file(top + "/timeline.jsonl", alert_line(0));
        // Folder by folder below open handles: the whole path is longer than
        // the library's path functions take.
        int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int n = 0; n < depth && dir >= 0; ++n) {
            ::mkdirat(dir, "d", 0755);
            const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(dir);
            dir = next;
        }
        EXPECT_GE(dir, 0) << "the chain could not be made";
        if (dir >= 0) ::close(dir);
        return pack("deep-chain");
    }

    // One dmesg-spd5118.txt holding one line of `line_bytes`, the capture of
    // `alerts` alerts, each of which quotes it.
    HostilePackage long_dmesg_line(std::size_t line_bytes, std::size_t alerts) {
        const std::string name = "dmesg-line-" + std::to_string(alerts);
        std::string timeline;
        for (std::size_t n = 0; n < alerts; ++n) timeline += alert_line(n, "long");
        write_file(fixtures_ + "/" + name + "/timeline.jsonl", timeline);
        const std::string head = "[    3.912406] spd5118 0-0051: ";
        write_file(fixtures_ + "/" + name + "/events/long/dmesg-spd5118.txt",
                   head + std::string(line_bytes - head.size() - 1, 'x') + "\n");
        return pack(name);
    }

    // The demo with a long value added to the flags of its alert lines.
    HostilePackage long_flags(std::size_t value_bytes) {
        const std::string top = demo_copy("long-flags");
        std::string timeline;
        for (const std::string& line : split_lines(read_file(top + "/timeline.jsonl"))) {
            std::string edited = line;
            const auto flags = edited.find(R"("flags":")");
            if (edited.find(R"("alert":true)") != std::string::npos && flags != std::string::npos)
                edited.insert(edited.find('"', flags + 9), "," + std::string(value_bytes, 'f'));
            timeline += edited + "\n";
        }
        write_file(top + "/timeline.jsonl", timeline);
        return pack("long-flags");
    }

    // A timeline whose last string runs to the end of the file.
    HostilePackage unterminated_value(std::size_t value_bytes) {
        const std::string top = fixtures_ + "/unterminated";
        make_dirs(top);
        std::ofstream out(top + "/timeline.jsonl", std::ios::binary);
        out << alert_line(0) << R"({"ts":"2026-01-02T00:00:00+01:00","event":"boot","flags":")";
        const std::string chunk(kMiB, 'v');
        for (std::size_t written = 0; written < value_bytes; written += chunk.size()) out << chunk;
        out.close();
        return pack("unterminated");
    }

    HostilePackage demo_with_long_capture_value(const std::string& name, const std::string& file,
                                                const std::string& key, char end, std::size_t value_bytes) {
        return checked(
            pack_demo_with_long_capture_value(fixtures_, name, file, key, end, value_bytes, session_.output_dir()),
            name);
    }

    HostilePackage boot_lines(std::size_t count) {
        std::string timeline;
        for (std::size_t n = 0; n < count; ++n) timeline += boot_line(n);
        return timeline_package("boot-lines", timeline);
    }

    HostilePackage record_flood(RecordFlood flood) {
        const std::string name(record_flood_name(flood));
        return checked(pack_record_flood(fixtures_, name, flood, session_.output_dir()), name);
    }

    HostilePackage load_flood(LoadFlood flood) {
        const std::string name(load_flood_name(flood));
        return checked(pack_load_flood(fixtures_, name, flood), name);
    }

    HostilePackage read_flood(ReadFlood flood) {
        const std::string name(read_flood_name(flood));
        return checked(pack_read_flood(fixtures_, name, flood), name);
    }

    HostilePackage over_entry_cap() {
        return checked(pack_empty_folders(fixtures_, "over-entry-cap", 100'001, session_.output_dir()),
                       "over-entry-cap");
    }

    // Checks that no extraction folder is left, and removes any that is so
    // the next case starts clean.
    void expect_no_extraction() {
        for (const auto& left : extraction_folders(session_.work_dir())) {
            ADD_FAILURE() << "left behind: " << left;
            remove_tree(left, session_.output_dir());
        }
    }

    // The program with `--from archive`, under `ulimit -n` when given.
    std::unique_ptr<Launched> open_archive(const std::string& archive, std::optional<int> max_files = std::nullopt) {
        std::vector<std::string> argv{program_path(), "--from", archive};
        if (max_files)
            argv.insert(argv.begin(),
                        {"/bin/sh", "-c", "ulimit -n " + std::to_string(*max_files) + R"( && exec "$0" "$@")"});
        return std::make_unique<Launched>(argv, session_.env(), session_.output_dir());
    }

    // What GNU tar takes to unpack `archive`.
    double raw_unpack_seconds(const std::string& archive) {
        const std::string into = session_.path("raw-unpack");
        make_dirs(into);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(run_command({"tar", "-xzf", archive, "-C", into}, session_.output_dir(), 120s).ok());
        const auto took = std::chrono::steady_clock::now() - start;
        remove_tree(into, session_.output_dir());
        return std::chrono::duration<double>(took).count();
    }

    void check_ending_signal(const std::string& archive, int signal, std::optional<int> max_files);

    Figures open_and_answer(const std::string& archive, std::optional<int> max_files, double unpack_s);

    E2eSession session_;
    const std::string fixtures_ = session_.path("fixtures");
};

// The view buttons sit at the start of the bar under the report, in a row:
// Status, Analyze, Report, Probe.
constexpr int kStatusX = 30;
constexpr int kAnalyzeX = 110;
constexpr int kButtonFromBottom = 25;

// Clicks the view button at `x` until the window's title names `view`;
// whether it did within `limit`. A click made while the program is busy waits
// in the queue; another is sent only when one was plainly lost.
bool click_view(const FoundWindow& window, int x, const std::string& view, Clock::time_point limit) {
    const auto size = window_size(window.id);
    if (!size) return false;
    const std::string wanted = report_window_title(view);
    while (Clock::now() < limit) {
        click_in_window(window.id, x, size->height - kButtonFromBottom);
        const auto next = std::min(limit, Clock::now() + 5s);
        if (wait_until([&] { return window_title(window.id) == wanted; },
                       std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now())))
            return true;
    }
    return false;
}

// One opening of `archive`: the window, a click on Status at once, then on
// Analyze, and a close; or a refusal on standard error. Each wait is bounded
// by the row's guards, stretched by `unpack_s`, what GNU tar takes to unpack
// the same archive. Nothing may be left in the work folder.
Figures HostilePackages::open_and_answer(const std::string& archive, std::optional<int> max_files, double unpack_s) {
    const auto start = Clock::now();
    const auto limit = start + kRowLimit + after_seconds(unpack_s);
    auto program = open_archive(archive, max_files);
    Figures figures;
    EXPECT_GT(program->pid(), 0);
    if (program->pid() <= 0) return figures;

    std::optional<PeakWatch> peak(std::in_place, program->pid(), kCeilingKb);
    const auto window = window_or_end(*program, std::min(start + kWindowLimit + after_seconds(unpack_s), limit));
    figures.to_window_s = seconds(Clock::now() - start);
    if (window) {
        figures.window_peak_kb = peak_rss_kb(program->pid());
        EXPECT_TRUE(click_view(*window, kStatusX, "Status", limit)) << "Status was not shown";
        figures.to_answer_s = seconds(Clock::now() - start);
        const auto analyze = Clock::now();
        EXPECT_TRUE(click_view(*window, kAnalyzeX, "Analyze", limit)) << "Analyze was not shown";
        figures.analyze_s = seconds(Clock::now() - analyze);
        // The close request is an event like a click: it is handled only
        // once the main loop is free again, after the view is drawn.
        const auto asked = Clock::now();
        request_window_close(window->id);
        EXPECT_TRUE(program->wait_exit(kAnswerLimit).has_value())
            << "the window did not answer within " << kAnswerLimit.count() << " s";
        figures.close_s = seconds(Clock::now() - asked);
        EXPECT_EQ(program->wait_exit(0ms), (ExitStatus{false, 0}));
        EXPECT_EQ(program->err(), "");
    } else {
        // A case that fails is stopped and reported; the next still runs.
        const auto exit = program->wait_exit(0ms);
        figures.refused = true;
        EXPECT_TRUE(exit.has_value()) << "neither a window nor an end within the row's guard";
        EXPECT_EQ(exit, (ExitStatus{false, 1}));
        EXPECT_EQ(program->err().rfind("memwarden-notify: extract: ", 0), 0u) << program->err();
        figures.to_answer_s = figures.to_window_s;
    }
    figures.peak_kb = peak->peak_kb();
    program->stop();
    EXPECT_FALSE(peak->over_ceiling()) << "killed past " << kCeilingKb << " KiB";
    peak.reset();
    expect_no_extraction();
    return figures;
}

void print_row(const char* name, const HostilePackage& package, double unpack_s, const Figures& figures,
               const Figures& baseline, long peak_limit_kb) {
    std::printf(
        "%-44s %4.0f kB packed, %6.1f MB unpacked, tar -xzf %5.2f s | "
        "window %5.2f s, Status %5.2f s (x%.1f), Analyze %5.2f s, close %5.2f s | "
        "VmHWM %7ld KiB on Report, %7ld KiB in all (x%.1f, limit %ld)%s\n",
        name, static_cast<double>(package.packed_bytes) / 1000, static_cast<double>(package.unpacked_bytes) / 1'000'000,
        unpack_s, figures.to_window_s, figures.to_answer_s, figures.to_answer_s / baseline.to_answer_s,
        figures.analyze_s, figures.close_s, figures.window_peak_kb, figures.peak_kb,
        static_cast<double>(figures.peak_kb) / static_cast<double>(baseline.peak_kb), peak_limit_kb,
        figures.refused ? "  (refused)" : "");
    std::fflush(stdout);
}

// What a hostile package may lead to: the window, or a refusal on standard
// error when the opener finds the archive past its bounds. Either way soon,
// small, and with nothing left in the work folder. The window opens on
// Report; a click on Status at once is answered when the program has opened
// the package, rendered the report and read it again for Status; Analyze is
// a third read and render. The Status click is due within kClickAnswered of
// the start, plus GNU tar's time on the same archive; peak memory may be
// twice the demo's plus the largest file of the package, or, for a package
// of many files that each keep within their own budget, kWholeLoadKb.
// Another process busy at the same moment can slow one opening: a row over
// its time, and nothing else, is opened once more, and only the second time
// counts. Its memory is held to its bound both times.

TEST_F(HostilePackages, WindowAnswersSoonAndStaysSmall) {
    struct Row {
        const char* name;
        std::function<HostilePackage()> make;
        std::optional<int> max_files = std::nullopt;
        bool refused = false;  // the opener refuses it unread (GNU tar would unpack it all)
        // A capture file that repeats across folders keeps its text beside
        // the value parsed from it, so that each repeat shares that value:
        // with one long value in it, the load holds that file about twice.
        bool file_held_twice = false;
        // The peak's own bound, when the row has one instead of the demo's.
        long peak_within_kb = 0;
        // Each package packs small; a gigabyte of text that repeats only
        // every few bytes, or of pages each packed on its own, a little
        // less so.
        std::uintmax_t packed_within = 1'000'000;
    };
    const Row rows[] = {
        {"demo package (baseline)", [&] { return demo_package(); }},
        {"2,000 alerts without a boot id", [&] { return bootless_alerts(2'000); }},
        {"10,000 alerts without a boot id", [&] { return bootless_alerts(10'000); }},
        {"a timeline of unclosed strings", [&] { return unclosed_strings(); }},
        {"5,000 empty folders", [&] { return empty_folders(5'000); }},
        {"a chain of 1,500 folders, ulimit -n 1024", [&] { return deep_chain(1'500); }, 1024, true},
        {"a 64 MiB dmesg line quoted by 3 alerts", [&] { return long_dmesg_line(64 * kMiB - 1024, 3); }},
        {"an 8 MiB dmesg line quoted by 200 alerts", [&] { return long_dmesg_line(8 * kMiB, 200); }},
        {"the demo, 8 MiB flags on its alerts", [&] { return long_flags(8 * kMiB); }},
        {"a 200 MB timeline value never closed", [&] { return unterminated_value(200'000'000); }},
        {"the demo, a 16 MiB part number per capture",
         [&] {
             return demo_with_long_capture_value("long-part", "dmidecode-memory.txt", "Part Number: ", '\n', 16 * kMiB);
         },
         std::nullopt, false, true},
        {"the demo, a 16 MiB board name per capture",
         [&] {
             return demo_with_long_capture_value("long-board", "system.json", R"("board_name": ")", '"', 16 * kMiB);
         },
         std::nullopt, false, true},
        {"40,000 alerts without a boot id", [&] { return bootless_alerts(40'000); }},
        {"160,000 boot lines", [&] { return boot_lines(160'000); }},
        {"100,001 empty folders (over the entry cap)", [&] { return over_entry_cap(); }, std::nullopt, true},
        // Millions of tiny records, each shape in the newest capture of the
        // demo (or a timeline of its own).
        {"the demo, 64 MiB of {} as hub attempts", [&] { return record_flood(RecordFlood::hub_objects); }},
        {"the demo, 64 MiB of {} as recover actions", [&] { return record_flood(RecordFlood::recover_objects); }},
        {"the demo, 64 MiB of [] in system+baseline", [&] { return record_flood(RecordFlood::system_arrays); }},
        {"the demo, a timeline line of 100 MiB of {}", [&] { return record_flood(RecordFlood::timeline_value); }},
        {"5,000,000 timeline lines {\"event\":\"x\"}", [&] { return record_flood(RecordFlood::timeline_lines); }},
        {"the demo, 64 MiB of minimal dmidecode devices", [&] { return record_flood(RecordFlood::dmidecode_blocks); }},
        {"the demo, 64 MiB of dimm-summary records", [&] { return record_flood(RecordFlood::dimm_summary_records); }},
        {"the demo, 64 MiB of meta.txt pairs", [&] { return record_flood(RecordFlood::meta_pairs); }},
        {"the demo, 64 MiB of dmi-sysfs.txt pairs", [&] { return record_flood(RecordFlood::dmi_pairs); }},
        {"the demo, 64 MiB of e820 lines", [&] { return record_flood(RecordFlood::e820_lines); }},
        // Files each within their own budget, adding up past any bound: many
        // capture folders, many pages, many timeline fields.
        {"1,000 boots, each 999 dmidecode devices", [&] { return load_flood(LoadFlood::dmidecode_folders); },
         std::nullopt, false, false, kWholeLoadKb},
        {"800 alerts, each a 1 MiB kernel log", [&] { return load_flood(LoadFlood::dmesg_folders); }, std::nullopt,
         false, false, kWholeLoadKb},
        {"4,096 boots, each with 64 KiB of flags", [&] { return load_flood(LoadFlood::timeline_flags); }, std::nullopt,
         false, false, kWholeLoadKb},
        {"300 timeline records of 99,909 values", [&] { return load_flood(LoadFlood::timeline_records); }, std::nullopt,
         false, false, kWholeLoadKb},
        {"300 alerts, each a hub.json of 99,000 values", [&] { return load_flood(LoadFlood::hub_folders); },
         std::nullopt, false, false, kWholeLoadKb},
        {"an alert of 20,000 SPD pages of 28 KiB", [&] { return load_flood(LoadFlood::page_files); }, std::nullopt,
         false, false, kWholeLoadKb},
        {"10 boots, each a 63 MiB e820.txt", [&] { return load_flood(LoadFlood::e820_folders); }, std::nullopt, false,
         false, kWholeLoadKb},
        // What one load reads, bounded whatever the package: one file under
        // many names, pages that are not UTF-8, timelines near their cap, and
        // single values far longer than real ones. The unpacker counts a hard
        // link as the file it names, so names adding up past its 4 GiB cap are
        // refused before anything is read.
        {.name = "128 boots, 100 names of a 512 KiB page each",
         .make = [&] { return read_flood(ReadFlood::boot_page_links); },
         .refused = true},
        {.name = "64 boots, 100 names of a 512 KiB page each",
         .make = [&] { return read_flood(ReadFlood::boot_page_links_64); },
         .peak_within_kb = kWholeLoadKb},
        {.name = "an alert of 3,000 bad-UTF-8 pages of 512 KiB",
         .make = [&] { return read_flood(ReadFlood::invalid_pages); },
         .peak_within_kb = kWholeLoadKb,
         .packed_within = 2'500'000},
        {.name = "200 alerts, 200 names of a 60 MiB kernel log",
         .make = [&] { return read_flood(ReadFlood::dmesg_links); },
         .refused = true},
        {.name = "a 2 MiB log, then 40 names of a 60 MiB page",
         .make = [&] { return read_flood(ReadFlood::log_then_page_links_40); },
         .peak_within_kb = kWholeLoadKb},
        {.name = "a 2 MiB log, then 45 names of a 60 MiB page",
         .make = [&] { return read_flood(ReadFlood::log_then_page_links_45); },
         .peak_within_kb = kWholeLoadKb},
        {.name = "the demo, then flags of 2.2 million commas",
         .make = [&] { return read_flood(ReadFlood::demo_comma_flags); },
         .peak_within_kb = kWholeLoadKb},
        {.name = "the demo, 4.5 MB of commas in a hub member",
         .make = [&] { return read_flood(ReadFlood::demo_comma_hub); },
         .peak_within_kb = kWholeLoadKb},
        {.name = "the demo, then a boot with 300 MiB of pages",
         .make = [&] { return read_flood(ReadFlood::demo_valid_pages); },
         .peak_within_kb = kWholeLoadKb},
        {.name = "the demo, then 2,000 near-budget records",
         .make = [&] { return read_flood(ReadFlood::demo_records_2000); },
         .peak_within_kb = kWholeLoadKb},
        {.name = "the demo, then 5,000 near-budget records",
         .make = [&] { return read_flood(ReadFlood::demo_records_5000); },
         .peak_within_kb = kWholeLoadKb,
         .packed_within = 2'500'000},
        {.name = "75 million {\"event\":\"x\"} lines, then the demo",
         .make = [&] { return read_flood(ReadFlood::lines_then_demo); },
         .peak_within_kb = kWholeLoadKb,
         .packed_within = 2'500'000},
    };
    std::optional<Figures> baseline;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HostilePackage package = row.make();
        EXPECT_LT(package.packed_bytes, row.packed_within)
            << "meant to stay under " << row.packed_within << " B packed";
        // A row the opener must open has to fit its unpack cap to begin with.
        if (!row.refused) {
            EXPECT_LE(package.unpacked_bytes, UNPACK_CAP);
        }
        const double unpack_s = row.refused ? 0 : raw_unpack_seconds(package.archive);
        const int failures_before = failures_so_far();
        Figures figures = open_and_answer(package.archive, row.max_files, unpack_s);

        if (!baseline) baseline = figures;
        const std::size_t file_allowed = package.largest_file * (row.file_held_twice ? 2 : 1);
        const long peak_limit_kb = row.peak_within_kb > 0
                                       ? row.peak_within_kb
                                       : 2 * baseline->peak_kb + static_cast<long>(file_allowed / 1024);
        EXPECT_LE(figures.peak_kb, peak_limit_kb);
        EXPECT_EQ(figures.refused, row.refused);
        const double answer_limit_s = std::max(seconds(kClickAnswered), 3 * baseline->to_answer_s) + unpack_s;
        if (figures.to_answer_s > answer_limit_s && failures_so_far() == failures_before) {
            print_row(row.name, package, unpack_s, figures, *baseline, peak_limit_kb);
            std::printf("%-44s over its %.2f s, opened once more:\n", "", answer_limit_s);
            figures = open_and_answer(package.archive, row.max_files, unpack_s);
            EXPECT_LE(figures.peak_kb, peak_limit_kb) << "on the second opening";
            EXPECT_EQ(figures.refused, row.refused) << "on the second opening";
        }
        EXPECT_LE(figures.to_answer_s, answer_limit_s) << "a click was not answered in time";
        print_row(row.name, package, unpack_s, figures, *baseline, peak_limit_kb);
        ::unlink(package.archive.c_str());
    }
}

// The program on `archive` is sent `signal` once its window is up: it must
// end by that signal, with the extraction folder removed.
void HostilePackages::check_ending_signal(const std::string& archive, int signal, std::optional<int> max_files) {
    SCOPED_TRACE(std::string(strsignal(signal)) + (max_files ? ", ulimit -n " + std::to_string(*max_files) : ""));
    auto program = open_archive(archive, max_files);
    ASSERT_GT(program->pid(), 0);
    const auto window = window_or_end(*program, Clock::now() + kWindowLimit);
    if (!window) {
        // An archive the opener refuses never gets as far as a window.
        EXPECT_TRUE(program->wait_exit(0ms).has_value()) << "neither a window nor an end";
        program->stop();
        expect_no_extraction();
        return;
    }
    EXPECT_FALSE(extraction_folders(session_.work_dir()).empty()) << "the window shows an extracted package";
    ASSERT_EQ(::kill(program->pid(), signal), 0);
    const auto exit = program->wait_exit(kAnswerLimit);
    EXPECT_EQ(exit, (ExitStatus{true, signal}));
    EXPECT_EQ(program->err(), "");
    program->stop();
    expect_no_extraction();
}

// Logout, `kill` and Ctrl-C.
TEST_F(HostilePackages, EndingSignalsRemoveTheExtractionFolder) {
    const std::string demo = demo_package().archive;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) check_ending_signal(demo, signal, std::nullopt);
}

// Started under nohup (SIGHUP ignored): logout leaves the window open, and
// its close still removes the folder.
TEST_F(HostilePackages, ASignalIgnoredAtStartStaysIgnored) {
    const std::vector<std::string> argv{"/bin/sh",      "-c",     R"(trap '' HUP && exec "$0" "$@")",
                                        program_path(), "--from", demo_package().archive};
    Launched program(argv, session_.env(), session_.output_dir());
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(wait_for_report_window(program.pid(), kWindowLimit).has_value()) << "no window";
    ASSERT_EQ(::kill(program.pid(), SIGHUP), 0);
    EXPECT_FALSE(program.wait_exit(1s).has_value()) << "SIGHUP ended a process that ignores it";
    const WindowOutcome outcome = look_and_close(
        program.pid(), [&] { return program.wait_exit(0ms).has_value(); }, [](const FoundWindow&) {});
    ASSERT_TRUE(outcome.gone);
    EXPECT_EQ(program.wait_exit(0ms), (ExitStatus{false, 0}));
    expect_no_extraction();
}

// A deep package under a low descriptor limit, ended by SIGTERM.
TEST_F(HostilePackages, SigtermUnderALowDescriptorLimitRemovesADeepPackage) {
    check_ending_signal(deep_chain(1'500).archive, SIGTERM, 1024);
}

}  // namespace
}  // namespace memwarden
