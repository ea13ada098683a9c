// Slow (about 25 seconds): a program the bus started that never receives a
// call gives up waiting and opens the Status window.
#include <gtest/gtest.h>

#include "support/e2e_activation.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;

TEST_F(ActivationEndToEnd, SlowNoCallWithinTheDeadlineOpensStatus) {
    const CommandResult started = start_service();
    ASSERT_TRUE(started.ok()) << started.err;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = owner_pid();
    ASSERT_GT(pid, 0);

    // Nothing before the deadline...
    EXPECT_FALSE(wait_for_any_report_window(ACTIVATION_WAIT - 2s).has_value());
    // ...then the Status window, without a token.
    const auto window = activated_window(
        [&](const FoundWindow& found) {
            const auto waited = std::chrono::steady_clock::now() - start;
            EXPECT_GE(waited, ACTIVATION_WAIT - 500ms);
            EXPECT_LT(waited, ACTIVATION_WAIT + 10s);
            EXPECT_EQ(found.title, report_window_title("Status"));
            EXPECT_EQ(window_text_property(found.id, "_NET_STARTUP_ID"), std::nullopt);
        },
        12s);
    ASSERT_TRUE(window.has_value()) << "no window after the deadline";
    EXPECT_EQ(window->pid, pid);
}

}  // namespace
}  // namespace memwarden
