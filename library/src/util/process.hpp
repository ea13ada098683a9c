#pragma once
// Running another program: posix_spawnp with stdin from /dev/null and both
// output pipes drained together, so a chatty child can never deadlock us.
// Not GSubprocess or g_spawn: those start a GLib thread before the session
// environment import calls setenv, and search "." when PATH is unset.
#include <string>
#include <vector>

#include "util/result.hpp"

namespace memwarden {

struct ProgramOutput {
    int exit_code = 0;      // the exit status when the child exited
    bool signaled = false;  // a signal ended the child (exit_code is then 0)
    int signal = 0;         // that signal
    std::string out;        // standard output, raw bytes
    std::string err;        // standard error, raw bytes
    bool success() const { return !signaled && exit_code == 0; }
};

// The environment a program is started with, copied when made: a thread may
// start programs with it while another changes the process's own.
struct ProgramEnvironment {
    std::vector<std::string> variables;  // "NAME=value", as in environ

    // This process's environment as it is now.
    static ProgramEnvironment current();
};

struct RunOptions {
    bool capture_err = true;  // false: standard error goes to /dev/null
    // The environment to search PATH in and start the program with; the
    // process's own when null.
    const ProgramEnvironment* environment = nullptr;
};

// Runs argv[0] (searched in PATH, or /usr/local/bin:/usr/bin:/bin when PATH is
// unset or empty) and waits for it. The error text is the system's description
// of why it could not be started.
Result<ProgramOutput> run_program(const std::vector<std::string>& argv, RunOptions options = {});

// Where argv0 would be found, or "" when it is not there.
std::string find_program(const std::string& name);

}  // namespace memwarden
