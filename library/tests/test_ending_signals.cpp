// Ending signals at any moment: each case runs in a forked child (the watch
// is once per process) that a signal ends; the parent checks how it ended and
// that no work folder is left. Every wait is bounded; a child still running at
// the bound is killed.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "package/package.hpp"
#include "package/tar_gz.hpp"
#include "support/fixtures.hpp"
#include "system/ending_signals.hpp"
#include "system/workdir.hpp"
#include "util/files.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::tree;
using testing::write_file;

constexpr auto kBound = 10s;

struct Ending {
    bool signaled = false;
    int number = 0;  // the signal, or the exit status
    bool operator==(const Ending&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ending& e) {
    return out << (e.signaled ? "signal " : "exit ") << e.number;
}

// A child running `body`, which reports readiness by writing to `ready` and
// must never return.
class Child {
public:
    explicit Child(const std::function<void(int ready)>& body) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            body(fds[1]);
            ::_exit(99);
        }
        ::close(fds[1]);
        ready_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (ready_ >= 0) ::close(ready_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Whether the child said it is ready within the bound.
    bool wait_ready() {
        pollfd fd{ready_, POLLIN, 0};
        char byte = 0;
        return ::poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) == 1 &&
               ::read(ready_, &byte, 1) == 1;
    }

    // How the child ended, or nothing when it is still running after `bound`.
    std::optional<Ending> wait_end(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (true) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                ended_ = true;
                if (WIFSIGNALED(status)) return Ending{true, WTERMSIG(status)};
                return Ending{false, WEXITSTATUS(status)};
            }
            if (got < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
    bool ended_ = false;
};

void say_ready(int ready) {
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) ::_exit(98);
}

// A main thread that never gets back to any loop.
[[noreturn]] void stay_busy() {
    while (true) std::this_thread::sleep_for(10ms);
}

// A work folder holding a file, made in TMPDIR.
WorkDir filled_work_dir(const std::string& data_dir) {
    auto work = make_work_dir("memwarden-from-", data_dir);
    if (!work) ::_exit(97);
    write_file(work.value().path() + "/a/timeline.jsonl", "{}\n");
    return std::move(work).value();
}

class EndingSignals : public ::testing::Test {
protected:
    EndingSignals() : env_("TMPDIR", work_) { testing::make_dirs(work_); }

    TempDir tmp_;
    const std::string work_ = tmp_ / "work";
    const std::string data_dir_ = tmp_ / "data";
    ScopedEnv env_;
};

// The main thread is busy: after the grace the watcher removes the folder and
// ends the process by the signal itself. With nothing held there is nothing
// to wait for, so even a long grace is not waited.
TEST_F(EndingSignals, ABusyMainThreadStillEndsBySignalWithNothingLeft) {
    struct Case {
        int number;
        bool holds_folder;
        std::chrono::milliseconds grace;
    };
    const Case cases[] = {{SIGTERM, true, 50ms}, {SIGINT, true, 50ms}, {SIGHUP, true, 50ms}, {SIGTERM, false, 60s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.number)) + (c.holds_folder ? ", holding a folder" : ""));
        Child child([&](int ready) {
            if (!start_ending_signal_watch(c.grace)) ::_exit(96);
            std::optional<WorkDir> held;
            if (c.holds_folder) held = filled_work_dir(data_dir_);
            say_ready(ready);
            stay_busy();
        });
        ASSERT_TRUE(child.wait_ready());
        EXPECT_EQ(tree(work_).size(), c.holds_folder ? 3u : 0u);
        ASSERT_EQ(::kill(child.pid(), c.number), 0);
        EXPECT_EQ(child.wait_end(kBound), (Ending{true, c.number}));
        EXPECT_TRUE(tree(work_).empty());
    }
}

// A free main loop is asked to end and takes the ordinary way: it drops its
// folder and ends by the signal long before the watcher's grace is over.
TEST_F(EndingSignals, AFreeMainLoopIsAskedToEndAndEndsByTheSignal) {
    const std::string marker = tmp_ / "ordinary";
    Child child([&](int ready) {
        if (!start_ending_signal_watch(60s)) ::_exit(96);
        std::atomic<bool> asked{false};
        set_ending_request([&] { asked = true; });
        {
            WorkDir held = filled_work_dir(data_dir_);
            say_ready(ready);
            while (!asked) std::this_thread::sleep_for(1ms);
            write_file(marker, "");
        }
        end_by_signal(ending_signal());
    });
    ASSERT_TRUE(child.wait_ready());
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.wait_end(kBound), (Ending{true, SIGTERM}));
    EXPECT_TRUE(path_exists(marker));
    EXPECT_TRUE(tree(work_).empty());
}

// A request set after the signal came is made at once: the signal may arrive
// before the main loop exists.
TEST_F(EndingSignals, ARequestSetAfterTheSignalIsMadeAtOnce) {
    Child child([&](int ready) {
        if (!start_ending_signal_watch(60s)) ::_exit(96);
        WorkDir held = filled_work_dir(data_dir_);
        say_ready(ready);
        while (ending_signal() == 0) std::this_thread::sleep_for(1ms);
        bool asked = false;
        set_ending_request([&] { asked = true; });
        ::_exit(asked ? 0 : 1);
    });
    ASSERT_TRUE(child.wait_ready());
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    EXPECT_EQ(child.wait_end(kBound), (Ending{false, 0}));
}

// nohup: a signal ignored when the watch starts stays ignored; the others
// still end the process.
TEST_F(EndingSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    Child child([&](int ready) {
        std::signal(SIGHUP, SIG_IGN);
        if (!start_ending_signal_watch(50ms)) ::_exit(96);
        WorkDir held = filled_work_dir(data_dir_);
        say_ready(ready);
        stay_busy();
    });
    ASSERT_TRUE(child.wait_ready());
    ASSERT_EQ(::kill(child.pid(), SIGHUP), 0);
    EXPECT_EQ(child.wait_end(500ms), std::nullopt) << "SIGHUP ended a process that ignores it";
    EXPECT_EQ(tree(work_).size(), 3u);
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.wait_end(kBound), (Ending{true, SIGTERM}));
    EXPECT_TRUE(tree(work_).empty());
}

la_ssize_t append_to_string(struct archive*, void* client, const void* data, size_t size) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// A package of many small files: long enough to unpack that a signal sent
// once the folder has its first entries lands mid-way.
std::string many_file_package(int files) {
    std::string tar;
    struct archive* a = archive_write_new();
    archive_write_set_format_gnutar(a);
    archive_write_add_filter_gzip(a);
    archive_write_open2(a, &tar, nullptr, append_to_string, nullptr, nullptr);
    const std::string data(100, 'x');
    for (int i = 0; i <= files; ++i) {
        struct archive_entry* entry = archive_entry_new();
        const std::string name = i == 0 ? "timeline.jsonl" : "c/" + std::to_string(i % 100) + "/" + std::to_string(i);
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        archive_write_header(a, entry);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return tar;
}

// The whole road of a package: a signal during the unpacking stops it and
// the folder goes; one after it (the package held, the main thread idle or
// busy) is handled by the watcher. Either way the process ends by the signal
// and leaves nothing.
TEST_F(EndingSignals, ASignalWhileAPackageOpensLeavesNoFolder) {
    const std::string package = tmp_ / "big.tar.gz";
    write_file(package, many_file_package(30'000));
    Child child([&](int ready) {
        if (!start_ending_signal_watch()) ::_exit(96);
        say_ready(ready);
        auto opened = open_package(package, data_dir_);
        if (!opened) {
            if (const int number = ending_signal()) end_by_signal(number);
            ::_exit(2);
        }
        stay_busy();
    });
    ASSERT_TRUE(child.wait_ready());
    // Once the unpacking has begun.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (tree(work_).size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.wait_end(kBound), (Ending{true, SIGTERM}));
    EXPECT_TRUE(tree(work_).empty());
}

// Bytes gzip cannot shrink, so that compressing them takes a while.
std::string incompressible(std::size_t size) {
    std::mt19937_64 engine{42};
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::uint64_t word = engine();
        std::memcpy(bytes.data() + at, &word, 8);
    }
    return bytes;
}

std::uintmax_t file_size_or_zero(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// An archive is guarded from its creation until it is whole: a signal while
// it is written removes it, whether the watcher ends a busy main thread or a
// free main loop ends the ordinary way while another thread writes. Once
// whole it stays.
TEST_F(EndingSignals, AnArchiveCutOffBySignalIsRemovedAndAWholeOneStays) {
    const std::string folder = tmp_ / "packed";
    write_file(folder + "/big.bin", incompressible(std::size_t{16} << 20));
    const std::string archive = tmp_ / "out.tar.gz";
    enum class Writer { BusyMainThread, OtherThread, DoneBeforeTheSignal };
    const struct {
        Writer writer;
        int number;
    } cases[] = {
        {Writer::BusyMainThread, SIGTERM}, {Writer::OtherThread, SIGINT}, {Writer::DoneBeforeTheSignal, SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.number));
        Child child([&](int ready) {
            if (!start_ending_signal_watch(c.writer == Writer::OtherThread ? 60s : 50ms)) ::_exit(96);
            switch (c.writer) {
                case Writer::BusyMainThread:
                    say_ready(ready);
                    (void)write_tar_gz(archive, folder, "top");
                    ::_exit(3);  // finished before the signal ended it
                case Writer::OtherThread: {
                    std::atomic<bool> asked{false};
                    set_ending_request([&] { asked = true; });
                    std::thread([&] {
                        (void)write_tar_gz(archive, folder, "top");
                        ::_exit(3);
                    }).detach();
                    say_ready(ready);
                    while (!asked) std::this_thread::sleep_for(1ms);
                    end_by_signal(ending_signal());
                }
                case Writer::DoneBeforeTheSignal:
                    if (!write_tar_gz(archive, folder, "top")) ::_exit(2);
                    say_ready(ready);
                    stay_busy();
            }
        });
        ASSERT_TRUE(child.wait_ready());
        if (c.writer != Writer::DoneBeforeTheSignal) {
            // Once the archive is there and growing.
            const auto deadline = std::chrono::steady_clock::now() + kBound;
            while (file_size_or_zero(archive) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            ASSERT_GT(file_size_or_zero(archive), 0u) << "the archive was never written";
        }
        ASSERT_EQ(::kill(child.pid(), c.number), 0);
        EXPECT_EQ(child.wait_end(kBound), (Ending{true, c.number}));
        if (c.writer == Writer::DoneBeforeTheSignal) {
            EXPECT_GT(file_size_or_zero(archive), std::uintmax_t{16} << 20);
            const std::string into = tmp_ / "unpacked";
            testing::make_dirs(into);
            EXPECT_TRUE(extract_tar_gz(archive, into).ok()) << "the archive kept is not whole";
            EXPECT_EQ(file_size_or_zero(into + "/top/big.bin"), std::uintmax_t{16} << 20);
        } else {
            EXPECT_FALSE(path_exists(archive)) << "a cut-off archive was left";
        }
        ::unlink(archive.c_str());
    }
}

// Opens `path` for writing the way an older writer did, without O_NONBLOCK:
// at a FIFO with no reader this never returns.
bool open_and_wait_for_a_reader(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return false;
}

#ifdef __SANITIZE_THREAD__
// ThreadSanitizer runs a handler only once the thread the signal came to is
// in a call it knows may wait long (a sleep) or leaves the call it is in: a
// thread stuck in open, or the watcher in its read, never would. The signal
// is kept from every thread but one that sleeps; called before the watch
// starts, so that the watcher's thread keeps it out too. Without the
// sanitizer the handler runs at once on whichever thread the signal came to.
void take_the_signal_on_a_sleeping_thread(int number) {
    sigset_t kept;
    sigemptyset(&kept);
    sigaddset(&kept, number);
    ::pthread_sigmask(SIG_BLOCK, &kept, nullptr);
    std::thread([kept] {
        ::pthread_sigmask(SIG_UNBLOCK, &kept, nullptr);
        stay_busy();
    }).detach();
}
#endif

// A FIFO at a guarded file's path: opening it never holds the watcher up, so
// a signal ends the process by that signal whatever the writer is doing: the
// archive's writer refusing the FIFO over and over, or a writer stuck in an
// open that waits for a reader, on the main thread or on another one while a
// free main loop ends the ordinary way. The FIFO was never created by the
// process, so it stays.
TEST_F(EndingSignals, AnOpenThatWaitsForAReaderNeverKeepsASignalFromEndingTheProcess) {
    const std::string folder = tmp_ / "packed";
    write_file(folder + "/a.txt", "a\n");
    const std::string fifo = tmp_ / "out.tar.gz";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    enum class Writer { ArchiveOverAndOver, StuckOnTheMainThread, StuckOnAnotherThread };
    const struct {
        Writer writer;
        int number;
    } cases[] = {{Writer::ArchiveOverAndOver, SIGTERM},
                 {Writer::StuckOnTheMainThread, SIGINT},
                 {Writer::StuckOnAnotherThread, SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.number));
        Child child([&](int ready) {
#ifdef __SANITIZE_THREAD__
            if (c.writer == Writer::StuckOnTheMainThread) take_the_signal_on_a_sleeping_thread(c.number);
#endif
            if (!start_ending_signal_watch(c.writer == Writer::StuckOnAnotherThread ? 60s : 50ms)) ::_exit(96);
            switch (c.writer) {
                case Writer::ArchiveOverAndOver:
                    say_ready(ready);
                    while (true) {
                        if (write_tar_gz(fifo, folder, "top")) ::_exit(3);
                    }
                case Writer::StuckOnTheMainThread:
                    (void)make_guarded_file(fifo, [&] {
                        say_ready(ready);
                        return open_and_wait_for_a_reader(fifo);
                    });
                    ::_exit(3);
                case Writer::StuckOnAnotherThread: {
                    std::atomic<bool> asked{false};
                    set_ending_request([&] { asked = true; });
                    std::thread([&] {
                        (void)make_guarded_file(fifo, [&] {
                            say_ready(ready);
                            return open_and_wait_for_a_reader(fifo);
                        });
                        ::_exit(3);
                    }).detach();
                    while (!asked) std::this_thread::sleep_for(1ms);
                    end_by_signal(ending_signal());
                }
            }
        });
        ASSERT_TRUE(child.wait_ready());
        ASSERT_EQ(::kill(child.pid(), c.number), 0);
        EXPECT_EQ(child.wait_end(kBound), (Ending{true, c.number}));
        struct stat st {};
        EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was removed";
    }
}

// Each writer guards its own file: a second writer of the same path answers
// only for what it created. A whole archive whose writer is done stays when
// a second writer of its path fails to open it as the signal comes, or is
// still opening it when the process ends; it goes when the second writer
// truncates it as the signal comes, for what is there then is half-written.
// A file a writer is still writing goes although another writer of the path
// has released its own guard.
TEST_F(EndingSignals, ASecondWriterOfAPathNeverRemovesAnotherWritersFile) {
    const std::string folder = tmp_ / "packed";
    write_file(folder + "/a.txt", "a\n");
    const std::string archive = tmp_ / "out.tar.gz";
    enum class Second { FailsAfterTheSignal, StillOpening, CreatesAfterTheSignal, CreatedAndReleased };
    const struct {
        Second second;
        const char* name;
    } cases[] = {{Second::FailsAfterTheSignal, "the second writer's open fails"},
                 {Second::StillOpening, "the second writer is still opening"},
                 {Second::CreatesAfterTheSignal, "the second writer truncates it"},
                 {Second::CreatedAndReleased, "the second writer released its guard first"}};
    const auto create = [&] {
        const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const bool written = ::write(fd, "half", 4) == 4;
        ::close(fd);
        return written;
    };
    // Past the watcher's grace, while it waits for the answer.
    const auto answer_late = [] {
        while (ending_signal() == 0) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(60ms);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child([&](int ready) {
            if (!start_ending_signal_watch(50ms)) ::_exit(96);
            switch (c.second) {
                case Second::FailsAfterTheSignal:
                    if (!write_tar_gz(archive, folder, "top")) ::_exit(2);
                    (void)make_guarded_file(archive, [&] {
                        say_ready(ready);
                        answer_late();
                        return false;
                    });
                    stay_busy();
                case Second::StillOpening:
                    if (!write_tar_gz(archive, folder, "top")) ::_exit(2);
                    (void)make_guarded_file(archive, [&] {
                        say_ready(ready);
                        stay_busy();
                        return false;
                    });
                    ::_exit(3);
                case Second::CreatesAfterTheSignal:
                    if (!write_tar_gz(archive, folder, "top")) ::_exit(2);
                    (void)make_guarded_file(archive, [&] {
                        say_ready(ready);
                        answer_late();
                        return create();
                    });
                    stay_busy();
                case Second::CreatedAndReleased: {
                    const FileGuard first = make_guarded_file(archive, create);
                    FileGuard second = make_guarded_file(archive, create);
                    if (!first || !second) ::_exit(2);
                    second.release();
                    say_ready(ready);
                    stay_busy();
                }
            }
        });
        ASSERT_TRUE(child.wait_ready());
        ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
        EXPECT_EQ(child.wait_end(kBound), (Ending{true, SIGTERM}));
        if (c.second == Second::CreatesAfterTheSignal || c.second == Second::CreatedAndReleased) {
            EXPECT_FALSE(path_exists(archive)) << "a file still being written was left";
        } else {
            const std::string into = tmp_ / "unpacked";
            testing::make_dirs(into);
            EXPECT_TRUE(extract_tar_gz(archive, into).ok()) << "the whole archive was not kept";
            EXPECT_EQ(testing::read_file(into + "/top/a.txt"), "a\n");
            remove_tree(into);
        }
        ::unlink(archive.c_str());
    }
}

}  // namespace
}  // namespace memwarden
