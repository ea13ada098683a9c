#pragma once
// Helpers for the tests that talk to a real bus: they run under
// scripts/test-session.sh, which gives the process a private session bus.
// The stand-in notification servers are our own small programs in
// tests/fakes; each is started here and stopped by its pid when the test
// ends. Header-only, so it is compiled only into the tests that use it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bus/session_bus.hpp"
#include "util/text.hpp"

extern char** environ;

namespace memwarden::testing {

// Outside the test session there is no private bus: do not touch the user's.
#define MEMWARDEN_REQUIRE_TEST_BUS()                                               \
    do {                                                                           \
        if (!std::getenv("MEMWARDEN_TEST_SERVICE_DIR"))                            \
            GTEST_SKIP() << "needs scripts/test-session.sh (private session bus)"; \
    } while (0)

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A child process, stopped by its pid (SIGTERM, a bounded wait, SIGKILL).
class Spawned {
public:
    // `quiet`: the child's standard output and error go to /dev/null.
    explicit Spawned(const std::vector<std::string>& argv, bool quiet = false) {
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        if (quiet) {
            ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~Spawned() { stop(); }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const bool gone = wait_until(
            [&] {
                int status = 0;
                return ::waitpid(pid_, &status, WNOHANG) == pid_;
            },
            std::chrono::seconds(5));
        if (!gone) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// One call a stand-in server received, its body with the exact D-Bus types.
struct RecordedCall {
    std::string member;
    std::string sender;
    std::string signature;
    VariantPtr body;
};

inline std::vector<RecordedCall> read_calls(const std::string& log_path) {
    std::vector<RecordedCall> calls;
    std::ifstream in(log_path);
    std::string line;
    while (std::getline(in, line)) {
        const auto fields = split(line, '\t');
        if (fields.size() != 4) continue;
        GError* error = nullptr;
        GVariant* body =
            g_variant_parse(G_VARIANT_TYPE(fields[2].c_str()), fields[3].c_str(), nullptr, nullptr, &error);
        if (error) {
            ADD_FAILURE() << "unreadable log line: " << line << ": " << error->message;
            g_error_free(error);
            continue;
        }
        calls.push_back({fields[0], fields[1], fields[2], VariantPtr(g_variant_ref_sink(body))});
    }
    return calls;
}

inline std::vector<RecordedCall> calls_named(const std::string& log_path, const std::string& member) {
    std::vector<RecordedCall> out;
    for (auto& call : read_calls(log_path))
        if (call.member == member) out.push_back(std::move(call));
    return out;
}

inline std::string fakes_dir() {
    return MEMWARDEN_TEST_FAKES_DIR;
}

// Starts a stand-in server and waits until it owns `name`.
inline std::unique_ptr<Spawned> start_fake(const std::string& script, const std::string& name,
                                           std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/python3", "-B", fakes_dir() + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = std::make_unique<Spawned>(argv);
    const bool owned = wait_until([&] { return !process->running() || session_name_has_owner(name.c_str()); });
    EXPECT_TRUE(owned && process->running()) << script << " did not take " << name;
    return process;
}

// The empty a{sv}, floating.
inline GVariant* empty_vardict() {
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

inline std::string variant_text(GVariant* value) {
    gchar* text = g_variant_print(value, TRUE);
    std::string out = text;
    g_free(text);
    return out;
}

}  // namespace memwarden::testing
