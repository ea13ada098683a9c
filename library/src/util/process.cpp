#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd.hpp"
#include "util/text.hpp"

extern char** environ;

namespace memwarden {
namespace {

constexpr const char* kFallbackPath = "/usr/local/bin:/usr/bin:/bin";

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Why argv0 could not be started when find_program found nothing, as the
// system's own search tells it: a candidate that is there but cannot be run
// (no execute right, a folder) is "Permission denied", whatever else the
// search met; otherwise "No such file or directory", or for a path what
// looking it up said.
int not_found_error(const std::string& name, const std::string& search) {
    if (name.empty()) return ENOENT;
    struct stat st {};
    if (name.find('/') != std::string::npos) return ::stat(name.c_str(), &st) == 0 ? EACCES : errno;
    for (const std::string& dir : split(search, ':')) {
        if (dir.empty()) continue;
        if (::stat(path_join(dir, name).c_str(), &st) == 0 || errno == EACCES) return EACCES;
    }
    return ENOENT;
}

// The folders PATH names in `environment` (the process's own when null), or
// the fallback when it is unset or empty.
std::string search_path(const ProgramEnvironment* environment) {
    std::string search;
    if (environment == nullptr) {
        search = env_var("PATH").value_or("");
    } else {
        for (const std::string& variable : environment->variables) {
            if (!starts_with(variable, "PATH=")) continue;
            search = variable.substr(5);
            break;  // the first one counts, as for getenv
        }
    }
    return search.empty() ? std::string(kFallbackPath) : search;
}

std::string find_in(const std::string& name, const std::string& search) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
    for (const std::string& dir : split(search, ':')) {
        if (dir.empty()) continue;  // an empty entry would mean "."
        const std::string candidate = path_join(dir, name);
        if (is_executable_file(candidate)) return candidate;
    }
    return {};
}

}  // namespace

ProgramEnvironment ProgramEnvironment::current() {
    ProgramEnvironment environment;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
        environment.variables.emplace_back(*variable);
    return environment;
}

std::string find_program(const std::string& name) {
    return find_in(name, search_path(nullptr));
}

Result<ProgramOutput> run_program(const std::vector<std::string>& argv, RunOptions options) {
    if (argv.empty()) return Error{error_text(EINVAL)};
    const std::string search = search_path(options.environment);
    const std::string path = find_in(argv[0], search);
    if (path.empty()) return Error{error_text(not_found_error(argv[0], search))};

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error{error_text(errno)};
    FdGuard out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Error{error_text(errno)};
    FdGuard err_r(err_pipe[0]), err_w(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
    if (options.capture_err)
        posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<char*> variables;
    if (options.environment != nullptr) {
        for (const std::string& variable : options.environment->variables)
            variables.push_back(const_cast<char*>(variable.c_str()));
        variables.push_back(nullptr);
    }

    // The child starts with no signal blocked, whichever thread starts it
    // (some libraries' threads block signals); handlers go back to their
    // defaults on exec, and an ignored signal (nohup) stays ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(),
                                 options.environment != nullptr ? variables.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Error{error_text(rc)};
    out_w.close_now();
    err_w.close_now();

    ProgramOutput result;
    pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error{error_text(errno)};
    }
    if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.signal = WTERMSIG(status);
    } else {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace memwarden
