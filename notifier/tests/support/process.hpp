#pragma once
// Processes of the tests: the built program, a stand-in server or any other
// tool started with an environment of the test's choosing, its exit awaited
// with a bound, and stopped by its pid when the test ends. Also processes the
// test did not start (the bus starts the activated program): watched and
// stopped by pid.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace memwarden::testing {

// Polls `done` every 10 ms until it holds or `limit` passes; whether it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Variables to set (a value) or remove (nothing) on top of this process's
// environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// This process's environment with `changes` applied, as NAME=VALUE entries.
std::vector<std::string> environment_with(const EnvChanges& changes);

#ifdef MEMWARDEN_PROGRAM_PATH
// The path of the built program (a compile definition of the test programs).
inline std::string program_path() {
    return MEMWARDEN_PROGRAM_PATH;
}
#endif

struct ExitStatus {
    bool signaled = false;
    int code = 0;  // the exit status, or the signal number when signaled

    bool operator==(const ExitStatus&) const = default;
};

// A child process: standard input from /dev/null, standard output and error
// into files of `output_dir`, or shared with the test's own when that is
// empty; every signal at its default action and none blocked. `argv[0]` is a
// path: PATH is not searched. SIGTERM, a bounded wait and SIGKILL when the
// object goes.
class Launched {
public:
    explicit Launched(const std::vector<std::string>& argv, const EnvChanges& env = {},
                      const std::string& output_dir = {});
    ~Launched();
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;

    // -1 when the process could not be started.
    pid_t pid() const { return pid_; }

    // The exit status once the process has ended, waiting up to `limit`;
    // nothing while it still runs. Kept after the first successful wait.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds limit);
    // Started and not ended yet.
    bool running() { return pid_ > 0 && !wait_exit(std::chrono::milliseconds(0)); }

    // What it wrote; empty when its output was not kept in files.
    std::string out() const;
    std::string err() const;

    void stop();

private:
    pid_t pid_ = -1;
    std::optional<ExitStatus> exit_;
    std::string out_path_;
    std::string err_path_;
};

// For a process that is not our child: whether it is gone (no such process,
// or a zombie its parent has not reaped yet).
bool process_gone(pid_t pid);
bool wait_process_gone(pid_t pid, std::chrono::milliseconds limit);

// SIGTERM, a bounded wait, then SIGKILL; for processes the test did not start.
void stop_process(pid_t pid);

// The process's command line, its arguments joined by one blank.
std::string process_command_line(pid_t pid);

// Which files are opened directly inside some folders (inotify IN_OPEN), from
// the moment of construction.
class OpenWatch {
public:
    explicit OpenWatch(const std::vector<std::string>& folders);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // The names opened in `folder` since construction.
    std::set<std::string> opened_in(const std::string& folder);

private:
    void drain();

    int fd_ = -1;
    std::map<int, std::string> folder_of_;
    std::map<std::string, std::set<std::string>> opened_;
};

}  // namespace memwarden::testing
