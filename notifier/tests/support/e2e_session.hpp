#pragma once
// The world the end-to-end tests start the program in. They run under
// scripts/test-session.sh (Xvfb and a private session bus):
//   - E2eSession: fake systemctl and pkexec first on PATH, fake dmidecode and
//     memwarden that only record that they ran, helpers in a libexec folder of
//     the test's own, a copy of the demo state folder as the live state, work
//     and package folders in a temporary folder;
//   - the bus side: activation environment, service files, name owners;
//   - the window side: wait for the program's window, look, close it and see
//     the program end.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/e2e_x11.hpp"
#include "support/fixtures.hpp"

namespace memwarden::testing {

class E2eSession {
public:
    E2eSession();

    std::string path(const std::string& name) const { return tmp_ / name; }
    const std::string& state_dir() const { return state_; }
    const std::string& work_dir() const { return work_; }
    const std::string& output_dir() const { return output_; }

    // What the program is started with: PATH with the fakes first, the state,
    // libexec, package and temporary folders, MEMWARDEN_SHARE removed (the
    // program finds the build's share folder itself).
    EnvChanges env() const;

    // One line per run of a program this system must never run: dmidecode,
    // the suite's `memwarden` tool, the "pkexec-snapshot" helper.
    std::string forbidden_runs() const;

    // One line per pkexec run: its arguments.
    std::string pkexec_runs() const;
    // One line per pkexec run: the activation token variables it inherited,
    // "XDG_ACTIVATION_TOKEN=... DESKTOP_STARTUP_ID=..." ("(unset)" for none).
    std::string pkexec_tokens() const;

private:
    TempDir tmp_;
    std::string bin_;
    std::string libexec_;
    std::string state_;
    std::string work_;
    std::string output_;
};

#ifdef MEMWARDEN_PROGRAM_PATH
// The built program started with `args` in the session's environment (and
// `extra` on top of it).
inline std::unique_ptr<Launched> launch_program(const E2eSession& session, const std::vector<std::string>& args,
                                                const EnvChanges& extra = {}) {
    std::vector<std::string> argv{program_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    EnvChanges env = session.env();
    for (const auto& [name, value] : extra) env[name] = value;
    return std::make_unique<Launched>(argv, env, session.output_dir());
}
#endif

// A command-line tool run to its end with a bound (gdbus, dunstctl, tar...).
struct CommandResult {
    std::optional<ExitStatus> exit;  // nothing: it did not end in time and was stopped
    std::string out;
    std::string err;
    bool ok() const { return exit && *exit == ExitStatus{false, 0}; }
};
CommandResult run_command(const std::vector<std::string>& argv, const std::string& output_dir,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

// The bus side. These use the test session's private bus.
// Values for the environment of programs the bus starts from now on.
bool update_activation_environment(const EnvChanges& env);
// Writes "{service_dir}/{name}.service" with the given Exec line.
void install_activation_service(const std::string& service_dir, const std::string& name, const std::string& exec);
// The pid of the connection that owns `name`, or nothing.
std::optional<pid_t> name_owner_pid(const char* name);
// Until nobody owns `name`, with a bound.
bool wait_name_released(const char* name, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The window side.
struct WindowOutcome {
    std::optional<FoundWindow> window;  // nothing: no window came in time
    bool gone = false;                  // the process ended after the close request
};
// Waits for the report window of `pid`, hands it to `look`, asks it to close
// and waits for the process to end (`gone` polls that; for our own child it
// reaps it). Every wait is bounded.
WindowOutcome look_and_close(pid_t pid, const std::function<bool()>& gone,
                             const std::function<void(const FoundWindow&)>& look,
                             std::chrono::milliseconds window_limit = std::chrono::seconds(15));

}  // namespace memwarden::testing
