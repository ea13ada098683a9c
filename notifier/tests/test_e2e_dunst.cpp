// Smoke test against a real freedesktop notification server: dunst on the
// test session's display and bus, with a configuration file of the test's
// own. `--notify` shows the notification there, and invoking its default
// action (as a click would) opens the Status window.
#include <gtest/gtest.h>

#include "support/dbus_harness.hpp"
#include "support/e2e_session.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;

constexpr const char* kDunstConfig = R"([global]
    font = Monospace 10
    width = 400
    height = 200
    origin = top-right
    offset = 20x20
    follow = none
    idle_threshold = 0
    show_indicators = no
    dmenu = /bin/false
    browser = /bin/false
    mouse_left_click = do_action, close_current

[urgency_critical]
    timeout = 0
)";

std::string trimmed_output(const CommandResult& result) {
    return trim(result.out);
}

TEST(DunstEndToEnd, DefaultActionOfTheNotificationOpensStatus) {
    MEMWARDEN_REQUIRE_TEST_BUS();
    ASSERT_EQ(access("/usr/bin/dunst", X_OK), 0) << "dunst is not installed";
    E2eSession session;
    const std::string config = session.path("dunstrc");
    write_file(config, kDunstConfig);

    Launched dunst({"/usr/bin/dunst", "-config", config}, {}, session.output_dir());
    ASSERT_GT(dunst.pid(), 0);
    ASSERT_TRUE(wait_until([&] { return name_owner_pid("org.freedesktop.Notifications") == dunst.pid(); }))
        << "dunst did not take the notification name: " << dunst.err();

    auto program = launch_program(session, {"--notify", "Memory identity changed", "Open the report"});
    ASSERT_GT(program->pid(), 0);
    ASSERT_TRUE(wait_until([&] {
        return trimmed_output(run_command({"dunstctl", "count", "displayed"}, session.output_dir())) == "1";
    })) << "dunst shows no notification";
    EXPECT_FALSE(program->wait_exit(0ms).has_value()) << "the program stopped waiting for the answer";

    // The notification's first action is its default one: a click.
    const CommandResult action = run_command({"dunstctl", "action", "0"}, session.output_dir());
    ASSERT_TRUE(action.ok()) << action.err;

    const WindowOutcome outcome = look_and_close(
        program->pid(), [&] { return program->wait_exit(0ms).has_value(); },
        [&](const FoundWindow& window) {
            EXPECT_EQ(window.title, report_window_title("Status"));
            EXPECT_EQ(trimmed_output(run_command({"dunstctl", "count", "displayed"}, session.output_dir())), "0");
        });
    ASSERT_TRUE(outcome.window.has_value()) << "no window; dunst said: " << dunst.err();
    ASSERT_TRUE(outcome.gone) << "the program did not end when its window closed";
    EXPECT_EQ(*program->wait_exit(0ms), (ExitStatus{false, 0}));
    EXPECT_EQ(program->out(), "");
    EXPECT_EQ(program->err(), "");
}

}  // namespace
}  // namespace memwarden
