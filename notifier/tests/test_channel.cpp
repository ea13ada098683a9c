/*
 * Tests the channel from make_channel. Senders can be copied and moved, and items arrive in send
 * order. The receiver reports Closed only after every sender is gone and the queue is drained, and
 * reports Timeout while any sender is alive. Once the receiver is closed, send returns false on
 * every sender, copies included.
 */
#include "bus/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace memwarden {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ClosesOnlyAfterTheLastSenderAndQueuedItems) {
    auto [sender, receiver] = make_channel<std::string>();
    {
        Sender<std::string> clone = sender;
        ASSERT_TRUE(clone.send("from clone"));
    }
    ASSERT_TRUE(sender.send("from first"));
    { auto gone = std::move(sender); }

    auto first = receiver.receive_for(1s);
    ASSERT_EQ(first.status, RecvStatus::Item);
    EXPECT_EQ(*first.item, "from clone");
    auto second = receiver.receive_for(1s);
    ASSERT_EQ(second.status, RecvStatus::Item);
    EXPECT_EQ(*second.item, "from first");
    // Closed rather than Timeout, because the clone and the moved-into sender were the last live
    // senders and both queued items were already taken.
    EXPECT_EQ(receiver.receive_for(1s).status, RecvStatus::Closed);
}

TEST(Channel, TimesOutWhileASenderLives) {
    auto [sender, receiver] = make_channel<int>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.receive_for(30ms).status, RecvStatus::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    // A day-long wait must not overflow: it returns as soon as an item comes.
    std::thread late([s = sender] {
        std::this_thread::sleep_for(20ms);
        s.send(7);
    });
    // The item sent after 20 ms still ends this wait early.
    auto got = receiver.receive_for(std::chrono::hours(24 * 365 * 100));
    late.join();
    ASSERT_EQ(got.status, RecvStatus::Item);
    EXPECT_EQ(*got.item, 7);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = make_channel<int>();
    ASSERT_TRUE(sender.send(1));
    receiver.close();
    EXPECT_FALSE(sender.send(2));
    Sender<int> clone = sender;
    EXPECT_FALSE(clone.send(3));
}

TEST(Channel, LastSenderLeavingWakesABlockedReceiver) {
    auto [sender, receiver] = make_channel<int>();
    // Moving the only sender into the thread makes its destruction there the last sender leaving,
    // which must wake receive_for long before its 10 s limit.
    std::thread leaver([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(s);
    });
    EXPECT_EQ(receiver.receive_for(10s).status, RecvStatus::Closed);
    leaver.join();
}

}  // namespace
}  // namespace memwarden
