// A session's logout (SIGTERM, then SIGKILL a few seconds later), `kill` or
// Ctrl-C at any moment of `--from`: while the archive is unpacked, while the
// package is loaded, while the window lays out its view, or once it is up.
// Each must end the process by that signal within a second, plus the time to
// remove what was already written, with nothing left in the work folder. A
// signal ignored at the start (nohup) stays ignored throughout.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/dbus_harness.hpp"
#include "support/e2e_session.hpp"
#include "support/hostile_packages.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kMomentLimit = 30s;
constexpr auto kPrompt = 1s;
// Past any removal of tens of thousands of entries, even on a loaded machine.
constexpr auto kRemovalLimit = 60s;
constexpr auto kWindowLimit = 20s;
constexpr std::size_t kMiB = std::size_t{1} << 20;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Every entry below `folder`, itself not counted; what vanishes meanwhile
// is skipped.
std::size_t count_entries(const std::string& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// How long this machine takes to remove `count` empty folders, as `rm -rf`
// does it: on some file systems removing is several times slower than
// making, and slower still under load, so the time the program may take to
// clean up is measured here rather than guessed from its unpacking.
Clock::duration removal_time(const std::string& scratch, std::size_t count, const std::string& output_dir) {
    make_dirs(scratch);
    for (std::size_t n = 0; n < count; ++n) fs::create_directory(scratch + "/" + std::to_string(n));
    const auto start = Clock::now();
    remove_tree(scratch, output_dir);
    return Clock::now() - start;
}

enum class Moment { Unpacking, Loading, LayingOut, Idle, Ended };

const char* moment_name(Moment moment) {
    static constexpr const char* kNames[] = {"unpacking", "loading", "laying out", "idle", "ended"};
    return kNames[static_cast<int>(moment)];
}

// Where the program is in its open, from the outside: the extraction folder
// appears when unpacking starts; the loader holds read-only descriptors on
// files in it; after the last read and before the window, the main thread
// builds the view.
class OpenWatcher {
public:
    OpenWatcher(Launched& program, std::string work_dir) : program_(program), work_dir_(std::move(work_dir)) {}

    // Polls until `wanted` is reached (or passed: the moment it was caught
    // in is returned), bounded by kMomentLimit.
    Moment wait_for(Moment wanted) {
        const auto limit = Clock::now() + kMomentLimit;
        for (int poll = 1; Clock::now() < limit; ++poll) {
            if (!program_.running()) return Moment::Ended;
            // Reads too short to be seen must not keep the wait going.
            if (poll % 100 == 0 && wait_for_report_window(program_.pid(), 0ms)) return Moment::Idle;
            if (folder_.empty()) {
                const auto folders = extraction_folders(work_dir_);
                if (!folders.empty()) {
                    folder_ = folders.front();
                    folder_at_ = Clock::now();
                }
            }
            if (!folder_.empty()) {
                const auto now = Clock::now();
                if (reads_below(program_.pid(), folder_)) {
                    if (!first_read_) first_read_ = now;
                    last_read_ = now;
                }
                switch (wanted) {
                    case Moment::Unpacking:
                        // Far enough in that there is something to remove.
                        if (!first_read_ && now - folder_at_ >= 300ms) return Moment::Unpacking;
                        if (first_read_) return settle();
                        break;
                    case Moment::Loading:
                        if (last_read_ == now) return Moment::Loading;
                        break;
                    case Moment::LayingOut:
                        if (first_read_ && now - last_read_ >= 30ms) return settle();
                        break;
                    default:
                        break;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return Moment::Ended;
    }

    // The entries unpacked so far, counted just before the signal: what the
    // program must remove before it may end.
    std::size_t entries_written() const { return folder_.empty() ? 0 : count_entries(folder_); }

private:
    // Past the reads: whether the window is up yet.
    Moment settle() { return wait_for_report_window(program_.pid(), 0ms) ? Moment::Idle : Moment::LayingOut; }

    Launched& program_;
    std::string work_dir_;
    std::string folder_;
    Clock::time_point folder_at_;
    std::optional<Clock::time_point> first_read_;
    Clock::time_point last_read_;
};

class HostileSignals : public ::testing::Test {
protected:
    void SetUp() override {
        MEMWARDEN_REQUIRE_TEST_BUS();
        make_dirs(fixtures_);
    }

    std::string checked(const std::optional<HostilePackage>& package) {
        EXPECT_TRUE(package.has_value()) << "the package could not be made";
        return package ? package->archive : std::string();
    }

    void expect_no_extraction() {
        for (const auto& left : extraction_folders(session_.work_dir())) {
            ADD_FAILURE() << "left behind: " << left;
            remove_tree(left, session_.output_dir());
        }
    }

    std::vector<std::string> argv(const std::string& archive, bool ignore_hangup) const {
        if (!ignore_hangup) return {program_path(), "--from", archive};
        return {"/bin/sh", "-c", R"(trap '' HUP && exec "$0" "$@")", program_path(), "--from", archive};
    }

    E2eSession session_;
    const std::string fixtures_ = session_.path("fixtures");
};

// Each moment with a package that makes it last: tens of thousands of
// entries to unpack, hundreds of MB of captures to read, a long table to lay
// out, the demo once its window is up.
TEST_F(HostileSignals, ASignalAtAnyMomentEndsTheProcessAndLeavesNothing) {
    const std::string many_entries =
        checked(pack_empty_folders(fixtures_, "many-entries", 60'000, session_.output_dir()));
    const std::string big_captures = checked(pack_demo_with_long_capture_value(
        fixtures_, "big-captures", "dmidecode-memory.txt", "Part Number: ", '\n', 16 * kMiB, session_.output_dir()));
    std::string boots;
    for (std::size_t n = 0; n < 160'000; ++n) boots += boot_line(n);
    const std::string long_table = checked(pack_timeline(fixtures_, "long-table", boots, session_.output_dir()));
    demo_copy(fixtures_, "demo");
    const std::string demo = checked(pack_folder(fixtures_, "demo", session_.output_dir()));

    const struct {
        Moment moment;
        const std::string& archive;
        int signal;
    } rows[] = {
        {Moment::Unpacking, many_entries, SIGTERM}, {Moment::Unpacking, many_entries, SIGINT},
        {Moment::Unpacking, many_entries, SIGHUP},  {Moment::Loading, big_captures, SIGTERM},
        {Moment::LayingOut, long_table, SIGTERM},   {Moment::Idle, demo, SIGTERM},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(moment_name(row.moment)) + ", " + strsignal(row.signal));
        Launched program(argv(row.archive, false), session_.env(), session_.output_dir());
        ASSERT_GT(program.pid(), 0);
        OpenWatcher watcher(program, session_.work_dir());
        const Moment caught = row.moment != Moment::Idle                            ? watcher.wait_for(row.moment)
                              : wait_for_report_window(program.pid(), kWindowLimit) ? Moment::Idle
                                                                                    : Moment::Ended;
        ASSERT_NE(caught, Moment::Ended) << "the program ended (or hung) before the moment came";
        const std::size_t written = row.moment == Moment::Unpacking ? watcher.entries_written() : 0;
        const auto signal_at = Clock::now();
        ASSERT_EQ(::kill(program.pid(), row.signal), 0);

        const auto exit = program.wait_exit(kPrompt + kRemovalLimit);
        const auto ended_in = Clock::now() - signal_at;
        // Measured once the program is gone, so the two removals do not
        // share the disk; twice it, as a busy machine evens out neither.
        const auto allowed = kPrompt + 2 * removal_time(session_.path("removal"), written, session_.output_dir());
        EXPECT_EQ(exit, (ExitStatus{true, row.signal}));
        EXPECT_LE(ended_in, allowed) << "not ended promptly";
        EXPECT_EQ(program.err(), "");
        program.stop();
        expect_no_extraction();
        std::printf("%-10s %-14s caught %-10s ended in %5.2f s (allowed %5.2f s, %zu entries written)\n",
                    moment_name(row.moment), strsignal(row.signal), moment_name(caught), seconds(ended_in),
                    seconds(allowed), written);
        std::fflush(stdout);
        // The timing rows may catch the moment next to the one aimed at; the
        // unpacking ones may not.
        if (row.moment == Moment::Unpacking) {
            EXPECT_EQ(caught, Moment::Unpacking);
        }
    }
}

// Under nohup, logout while the archive is unpacked changes nothing: the
// window comes, and its close removes the folder.
TEST_F(HostileSignals, AnIgnoredHangupDuringUnpackingStaysIgnored) {
    const std::string archive = checked(pack_empty_folders(fixtures_, "many-entries", 60'000, session_.output_dir()));
    Launched program(argv(archive, true), session_.env(), session_.output_dir());
    ASSERT_GT(program.pid(), 0);
    OpenWatcher watcher(program, session_.work_dir());
    ASSERT_EQ(watcher.wait_for(Moment::Unpacking), Moment::Unpacking);
    ASSERT_EQ(::kill(program.pid(), SIGHUP), 0);
    const WindowOutcome outcome = look_and_close(
        program.pid(), [&] { return program.wait_exit(0ms).has_value(); }, [](const FoundWindow&) {}, kWindowLimit);
    EXPECT_TRUE(outcome.window.has_value()) << "SIGHUP ended a process that ignores it";
    EXPECT_TRUE(outcome.gone);
    EXPECT_EQ(program.wait_exit(0ms), (ExitStatus{false, 0}));
    program.stop();
    expect_no_extraction();
}

}  // namespace
}  // namespace memwarden
