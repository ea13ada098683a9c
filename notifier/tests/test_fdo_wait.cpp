/*
 * Drives NotificationWait through run_wait_loop with a FakeSource that replays scripted signals on
 * a fake clock, so every receive's timing can be checked without real waiting. A test writes a
 * script of timed entries, and run_script builds the wait for id 42 from sender :1.7. It then runs
 * the loop on the fake's clock and returns the phase, the action key, the token, the time the wait
 * ended and every wait length the loop asked for. action, token and closed build the three
 * freedesktop signals with well-formed bodies. signal() lets a test drop or change any field to
 * make items the wait must ignore.
 */
#include "bus/fdo_wait.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "bus/identifiers.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using Phase = NotificationWait::Phase;

// The id and unique sender the wait is built with; a signal counts only when both match.
constexpr std::uint32_t kId = 42;
constexpr const char* kServer = ":1.7";

// A null sender, interface or member leaves that field unset, which the ignore cases use for
// messages missing it. Tests pass a null body for a signal with no arguments.
SignalItem signal(const char* member, GVariant* body, const char* sender = kServer,
                  const char* interface = kFdoNotifications.interface) {
    SignalMessage message;
    if (sender) message.sender = sender;
    message.path = "/org/freedesktop/Notifications";
    if (interface) message.interface = interface;
    if (member) message.member = member;
    message.body = VariantRef::retain(body);
    return message;
}

SignalItem action(std::uint32_t id, const char* key, const char* sender = kServer) {
    return signal("ActionInvoked", g_variant_new("(us)", id, key), sender);
}
SignalItem token(std::uint32_t id, const char* text) {
    return signal("ActivationToken", g_variant_new("(us)", id, text));
}
SignalItem closed(std::uint32_t id, const char* sender = kServer) {
    // The body is (uu): the id, then a reason the tests keep fixed.
    return signal("NotificationClosed", g_variant_new("(uu)", id, 2u), sender);
}

// A scripted channel over a fake monotonic clock: each entry arrives at its
// time, or the channel closes there when it carries no item. A receive that
// would outlast the next arrival takes the whole wait and times out.
struct Scripted {
    // Offset from the fake clock's start.
    WaitClock::duration at;
    std::optional<SignalItem> item;
};

class FakeSource : public SignalSource {
public:
    // The script is copied into a deque so entries can be taken from the front.
    explicit FakeSource(std::vector<Scripted> script) : script_(script.begin(), script.end()) {}

    // The arrival test is strict. With elapsed at 3s and a 400 ms wait, an entry at 3s+399ms is
    // delivered and the clock moves to it. An entry at 3s+400ms or later is not: the clock moves
    // to 3s+400ms and Timeout is returned.
    Received<SignalItem> receive_for(WaitClock::duration wait) override {
        waits.push_back(wait);
        // After 100 receives the fake fails the test and reports the channel closed, so a loop
        // that never ends is stopped here.
        if (waits.size() > 100) {
            ADD_FAILURE() << "the wait loop does not end";
            return {RecvStatus::Closed, std::nullopt};
        }
        if (!script_.empty() && script_.front().at < elapsed + wait) {
            Scripted next = std::move(script_.front());
            script_.pop_front();
            // An entry scheduled at or before the current time is delivered without moving the
            // clock back.
            if (next.at > elapsed) elapsed = next.at;
            // An entry with no item stands for the channel closing at that time.
            if (!next.item) return {RecvStatus::Closed, std::nullopt};
            return {RecvStatus::Item, std::move(next.item)};
        }
        elapsed += wait;
        return {RecvStatus::Timeout, std::nullopt};
    }

    // The clock starts an hour past WaitClock's epoch and advances only by what receive_for adds
    // to elapsed.
    WaitClock::time_point now() const { return WaitClock::time_point{} + 1h + elapsed; }

    // Public so tests can read how far the clock moved. waits records each wait length requested,
    // in order.
    WaitClock::duration elapsed{};
    std::vector<WaitClock::duration> waits;

private:
    std::deque<Scripted> script_;
};

struct WaitRun {
    Phase phase;
    std::string action;
    std::string token;
    WaitClock::duration ended_at;
    std::vector<WaitClock::duration> waits;
};

WaitRun run_script(std::vector<Scripted> script) {
    FakeSource source(std::move(script));
    NotificationWait wait(kId, kServer);
    // The loop reads time only through the fake, so the deadlines it computes follow the scripted
    // clock.
    run_wait_loop(wait, source, [&] { return source.now(); });
    return {wait.phase(), wait.action_key(), wait.token(), source.elapsed, source.waits};
}

TEST(NotificationWait, ActionInvokedOfTheIdActsWithTheServerKey) {
    for (const char* key : {"report", "default", "analyze", "something-else"}) {
        SCOPED_TRACE(key);
        // The close at 6s is never reached. ended_at of 5s shows the loop stopped on the action
        // without receiving again.
        const WaitRun r = run_script({{5s, action(kId, key)}, {6s, std::nullopt}});
        EXPECT_EQ(r.phase, Phase::Acting);
        EXPECT_EQ(r.action, key);
        EXPECT_EQ(r.token, "");
        EXPECT_EQ(r.ended_at, 5s);
    }
}

TEST(NotificationWait, LatestTokenOfTheIdIsKept) {
    const WaitRun one = run_script({{1s, token(kId, "first")}, {2s, action(kId, "report")}});
    EXPECT_EQ(one.token, "first");

    // The token for another id in between does not replace "first"; the later token of the same id
    // does.
    const WaitRun two = run_script({{1s, token(kId, "first")},
                                    {2s, token(kId + 1, "foreign")},
                                    {3s, token(kId, "second")},
                                    {4s, action(kId, "analyze")}});
    EXPECT_EQ(two.phase, Phase::Acting);
    EXPECT_EQ(two.token, "second");
}

TEST(NotificationWait, ItemsThatDoNotCountAreIgnored) {
    struct Case {
        const char* name;
        SignalItem item;
    };
    std::vector<Case> cases;
    cases.push_back({"another id", action(kId + 1, "report")});
    cases.push_back({"another id closes", closed(kId + 1)});
    cases.push_back({"forged sender", action(kId, "report", ":1.99")});
    cases.push_back({"forged close", closed(kId, ":1.99")});
    cases.push_back({"no sender", action(kId, "report", nullptr)});
    cases.push_back({"well-known name as sender", action(kId, "report", "org.freedesktop.Notifications")});
    cases.push_back({"another interface", signal("ActionInvoked", g_variant_new("(us)", kId, "report"), kServer,
                                                 "org.freedesktop.Notifications.X")});
    cases.push_back({"no interface", signal("ActionInvoked", g_variant_new("(us)", kId, "report"), kServer, nullptr)});
    cases.push_back({"no member", signal(nullptr, g_variant_new("(us)", kId, "report"))});
    cases.push_back({"member case", signal("actioninvoked", g_variant_new("(us)", kId, "report"))});
    cases.push_back({"other member", signal("NotificationReplied", g_variant_new("(us)", kId, "x"))});
    cases.push_back({"action as (uu)", signal("ActionInvoked", g_variant_new("(uu)", kId, 1u))});
    cases.push_back({"action as (su)", signal("ActionInvoked", g_variant_new("(su)", "report", kId))});
    cases.push_back({"action with extra", signal("ActionInvoked", g_variant_new("(uss)", kId, "report", "x"))});
    cases.push_back({"action without body", signal("ActionInvoked", nullptr)});
    cases.push_back({"close as (us)", signal("NotificationClosed", g_variant_new("(us)", kId, "1"))});
    cases.push_back({"close as (ui)", signal("NotificationClosed", g_variant_new("(ui)", kId, 1))});
    // A SignalError in the channel is passed over like a stray signal; it does not end the wait.
    cases.push_back({"connection error", SignalError{"connection reset"}});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe at 2h falls inside the next day-long wait. elapsed ending at exactly 2h shows
        // the loop simply went on waiting after the ignored item.
        FakeSource source({{1s, std::move(c.item)}, {2h, action(kId, "probe")}});
        NotificationWait wait(kId, kServer);
        run_wait_loop(wait, source, [&] { return source.now(); });
        // The ignored item changed nothing: no grace started, and the
        // notification's own action two hours later still counts.
        EXPECT_EQ(wait.phase(), Phase::Acting);
        EXPECT_EQ(wait.action_key(), "probe");
        EXPECT_EQ(wait.token(), "");
        EXPECT_EQ(source.elapsed, 2h);
        EXPECT_FALSE(wait.grace_deadline().has_value());
    }
    // A token with the wrong body shape or id leaves the token alone too.
    const WaitRun r = run_script({{1s, signal("ActivationToken", g_variant_new("(uu)", kId, 5u))},
                                  {2s, token(kId + 1, "other")},
                                  {3s, action(kId, "report")}});
    EXPECT_EQ(r.token, "");
}

TEST(NotificationWait, ObjectPathOfTheServerSignalIsNotLookedAt) {
    // Only the sender, interface, member and id decide; a server may emit
    // from any object path.
    for (const char* path : {"/org/freedesktop/Notifications", "/", "/elsewhere/x", ""}) {
        SCOPED_TRACE(path);
        auto with_path = [path](SignalItem item) {
            auto& message = std::get<SignalMessage>(item);
            // An empty path here means the message carries no path at all.
            if (*path)
                message.path = path;
            else
                message.path.reset();
            return item;
        };
        const WaitRun acts = run_script({{1s, with_path(token(kId, "t"))}, {2s, with_path(action(kId, "analyze"))}});
        EXPECT_EQ(acts.phase, Phase::Acting);
        EXPECT_EQ(acts.action, "analyze");
        EXPECT_EQ(acts.token, "t");

        const WaitRun closes = run_script({{1s, with_path(closed(kId))}});
        EXPECT_EQ(closes.phase, Phase::Ended);
        // The close starts the 400 ms grace at 1s, and the grace runs out with nothing else
        // arriving.
        EXPECT_EQ(closes.ended_at, 1s + 400ms);
    }
}

TEST(NotificationWait, CloseStartsAGraceThatEndsTheWait) {
    const WaitRun r = run_script({{3s, closed(kId)}});
    EXPECT_EQ(r.phase, Phase::Ended);
    EXPECT_EQ(r.ended_at, 3s + 400ms);
    ASSERT_EQ(r.waits.size(), 2u);
    // The first receive waits a full day. After the close at 3s the loop waits only the 400 ms
    // grace. Both are compared in WaitClock's own duration unit.
    EXPECT_EQ(r.waits[0], std::chrono::duration_cast<WaitClock::duration>(24h));
    EXPECT_EQ(r.waits[1], std::chrono::duration_cast<WaitClock::duration>(400ms));
}

TEST(NotificationWait, ActionDuringTheGraceStillOpensTheWindow) {
    const WaitRun late = run_script({{3s, closed(kId)}, {3s + 100ms, action(kId, "report")}});
    EXPECT_EQ(late.phase, Phase::Acting);
    EXPECT_EQ(late.action, "report");

    const WaitRun token_in_grace =
        run_script({{3s, closed(kId)}, {3s + 50ms, token(kId, "t")}, {3s + 399ms, action(kId, "analyze")}});
    EXPECT_EQ(token_in_grace.phase, Phase::Acting);
    EXPECT_EQ(token_in_grace.token, "t");

    // At 3s+401ms the action is past the grace: the fake times out at 3s+400ms and the wait ends
    // there.
    const WaitRun too_late = run_script({{3s, closed(kId)}, {3s + 401ms, action(kId, "report")}});
    EXPECT_EQ(too_late.phase, Phase::Ended);
    EXPECT_EQ(too_late.ended_at, 3s + 400ms);
}

TEST(NotificationWait, SecondCloseRestartsTheGrace) {
    // Worked case: the close at 0 sets a deadline of 400ms. The close at 300ms moves it to 700ms,
    // when the last wait times out.
    const WaitRun ends = run_script({{0s, closed(kId)}, {300ms, closed(kId)}});
    EXPECT_EQ(ends.phase, Phase::Ended);
    EXPECT_EQ(ends.ended_at, 700ms);

    // Past the first grace, inside the second.
    const WaitRun acts = run_script({{0s, closed(kId)}, {300ms, closed(kId)}, {650ms, action(kId, "report")}});
    EXPECT_EQ(acts.phase, Phase::Acting);

    // Ignored items during the grace do not stretch it.
    const WaitRun foreign = run_script({{0s, closed(kId)}, {300ms, closed(kId + 1)}, {350ms, token(kId + 1, "x")}});
    EXPECT_EQ(foreign.ended_at, 400ms);
}

TEST(NotificationWait, WithoutGraceTheWaitStartsOverEachDay) {
    // The waits time out at 24h and 48h, each time starting another day-long wait. The third wait
    // receives the action at 50h.
    const WaitRun r = run_script({{50h, action(kId, "report")}});
    EXPECT_EQ(r.phase, Phase::Acting);
    ASSERT_EQ(r.waits.size(), 3u);
    for (auto wait : r.waits) EXPECT_EQ(wait, std::chrono::duration_cast<WaitClock::duration>(24h));
}

TEST(NotificationWait, ClosedChannelEndsTheWait) {
    // The forwarder has gone: the bus dropped or the subscription ended.
    const WaitRun waiting = run_script({{10s, std::nullopt}});
    // A closed channel ends the wait at once, at 10s, with no grace.
    EXPECT_EQ(waiting.phase, Phase::Ended);
    EXPECT_EQ(waiting.ended_at, 10s);

    // The channel closing 10 ms into the grace ends the wait at 1.01s instead of waiting out the
    // grace.
    const WaitRun in_grace = run_script({{1s, closed(kId)}, {1s + 10ms, std::nullopt}});
    EXPECT_EQ(in_grace.phase, Phase::Ended);
    EXPECT_EQ(in_grace.ended_at, 1s + 10ms);
}

TEST(SignalBodies, ReadersCheckTheExactSignature) {
    // read_id_text_body accepts only (us) and returns the id and the text; read_id_reason_body
    // accepts only (uu).
    const auto text = read_id_text_body(std::get<SignalMessage>(action(7, "report")));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value().first, 7u);
    EXPECT_EQ(text.value().second, "report");

    const auto reason = read_id_reason_body(std::get<SignalMessage>(closed(9)));
    ASSERT_TRUE(reason.ok());
    EXPECT_EQ(reason.value(), (std::pair<std::uint32_t, std::uint32_t>{9, 2}));

    // Each reader rejects the other's body shape, a missing body, and (is), whose first field is
    // signed.
    EXPECT_FALSE(read_id_text_body(std::get<SignalMessage>(closed(9))).ok());
    EXPECT_FALSE(read_id_reason_body(std::get<SignalMessage>(action(7, "x"))).ok());
    EXPECT_FALSE(read_id_text_body(std::get<SignalMessage>(signal("X", nullptr))).ok());
    EXPECT_FALSE(read_id_text_body(std::get<SignalMessage>(signal("X", g_variant_new("(is)", 7, "x")))).ok());
}

}  // namespace
}  // namespace memwarden
