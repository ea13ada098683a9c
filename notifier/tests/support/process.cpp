/*
 * Starts, awaits and stops the processes of the tests, and records which files get opened in
 * watched folders. wait_until is the polling loop every bounded wait goes through. Launched spawns
 * its own child, routes its output into numbered files, and reaps it with waitpid. process_gone
 * and stop_process handle processes the test did not start, judging them by signal 0 and their
 * /proc state instead. OpenWatch only reads its queued inotify events when asked for a folder's
 * names.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "support/fixtures.hpp"
#include "util/text.hpp"

// The environment that environment_with copies and edits before handing it to posix_spawn.
extern char** environ;

namespace memwarden::testing {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // One last check after the deadline, so a condition met during the final sleep still
        // counts as held.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // An entry without '=' gives npos, so its whole text is taken as the name. A name in
        // `changes` is dropped here either way, and only put back below when it has a value.
        if (changes.count(text.substr(0, equals))) continue;
        out.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

Launched::Launched(const std::vector<std::string>& argv, const EnvChanges& env, const std::string& output_dir) {
    if (!output_dir.empty()) {
        // Shared by every launch, so launches into one output_dir get distinct files:
        // launch-1.out, then launch-2.out.
        static std::atomic<int> serial{0};
        const std::string stem = output_dir + "/launch-" + std::to_string(++serial);
        out_path_ = stem + ".out";
        err_path_ = stem + ".err";
    }

    std::vector<char*> args;
    // posix_spawn takes char* arrays; the strings stay alive because argv and `environment`
    // outlive the spawn call.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> environment = environment_with(env);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!output_dir.empty()) {
        ::posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // Signals as a terminal or the desktop hands them over: the test session
    // runs us as a background job, which ignores SIGINT.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // A full default set resets every signal, including an inherited ignored SIGINT, to its
    // default action; the empty mask unblocks all of them.
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // A failed spawn leaves pid_ at -1, which wait_exit, running and stop treat as never started.
    if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid_ = -1;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
}

Launched::~Launched() {
    stop();
}

std::optional<ExitStatus> Launched::wait_exit(std::chrono::milliseconds limit) {
    // Once reaped, the pid may belong to another process, so the kept status is returned instead
    // of calling waitpid again.
    if (exit_ || pid_ <= 0) return exit_;
    wait_until(
        [&] {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child still runs.
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            exit_ = WIFSIGNALED(status) ? ExitStatus{true, WTERMSIG(status)} : ExitStatus{false, WEXITSTATUS(status)};
            return true;
        },
        limit);
    return exit_;
}

std::string Launched::out() const {
    return out_path_.empty() ? std::string() : read_file(out_path_);
}
std::string Launched::err() const {
    return err_path_.empty() ? std::string() : read_file(err_path_);
}

void Launched::stop() {
    if (pid_ <= 0 || exit_) return;
    ::kill(pid_, SIGTERM);
    // A child that ignores SIGTERM for 5 s is killed, then reaped with a blocking wait, and
    // recorded as ended by SIGKILL.
    if (!wait_exit(5s)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exit_ = ExitStatus{true, SIGKILL};
    }
}

bool process_gone(pid_t pid) {
    // Signal 0 only probes for the process. Any other failure, such as EPERM, falls through to
    // /proc.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // "pid (comm) S ...": the state follows the last ')'.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    // The command name may itself contain ')', hence rfind. In "12 (a) b) Z 1" the last ')' is
    // followed by a blank and then the state 'Z'. Text with no ')' at all, such as empty text,
    // counts as gone.
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

bool wait_process_gone(pid_t pid, std::chrono::milliseconds limit) {
    return wait_until([pid] { return process_gone(pid); }, limit);
}

void stop_process(pid_t pid) {
    if (pid <= 0 || process_gone(pid)) return;
    ::kill(pid, SIGTERM);
    if (!wait_process_gone(pid, 5s)) {
        ::kill(pid, SIGKILL);
        wait_process_gone(pid, 5s);
    }
}

std::string process_command_line(pid_t pid) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    // cmdline ends each argument with a NUL, so "a\0b\0" becomes "a b" with no trailing blank.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

OpenWatch::OpenWatch(const std::vector<std::string>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& folder : folders) {
        // A folder that cannot be watched is skipped, and it then reports no opens.
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
        if (wd >= 0) folder_of_[wd] = folder;
    }
}

OpenWatch::~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void OpenWatch::drain() {
    alignas(inotify_event) char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // The descriptor is non-blocking, so the read fails once the queue is empty, which ends
        // the drain.
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // An event with len 0 concerns the watched folder itself and carries no file name.
            if (event->len > 0 && folder_of_.count(event->wd))
                opened_[folder_of_[event->wd]].insert(std::string(event->name));
            // Each record is a header followed by len name bytes, padded with NULs that the string
            // construction stops at.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

std::set<std::string> OpenWatch::opened_in(const std::string& folder) {
    drain();
    // Names accumulate across calls. Asking about an unwatched folder gives an empty set.
    return opened_[folder];
}

}  // namespace memwarden::testing
