#pragma once
// Real D-Bus activation of the built program: a service file in the test
// session's service folder starts it with `--activated`, and the programs the
// bus starts get the test's fakes and folders through the bus's activation
// environment. Header-only; compiled into the activation tests alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/activation.hpp"
#include "support/dbus_harness.hpp"
#include "support/e2e_session.hpp"

namespace memwarden::testing {

class ActivationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        MEMWARDEN_REQUIRE_TEST_BUS();
        install_activation_service(std::getenv("MEMWARDEN_TEST_SERVICE_DIR"), kApplicationId,
                                   program_path() + " --activated");
        ASSERT_TRUE(update_activation_environment(session_.env()));
        ASSERT_TRUE(wait_name_released(kApplicationId));
    }

    void TearDown() override {
        // Whatever the bus started for this test goes with it.
        for (pid_t pid : started_) stop_process(pid);
    }

    // `gdbus call` of a method of the application interface on the
    // application's object; the bus starts the program when nobody owns the
    // name.
    CommandResult call_application(const std::string& method, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"gdbus",
                                      "call",
                                      "--session",
                                      "--dest",
                                      kApplicationId,
                                      "--object-path",
                                      kApplicationObjectPath,
                                      "--method",
                                      std::string(kApplicationInterface) + "." + method};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, session_.output_dir());
    }

    // Asks the bus to start the program without calling it.
    CommandResult start_service() {
        return run_command(
            {"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.StartServiceByName", kApplicationId, "0"},
            session_.output_dir());
    }

    // The pid of the program that owns the application's name now; it is
    // stopped at the end of the test whatever happens.
    pid_t owner_pid() {
        const auto pid = name_owner_pid(kApplicationId);
        if (!pid) return 0;
        started_.push_back(*pid);
        return *pid;
    }

    // The window the activated program opened (within `limit`): checked to be
    // the program started by the bus with `--activated`, handed to `look`,
    // then closed; the program must end.
    std::optional<FoundWindow> activated_window(const std::function<void(const FoundWindow&)>& look,
                                                std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        auto window = wait_for_any_report_window(limit);
        if (!window) return std::nullopt;
        started_.push_back(window->pid);
        EXPECT_EQ(process_command_line(window->pid), program_path() + " --activated");
        // The name and the object went before the window opened.
        EXPECT_FALSE(session_name_has_owner(kApplicationId));
        const WindowOutcome outcome = look_and_close(
            window->pid, [pid = window->pid] { return process_gone(pid); }, look);
        EXPECT_TRUE(outcome.gone) << "the activated program did not end when its window closed";
        return window;
    }

    E2eSession session_;
    std::vector<pid_t> started_;
};

}  // namespace memwarden::testing
