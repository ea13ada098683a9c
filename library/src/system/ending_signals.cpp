#include "system/ending_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "system/workdir.hpp"
#include "util/files.hpp"

namespace memwarden {
namespace {

// How long the watcher, ending the process, waits for a guarded file's
// `make` under way to say whether it created the file: far longer than
// creating a file takes, short beside the grace. One still running then is
// stuck in its open: whatever is at the path is not known to be ours (a FIFO,
// a file that was there), and removing a name on a mount that hangs would
// hang the watcher as well, so it is left alone.
constexpr std::chrono::milliseconds kMakeWait{100};

}  // namespace

struct FileGuard::Entry {
    enum State : int { Making, Created, NotCreated };

    explicit Entry(std::string guarded) : path(std::move(guarded)) {}

    const std::string path;
    // Set by the writer without the lock, which a watcher ending the process
    // holds while it waits for this to leave Making.
    std::atomic<int> state{Making};
};

namespace {

struct Watch {
    // Held while a guarded folder is made or removed and while a guarded file
    // is entered or released, and for good once the process is ending:
    // whoever comes next waits for the end. Never held over a call that may
    // block for good (opening a file), or a signal could not end the process.
    std::mutex folders_mutex;
    std::vector<std::string> folders;
    // A list, so that an entry stays where its writer and the watcher find it.
    std::list<FileGuard::Entry> files;

    std::mutex request_mutex;
    std::function<void()> request;

    std::atomic<int> caught{0};
    bool started = false;  // under request_mutex
    int pipe_read = -1;
    std::chrono::milliseconds grace{0};
};

// Never destroyed: the watcher thread may still use it while the process exits.
Watch& watch() {
    static Watch* const instance = new Watch;
    return *instance;
}

std::atomic<int> pipe_write{-1};

extern "C" void on_ending_signal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    // Non-blocking: with the pipe full, one more signal changes nothing.
    while (::write(pipe_write.load(), &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
}

bool holds_anything(Watch& w) {
    const std::lock_guard lock(w.folders_mutex);
    return !w.folders.empty() || !w.files.empty();
}

void watch_signals(Watch& w) {
    unsigned char byte = 0;
    while (true) {
        const ssize_t got = ::read(w.pipe_read, &byte, 1);
        if (got == 1) break;
        if (got < 0 && errno == EINTR) continue;
        return;
    }
    int expected = 0;
    w.caught.compare_exchange_strong(expected, byte);
    bool asked = false;
    {
        const std::lock_guard lock(w.request_mutex);
        if (w.request) {
            w.request();
            asked = true;
        }
    }
    // With no main loop to end and nothing to remove there is nothing to wait
    // for; otherwise the ordinary path gets its chance first, so that an
    // unpacking stopped between blocks removes its own folder.
    if (asked || holds_anything(w)) std::this_thread::sleep_for(w.grace);
    end_by_signal(w.caught.load());
}

// Takes `path` out of `guarded`; the caller holds the lock.
void forget(std::vector<std::string>& guarded, const std::string& path) {
    const auto it = std::find(guarded.begin(), guarded.end(), path);
    if (it != guarded.end()) guarded.erase(it);
}

}  // namespace

bool start_ending_signal_watch(std::chrono::milliseconds grace) {
    Watch& w = watch();
    const std::lock_guard lock(w.request_mutex);
    if (w.started) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    w.pipe_read = fds[0];
    w.grace = grace;
    pipe_write.store(fds[1]);
    try {
        std::thread(watch_signals, std::ref(w)).detach();
    } catch (const std::system_error&) {
        ::close(fds[0]);
        ::close(fds[1]);
        pipe_write.store(-1);
        return false;
    }
    w.started = true;

    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : ENDING_SIGNALS) sigaddset(&action.sa_mask, number);
    for (const int number : ENDING_SIGNALS) {
        // One ignored now (nohup, a background job of a shell) stays ignored.
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(number, &action, nullptr);
    }
    return true;
}

int ending_signal() {
    return watch().caught.load();
}

void set_ending_request(std::function<void()> request) {
    Watch& w = watch();
    const std::lock_guard lock(w.request_mutex);
    w.request = std::move(request);
    if (w.request && w.caught.load() != 0) w.request();
}

// `make` runs under the one lock the watcher takes before it removes
// anything: the process never ends between making the folder and guarding it.
bool make_guarded_folder(const std::string& path, const std::function<bool()>& make) {
    Watch& w = watch();
    const std::lock_guard lock(w.folders_mutex);
    if (!make()) return false;
    w.folders.push_back(path);
    return true;
}

bool remove_guarded_folder(const std::string& path) {
    Watch& w = watch();
    const std::lock_guard lock(w.folders_mutex);
    forget(w.folders, path);
    return remove_tree(path);
}

// The entry comes first, as Making, and `make` runs after it outside the lock:
// a signal at any moment then finds the file either not yet entered (nothing
// created yet), or entered with `make` under way, which the watcher waits for
// (kMakeWait) to learn whether there is a file of ours to remove, or entered
// with the answer. Entering it only after `make` instead would leave a file
// created just before a signal unguarded; running `make` under the lock would
// let an open that never returns keep the watcher from ending the process.
FileGuard make_guarded_file(const std::string& path, const std::function<bool()>& make) {
    Watch& w = watch();
    FileGuard::Entry* entry = nullptr;
    {
        const std::lock_guard lock(w.folders_mutex);
        entry = &w.files.emplace_back(path);
    }
    FileGuard guard(entry);
    bool made = false;
    try {
        made = make();
    } catch (...) {
        entry->state.store(FileGuard::Entry::NotCreated);
        throw;
    }
    if (!made) {
        entry->state.store(FileGuard::Entry::NotCreated);
        return FileGuard{};
    }
    entry->state.store(FileGuard::Entry::Created);
    return guard;
}

FileGuard& FileGuard::operator=(FileGuard&& other) noexcept {
    if (this != &other) {
        release();
        entry_ = std::exchange(other.entry_, nullptr);
    }
    return *this;
}

void FileGuard::release() {
    if (entry_ == nullptr) return;
    Watch& w = watch();
    const std::lock_guard lock(w.folders_mutex);
    w.files.remove_if([&](const Entry& entry) { return &entry == entry_; });
    entry_ = nullptr;
}

void end_by_signal(int number) {
    Watch& w = watch();
    w.folders_mutex.lock();
    // A writer still at it only writes on through its descriptor: the name
    // goes, and the data with the process. The entries stay: a writer whose
    // `make` answers only now still records the answer in its own.
    const auto deadline = std::chrono::steady_clock::now() + kMakeWait;
    for (const FileGuard::Entry& entry : w.files) {
        int state = entry.state.load();
        while (state == FileGuard::Entry::Making && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            state = entry.state.load();
        }
        if (state == FileGuard::Entry::Created) ::unlink(entry.path.c_str());
    }
    for (const std::string& path : w.folders) {
        // A thread still writing into it may add a name behind the walk.
        for (int attempt = 0; attempt < 3 && !remove_tree(path) && path_exists(path); ++attempt) {
        }
    }
    w.folders.clear();
    std::signal(number, SIG_DFL);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, number);
    ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(number);
    // Only a signal whose default action does not end the process gets here.
    ::_exit(128 + number);
}

}  // namespace memwarden
