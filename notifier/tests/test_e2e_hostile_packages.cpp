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

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/dbus_harness.hpp"
#include "support/e2e_session.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far more than a window needs under a loaded CI machine; a case that would
// hang fails here instead.
constexpr auto kWindowLimit = 20s;
constexpr auto kAnswerLimit = 10s;
constexpr long kPeakLimitKb = 600L * 1024;

// The peak resident set of a running process, in KiB; -1 when unreadable.
long peak_rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// VmHWM only grows while the process lives, so the last value read before it
// ends is its peak. A process past `ceiling_kb` is killed: a runaway case
// must fail the test, not take the machine's memory.
class PeakWatch {
public:
    PeakWatch(pid_t pid, long ceiling_kb)
        : thread_([this, pid, ceiling_kb] {
              while (!stop_) {
                  const long kb = peak_rss_kb(pid);
                  if (kb > peak_) peak_ = kb;
                  if (kb > ceiling_kb) ::kill(pid, SIGKILL);
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    ~PeakWatch() {
        stop_ = true;
        thread_.join();
    }
    long peak_kb() const { return peak_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{-1};
    std::thread thread_;
};

// A timeline line of an alert that names no boot.
std::string bootless_alert(std::size_t n) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-01-%02zuT%02zu:%02zu:%02zu+01:00", 1 + n / 86400 % 28, n / 3600 % 24,
                  n / 60 % 60, n % 60);
    return std::string(R"({"ts":")") + stamp + R"(","event":"resume","alert":true,"flags":"spd_changed",)" +
           R"("memtotal_kb":49270723,"dir":"/var/log/memwarden/events/e)" + std::to_string(n) + "\"}\n";
}

class HostilePackages : public ::testing::Test {
protected:
    void SetUp() override {
        MEMWARDEN_REQUIRE_TEST_BUS();
        make_dirs(fixtures_);
    }

    // Packs the fixtures folder `name` as {name}.tar.gz beside it.
    std::string pack(const std::string& name) {
        const std::string archive = session_.path(name + ".tar.gz");
        const CommandResult packed =
            run_command({"tar", "-czf", archive, "-C", fixtures_, name}, session_.output_dir(), 120s);
        EXPECT_TRUE(packed.ok()) << packed.err;
        EXPECT_LT(fs::file_size(archive), 1'000'000u) << name << " is meant to stay under 1 MB packed";
        return archive;
    }

    std::string demo_package() {
        fs::copy(demo_state_dir(), fixtures_ + "/demo", fs::copy_options::recursive);
        return pack("demo");
    }

    std::string timeline_package(const std::string& name, const std::string& timeline) {
        write_file(fixtures_ + "/" + name + "/timeline.jsonl", timeline);
        return pack(name);
    }

    std::string bootless_alerts(std::size_t count) {
        std::string timeline;
        for (std::size_t n = 0; n < count; ++n) timeline += bootless_alert(n);
        return timeline_package("alerts-" + std::to_string(count), timeline);
    }

    std::string unclosed_strings() {
        std::string timeline = bootless_alert(0);
        for (int n = 0; n < 250'000; ++n) timeline += "{\"\\";
        return timeline_package("unclosed-strings", timeline + "\n" + bootless_alert(1));
    }

    std::string empty_folders(int count) {
        const std::string top = fixtures_ + "/empty-folders";
        write_file(top + "/timeline.jsonl", bootless_alert(0));
        for (int n = 0; n < count; ++n) fs::create_directories(top + "/events/" + std::to_string(n));
        return pack("empty-folders");
    }

    // A chain of folders deeper than a descriptor limit of 1024.
    std::string deep_chain(int depth) {
        const std::string top = fixtures_ + "/deep-chain";
        write_file(top + "/timeline.jsonl", bootless_alert(0));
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
        const std::string archive = pack("deep-chain");
        remove_tree(top);
        return archive;
    }

    // Removes a tree however deep (rm does not build whole paths).
    void remove_tree(const std::string& path) {
        EXPECT_TRUE(run_command({"rm", "-rf", "--", path}, session_.output_dir(), 60s).ok()) << path;
    }

    // Checks that no extraction folder is left, and removes any that is so
    // the next case starts clean.
    void expect_no_extraction() {
        for (const auto& left : extractions()) {
            ADD_FAILURE() << "left behind: " << left;
            remove_tree(left);
        }
    }

    std::vector<std::string> extractions() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(session_.work_dir()))
            if (entry.path().filename().string().rfind("memwarden-from-", 0) == 0) out.push_back(entry.path());
        return out;
    }

    // The program with `--from archive`, under `ulimit -n` when given.
    std::unique_ptr<Launched> open_archive(const std::string& archive, std::optional<int> max_files = std::nullopt) {
        if (!max_files) return launch_program(session_, {"--from", archive});
        std::vector<std::string> argv{
            "/bin/sh",      "-c",     "ulimit -n " + std::to_string(*max_files) + R"( && exec "$0" "$@")",
            program_path(), "--from", archive};
        return std::make_unique<Launched>(argv, session_.env(), session_.output_dir());
    }

    void check_ending_signal(const std::string& archive, int signal, std::optional<int> max_files);

    E2eSession session_;
    const std::string fixtures_ = session_.path("fixtures");
};

struct Figures {
    double to_window_s = 0;  // from the start to the window on screen (or to a refusal)
    double answer_s = 0;     // from the close request to the end of the process
    long peak_kb = -1;
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// What a hostile package may lead to: the window, or a refusal on standard
// error when the opener finds the archive past its bounds. Either way soon,
// small, and with nothing left in the work folder.
TEST_F(HostilePackages, WindowAnswersSoonAndStaysSmall) {
    const struct {
        const char* name;
        std::function<std::string()> make;
        std::optional<int> max_files;
    } rows[] = {
        {"demo package (baseline)", [&] { return demo_package(); }, std::nullopt},
        {"2,000 alerts without a boot id", [&] { return bootless_alerts(2'000); }, std::nullopt},
        {"10,000 alerts without a boot id", [&] { return bootless_alerts(10'000); }, std::nullopt},
        {"a timeline of unclosed strings", [&] { return unclosed_strings(); }, std::nullopt},
        {"5,000 empty folders", [&] { return empty_folders(5'000); }, std::nullopt},
        {"a chain of 1,500 folders, ulimit -n 1024", [&] { return deep_chain(1'500); }, 1024},
    };
    std::optional<Figures> baseline;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string archive = row.make();
        const auto start = Clock::now();
        auto program = open_archive(archive, row.max_files);
        ASSERT_GT(program->pid(), 0);

        Figures figures;
        Clock::time_point asked;
        std::optional<PeakWatch> peak(std::in_place, program->pid(), 4 * kPeakLimitKb);
        const WindowOutcome outcome = look_and_close(
            program->pid(), [&] { return program->wait_exit(0ms).has_value(); },
            [&](const FoundWindow&) {
                asked = Clock::now();
                figures.to_window_s = seconds(asked - start);
            },
            kWindowLimit);
        // A case that fails is stopped and reported; the next still runs.
        const auto exit = program->wait_exit(0ms);
        if (outcome.window) {
            // The close request is an event like a click: it is handled only
            // once the main loop is free again.
            EXPECT_TRUE(outcome.gone) << "the window did not answer within " << kAnswerLimit.count() << " s";
            figures.answer_s = seconds(Clock::now() - asked);
            EXPECT_EQ(exit, (ExitStatus{false, 0}));
            EXPECT_EQ(program->err(), "");
        } else {
            figures.to_window_s = seconds(Clock::now() - start);
            EXPECT_TRUE(exit.has_value()) << "neither a window nor an end within " << kWindowLimit.count() << " s";
            EXPECT_EQ(exit, (ExitStatus{false, 1}));
            EXPECT_EQ(program->err().rfind("memwarden-notify: extract: ", 0), 0u) << program->err();
        }
        figures.peak_kb = peak->peak_kb();
        program->stop();
        peak.reset();
        EXPECT_LT(figures.peak_kb, kPeakLimitKb);
        expect_no_extraction();
        if (!baseline) baseline = figures;
        std::printf("%-42s window %6.2f s (x%.1f), close answered in %5.2f s, VmHWM %7ld KiB (x%.1f)%s\n", row.name,
                    figures.to_window_s, figures.to_window_s / baseline->to_window_s, figures.answer_s, figures.peak_kb,
                    static_cast<double>(figures.peak_kb) / static_cast<double>(baseline->peak_kb),
                    outcome.window ? "" : "  (refused)");
    }
}

// The program on `archive` is sent `signal` once its window is up: it must
// end by that signal, with the extraction folder removed.
void HostilePackages::check_ending_signal(const std::string& archive, int signal, std::optional<int> max_files) {
    SCOPED_TRACE(std::string(strsignal(signal)) + (max_files ? ", ulimit -n " + std::to_string(*max_files) : ""));
    auto program = open_archive(archive, max_files);
    ASSERT_GT(program->pid(), 0);
    const auto window = wait_for_report_window(program->pid(), kWindowLimit);
    if (!window) {
        // An archive the opener refuses never gets as far as a window.
        EXPECT_TRUE(program->wait_exit(0ms).has_value()) << "neither a window nor an end";
        program->stop();
        expect_no_extraction();
        return;
    }
    EXPECT_FALSE(extractions().empty()) << "the window shows an extracted package";
    ASSERT_EQ(::kill(program->pid(), signal), 0);
    const auto exit = program->wait_exit(kAnswerLimit);
    EXPECT_EQ(exit, (ExitStatus{true, signal}));
    EXPECT_EQ(program->err(), "");
    program->stop();
    expect_no_extraction();
}

// Logout, `kill` and Ctrl-C.
TEST_F(HostilePackages, EndingSignalsRemoveTheExtractionFolder) {
    const std::string demo = demo_package();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) check_ending_signal(demo, signal, std::nullopt);
}

// Started under nohup (SIGHUP ignored): logout leaves the window open, and
// its close still removes the folder.
TEST_F(HostilePackages, ASignalIgnoredAtStartStaysIgnored) {
    const std::vector<std::string> argv{"/bin/sh",      "-c",     R"(trap '' HUP && exec "$0" "$@")",
                                        program_path(), "--from", demo_package()};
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
    check_ending_signal(deep_chain(1'500), SIGTERM, 1024);
}

}  // namespace
}  // namespace memwarden
