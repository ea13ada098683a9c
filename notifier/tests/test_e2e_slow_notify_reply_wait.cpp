// Slow (about twice the reply wait, 50 seconds): `--notify` against
// notification servers that take the call and never answer. GTK's silence
// sends the program down the freedesktop road; the freedesktop server's
// silence ends it quietly with status 0 and no window.
#include <gtest/gtest.h>

#include "bus/session_bus.hpp"
#include "support/dbus_harness.hpp"
#include "support/e2e_session.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;

TEST(NotifyReplyWait, SilentServersEndTheProgramAfterTheWait) {
    MEMWARDEN_REQUIRE_TEST_BUS();
    E2eSession session;
    const std::string gtk_log = session.path("gtk.log");
    const std::string fdo_log = session.path("fdo.log");
    auto gtk = start_fake("gtk_notifications.py", "org.gtk.Notifications", {gtk_log, "--silent"});
    auto fdo = start_fake("fdo_notifications.py", "org.freedesktop.Notifications", {fdo_log, "--silent"});

    const auto start = std::chrono::steady_clock::now();
    auto program = launch_program(session, {"--notify", "Title", "Body"});
    ASSERT_GT(program->pid(), 0);
    const auto exit = program->wait_exit(2 * REPLY_WAIT + 20s);
    ASSERT_TRUE(exit.has_value()) << "a silent server held the program";
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(*exit, (ExitStatus{false, 0}));
    EXPECT_GE(took, 2 * REPLY_WAIT - 1s);
    EXPECT_EQ(program->out(), "");
    EXPECT_EQ(program->err(), "");
    EXPECT_TRUE(visible_report_windows().empty());
    EXPECT_EQ(calls_named(gtk_log, "AddNotification").size(), 1u);
    EXPECT_EQ(calls_named(fdo_log, "Notify").size(), 1u);
}

}  // namespace
}  // namespace memwarden
