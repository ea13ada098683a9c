// Package on a state whose capture holds a large file that gzip cannot
// shrink, so the archive is written for a while. A session's logout
// (SIGTERM), `kill -INT` or a lost terminal (SIGHUP) while it is written must
// end the process promptly and by that signal, leaving neither the archive
// (a broken tarball a user might attach to a ticket) nor the staging folder.
// A full disk while it is written (a file-size limit) is a failure the window
// reports, and the program goes on. A FIFO where the archive goes is refused
// at once instead of waiting for a reader that never comes, so the package
// fails as any other and a signal still ends the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_session.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kWindowLimit = 20s;
constexpr auto kMomentLimit = 30s;
constexpr auto kPrompt = 1s;
constexpr std::size_t kMiB = std::size_t{1} << 20;
// Writing it into the archive takes 1.5 to 3 s here (gzip's level 6 on data
// it cannot shrink), so the archive is still being written well past the
// watcher's grace after the signal, also on a machine several times faster;
// small enough to make and remove in a moment.
constexpr std::size_t kBigFileBytes = 48 * kMiB;
// An alert capture of the demo: the package always holds it.
constexpr const char* kAlertCapture = "events/20260129T065841Z-boot";

// The buttons in the bar under the report: the views at its start, Package
// second from its end.
constexpr int kAnalyzeX = 110;
constexpr int kPackageFromRight = 134;
constexpr int kButtonFromBottom = 25;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void write_incompressible(const std::string& path, std::size_t bytes) {
    std::mt19937_64 engine{2024};
    std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < bytes; written += kMiB) {
        for (auto& word : block) word = engine();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kMiB));
    }
    ASSERT_TRUE(out.good()) << path;
}

// The entries of `folder` whose names start with `prefix` (and end with
// `suffix`).
std::vector<std::string> entries(const std::string& folder, const std::string& prefix, const std::string& suffix = {}) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (starts_with(name, prefix) && ends_with(name, suffix)) found.push_back(entry.path().string());
    }
    return found;
}

std::uintmax_t size_or_zero(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// The visible windows of `pid`.
std::vector<XWindow> windows_of(pid_t pid, const std::string& output_dir) {
    std::vector<XWindow> found;
    const CommandResult search =
        run_command({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, output_dir);
    for (const std::string& line : split_lines(search.out))
        if (!trim(line).empty()) found.push_back(std::stoul(trim(line)));
    return found;
}

// The archive's name for a package started `ahead` seconds from now: it
// carries the UTC time to the second.
std::string archive_name_at(std::chrono::seconds ahead) {
    const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(ahead.count());
    std::tm utc{};
    ::gmtime_r(&at, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return std::string("memwarden-") + stamp + ".tar.gz";
}

class HostilePackageSignals : public ::testing::Test {
protected:
    void SetUp() override {
        make_dirs(packages_);
        ASSERT_NO_FATAL_FAILURE(
            write_incompressible(session_.state_dir() + "/" + kAlertCapture + "/big.bin", kBigFileBytes));
    }

    std::vector<std::string> archives() const { return entries(packages_, "memwarden-", ".tar.gz"); }
    std::vector<std::string> staging() const { return entries(session_.work_dir(), "memwarden-pkg-"); }

    // The program's window, once it is up.
    std::optional<FoundWindow> window_of(Launched& program) {
        if (program.pid() <= 0) return std::nullopt;
        return wait_for_report_window(program.pid(), kWindowLimit);
    }

    // Clicks Package and waits until the package is under way (its staging
    // folder or archive exists). A click made before the window takes input
    // is lost: another is sent only then.
    bool click_package(const FoundWindow& window) {
        const auto size = window_size(window.id);
        if (!size) return false;
        const auto limit = Clock::now() + kMomentLimit;
        while (Clock::now() < limit) {
            click_in_window(window.id, size->width - kPackageFromRight, size->height - kButtonFromBottom);
            if (wait_until([&] { return !staging().empty() || !archives().empty(); }, 5s)) return true;
        }
        return false;
    }

    // Waits until the archive exists and has grown between two looks; its
    // size then, or nothing when that did not happen within the bound.
    std::optional<std::uintmax_t> wait_archive_growing() {
        const auto limit = Clock::now() + kMomentLimit;
        std::uintmax_t seen = 0;
        while (Clock::now() < limit) {
            const auto found = archives();
            if (found.size() == 1) {
                const std::uintmax_t now = size_or_zero(found.front());
                if (seen > 0 && now > seen) return now;
                seen = now;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    // What an archive left behind is: its size and whether gzip reads it to
    // its end.
    std::string describe_left(const std::string& archive) {
        const bool whole = run_command({"gzip", "-t", archive}, session_.output_dir(), 60s).ok();
        return archive + " (" + std::to_string(size_or_zero(archive)) + " bytes, gzip -t " +
               (whole ? "passes" : "fails") + ")";
    }

    E2eSession session_;
    const std::string packages_ = session_.path("packages");
};

TEST_F(HostilePackageSignals, ASignalWhileTheArchiveIsWrittenEndsTheProcessAndLeavesNothing) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Launched program({program_path()}, session_.env(), session_.output_dir());
        const auto window = window_of(program);
        ASSERT_TRUE(window) << "no window came";
        const auto clicked_at = Clock::now();
        ASSERT_TRUE(click_package(*window)) << "Package never started";
        const auto growing = wait_archive_growing();
        ASSERT_TRUE(growing) << "the archive was never seen growing";
        const auto signal_at = Clock::now();
        ASSERT_EQ(::kill(program.pid(), signal), 0);

        const auto exit = program.wait_exit(kPrompt + 30s);
        const auto ended_in = Clock::now() - signal_at;
        EXPECT_EQ(exit, (ExitStatus{true, signal}));
        EXPECT_LE(ended_in, kPrompt) << "not ended promptly";
        EXPECT_EQ(program.err(), "");
        program.stop();
        for (const std::string& left : archives()) {
            ADD_FAILURE() << "archive left behind: " << describe_left(left);
            fs::remove(left);
        }
        for (const std::string& left : staging()) {
            ADD_FAILURE() << "staging folder left behind: " << left;
            fs::remove_all(left);
        }
        std::printf("%-10s signal %5.2f s after the click, %6.1f MiB of archive written, ended in %4.2f s\n",
                    strsignal(signal), seconds(signal_at - clicked_at),
                    static_cast<double>(*growing) / static_cast<double>(kMiB), seconds(ended_in));
        std::fflush(stdout);
    }
}

// Under a file-size limit (SIGXFSZ ignored, so write() fails with EFBIG as on
// a full disk) the tar stream fails: the window says so, the error goes to
// standard error, and the program goes on answering. What was written of the
// archive stays, as after any failure of the tar stream; the staging folder
// goes.
TEST_F(HostilePackageSignals, AFullDiskWhileTheArchiveIsWrittenIsReportedAndTheWindowGoesOn) {
    // dash counts 512-byte blocks, bash 1024: 8 or 16 MiB, either far below
    // the archive and far above anything else the program writes.
    const std::vector<std::string> argv{"/bin/sh", "-c", R"(ulimit -f 16384; trap '' XFSZ; exec "$0" "$@")",
                                        program_path()};
    Launched program(argv, session_.env(), session_.output_dir());
    const auto window = window_of(program);
    ASSERT_TRUE(window) << "no window came";
    const auto clicked_at = Clock::now();
    ASSERT_TRUE(click_package(*window)) << "Package never started";

    // The failure ends the package: its staging folder goes and an alert
    // comes beside the window.
    ASSERT_TRUE(wait_until(
        [&] { return staging().empty() && windows_of(program.pid(), session_.output_dir()).size() > 1; }, kMomentLimit))
        << "no alert came";
    const auto reported_in = Clock::now() - clicked_at;
    ASSERT_EQ(archives().size(), 1u);
    const std::string archive = archives().front();
    EXPECT_EQ(program.err(), "memwarden-notify: tar " + archive + ": File too large\n");
    EXPECT_GT(size_or_zero(archive), 0u) << "what was written stays";

    for (const XWindow alert : windows_of(program.pid(), session_.output_dir()))
        if (alert != window->id) request_window_close(alert);
    EXPECT_TRUE(wait_until([&] { return windows_of(program.pid(), session_.output_dir()).size() == 1; }, 10s))
        << "the alert did not close";
    // The window still answers: a view button switches the view.
    const auto size = window_size(window->id);
    ASSERT_TRUE(size);
    bool answered = false;
    for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
        click_in_window(window->id, kAnalyzeX, size->height - kButtonFromBottom);
        answered = wait_until([&] { return window_title(window->id) == report_window_title("Analyze"); }, 5s);
    }
    EXPECT_TRUE(answered) << "the window no longer answers";
    EXPECT_TRUE(program.running());
    std::printf("full disk reported %4.2f s after the click, %.1f MiB of archive kept\n", seconds(reported_in),
                static_cast<double>(size_or_zero(archive)) / static_cast<double>(kMiB));
    std::fflush(stdout);
}

// A FIFO where the archive goes: opening it for writing would wait for a
// reader that never comes. The package fails at once with the create error,
// reported as any other failure, and the window goes on. SIGTERM a moment
// after the click (the package under way or already failed) ends the process
// promptly by SIGTERM; either way no staging folder is left and the FIFO is
// neither removed nor written to. The archive's name carries the second the
// package starts, so a FIFO waits under every name of the next minute.
TEST_F(HostilePackageSignals, AFifoWhereTheArchiveGoesFailsThePackageAndASignalStillEndsTheProcess) {
    constexpr auto kSignalAfterClick = 300ms;
    for (const int signal : {SIGTERM, 0}) {
        SCOPED_TRACE(signal == 0 ? "no signal" : strsignal(signal));
        std::vector<std::string> fifos;
        for (std::chrono::seconds ahead{-1}; ahead <= 60s; ++ahead) {
            fifos.push_back(packages_ + "/" + archive_name_at(ahead));
            ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0) << fifos.back();
        }
        Launched program({program_path()}, session_.env(), session_.output_dir());
        const auto window = window_of(program);
        ASSERT_TRUE(window) << "no window came";
        const auto size = window_size(window->id);
        ASSERT_TRUE(size);
        const std::string said = "memwarden-notify: create " + packages_ + "/memwarden-";
        const auto failed = [&] { return starts_with(program.err(), said); };
        // Under way once its staging folder exists; a click made before the
        // window takes input is lost, and another is sent only then.
        std::optional<Clock::time_point> clicked_at;
        const auto limit = Clock::now() + kMomentLimit;
        while (!clicked_at && Clock::now() < limit) {
            const auto click = Clock::now();
            click_in_window(window->id, size->width - kPackageFromRight, size->height - kButtonFromBottom);
            if (wait_until([&] { return !staging().empty() || failed(); }, 5s)) clicked_at = click;
        }
        ASSERT_TRUE(clicked_at) << "Package never started";

        if (signal == 0) {
            ASSERT_TRUE(wait_until(
                [&] { return failed() && windows_of(program.pid(), session_.output_dir()).size() > 1; }, kMomentLimit))
                << "the failure was not reported; stderr: " << program.err();
            const auto reported_in = Clock::now() - *clicked_at;
            EXPECT_TRUE(ends_with(program.err(), ".tar.gz: No such device or address\n")) << program.err();
            EXPECT_TRUE(wait_until([&] { return staging().empty(); }, 10s)) << "the staging folder stayed";
            EXPECT_TRUE(program.running());
            std::printf("FIFO at the archive's path: failure reported %4.2f s after the click\n", seconds(reported_in));
        } else {
            std::this_thread::sleep_until(*clicked_at + kSignalAfterClick);
            const auto signal_at = Clock::now();
            ASSERT_EQ(::kill(program.pid(), signal), 0);
            const auto exit = program.wait_exit(kPrompt + 10s);
            const auto ended_in = Clock::now() - signal_at;
            EXPECT_EQ(exit, (ExitStatus{true, signal}));
            EXPECT_LE(ended_in, kPrompt) << "not ended promptly";
            // Said only when the package failed before the signal came.
            EXPECT_TRUE(program.err().empty() || failed()) << program.err();
            std::printf("FIFO at the archive's path: %s %4.2f s after the click, %s in %4.2f s\n", strsignal(signal),
                        seconds(signal_at - *clicked_at), exit ? "ended" : "still running, killed,", seconds(ended_in));
        }
        std::fflush(stdout);
        program.stop();
        for (const std::string& left : staging()) {
            ADD_FAILURE() << "staging folder left behind: " << left;
            fs::remove_all(left);
        }
        for (const std::string& fifo : fifos) {
            struct stat st {};
            EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << fifo << " is no longer a FIFO";
            ::unlink(fifo.c_str());
        }
    }
}

}  // namespace
}  // namespace memwarden
