/*
 * Tests the notification paths against fake servers on the test bus. It covers
 * send_gtk_notification's AddNotification call, send_freedesktop_notification's Notify and the
 * wait that follows, and run_notification_mode, which tries GTK first when told a GTK server
 * exists and otherwise falls back to the freedesktop path. Each fake is a script started by
 * start_fake that owns its service name and logs every call it sees to a file, which calls_named
 * reads back. The freedesktop fake also plays a script of signals once the client's match rule is
 * in.
 */
#include <gtest/gtest.h>

#include <set>

#include "bus/fdo_notification.hpp"
#include "bus/gtk_notification.hpp"
#include "bus/notification_mode.hpp"
#include "bus/session_bus.hpp"
#include "support/bounded.hpp"
#include "support/dbus_harness.hpp"
#include "support/fixtures.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using testing::Bounded;
using testing::calls_named;
using testing::variant_text;

// Given to the freedesktop fake as the id its Notify returns, so signals naming 23 are for this
// client and those naming 24 are for another notification.
constexpr std::uint32_t kId = 23;
// The one match rule the client should add. The lost-bus test waits for it as proof that the
// client is subscribed.
constexpr const char* kRule = "type='signal',interface='org.freedesktop.Notifications'";

using Outcome = std::optional<ActivationRequest>;

// g_variant_get_child_value returns a new reference, hence adopt.
VariantRef child(GVariant* tuple, gsize index) {
    return VariantRef::adopt(g_variant_get_child_value(tuple, index));
}

// Every key of an a{sv} with the text of its value (types included).
std::map<std::string, std::string> dict_entries(GVariant* dict) {
    std::map<std::string, std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // "{&sv}" borrows the key but hands over a new reference to the value, hence the unref. A
    // repeated key is flagged because the map would otherwise hide it.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        EXPECT_EQ(out.count(key), 0u) << "repeated key " << key;
        out[key] = variant_text(value);
        g_variant_unref(value);
    }
    return out;
}

class NotificationBus : public ::testing::Test {
protected:
    // Both service names must be free before a test starts, so no fake from an earlier test
    // answers.
    void SetUp() override {
        MEMWARDEN_REQUIRE_TEST_BUS();
        ASSERT_TRUE(testing::wait_until([] {
            return !session_name_has_owner(kGtkNotificationsName) &&
                   !session_name_has_owner(kFdoNotifications.destination);
        }));
    }

    std::string gtk_log() const { return dir_ / "gtk.log"; }
    std::string fdo_log() const { return dir_ / "fdo.log"; }

    std::unique_ptr<testing::Launched> start_gtk(std::vector<std::string> args = {}) {
        // The fake takes its log path as the first argument.
        args.insert(args.begin(), gtk_log());
        return testing::start_fake("gtk_notifications.py", kGtkNotificationsName, args);
    }

    // Signals, each "DELAY_MS\tFROM\tMEMBER\tBODY", sent once our match rule is in.
    std::unique_ptr<testing::Launched> start_fdo(const std::vector<std::string>& script,
                                                 std::vector<std::string> args = {}) {
        // Script lines are joined with newlines into a file passed with --script, and the fake is
        // told to return kId. Extra arguments go last.
        std::string text;
        for (const auto& line : script) text += line + "\n";
        testing::write_file(dir_ / "script", text);
        std::vector<std::string> all{fdo_log(), "--id", std::to_string(kId), "--script", dir_ / "script"};
        all.insert(all.end(), args.begin(), args.end());
        return testing::start_fake("fdo_notifications.py", kFdoNotifications.destination, all);
    }

    // If the send has not ended within limit, the test fails and nullopt is returned, so callers
    // still get an Outcome.
    static Outcome notify_bounded(std::chrono::milliseconds limit = 15s) {
        Bounded run([] { return send_freedesktop_notification("Title", "Body"); });
        auto result = run.get(limit);
        EXPECT_TRUE(result.has_value()) << "the notification wait did not end";
        return result.value_or(std::nullopt);
    }

    testing::TempDir dir_;
};

// AddNotification has the signature (ssa{sv}): application id, notification id, then a dictionary
// of exactly six keys. Title and body are passed through verbatim. The other four are a themed
// icon, urgent priority, app.status as the default action, and two buttons labelled Analyze and
// Report.
TEST_F(NotificationBus, GtkNotificationCarriesTheSixKeys) {
    auto server = start_gtk();
    const std::string title = "Zaviz <b>IRAD</b> & co";
    const std::string body = "line one\nline two \u00b7 \"quoted\"";
    ASSERT_TRUE(send_gtk_notification(title, body));

    const auto calls = calls_named(gtk_log(), "AddNotification");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].signature, "(ssa{sv})");
    GVariant* args = calls[0].body.get();
    EXPECT_STREQ(g_variant_get_string(child(args, 0).get(), nullptr), "org.larkfen.memWarden");
    EXPECT_STREQ(g_variant_get_string(child(args, 1).get(), nullptr), "spd-corruption");

    VariantRef dict = child(args, 2);
    VariantRef title_value = VariantRef::adopt(g_variant_lookup_value(dict.get(), "title", G_VARIANT_TYPE_STRING));
    VariantRef body_value = VariantRef::adopt(g_variant_lookup_value(dict.get(), "body", G_VARIANT_TYPE_STRING));
    ASSERT_TRUE(title_value && body_value);
    EXPECT_EQ(g_variant_get_string(title_value.get(), nullptr), title);
    EXPECT_EQ(g_variant_get_string(body_value.get(), nullptr), body);

    const auto entries = dict_entries(dict.get());
    EXPECT_EQ(entries.size(), 6u);
    // The icon is a themed icon of (asb), not a bare list of names.
    EXPECT_EQ(entries.at("icon"), "('themed', <(['dialog-warning'], true)>)");
    EXPECT_EQ(entries.at("priority"), "'urgent'");
    EXPECT_EQ(entries.at("default-action"), "'app.status'");
    EXPECT_EQ(entries.at("buttons"),
              "[{'label': <'Analyze'>, 'action': <'app.analyze'>}, "
              "{'label': <'Report'>, 'action': <'app.report'>}]");
}

TEST_F(NotificationBus, GtkNotificationSendsEmptyTexts) {
    auto server = start_gtk();
    // Empty title and body are still sent as empty strings, not omitted.
    ASSERT_TRUE(send_gtk_notification("", ""));
    const auto calls = calls_named(gtk_log(), "AddNotification");
    ASSERT_EQ(calls.size(), 1u);
    const auto entries = dict_entries(child(calls[0].body.get(), 2).get());
    EXPECT_EQ(entries.at("title"), "''");
    EXPECT_EQ(entries.at("body"), "''");
}

// Three failure cases: nobody owns the GTK name, the server answers with an error (the call is
// still logged once), and no bus is reachable at all.
TEST_F(NotificationBus, GtkNotificationFailures) {
    {
        // No server and none to start.
        EXPECT_FALSE(send_gtk_notification("t", "b"));
    }
    {
        auto server = start_gtk({"--fail"});
        EXPECT_FALSE(send_gtk_notification("t", "b"));
        EXPECT_EQ(calls_named(gtk_log(), "AddNotification").size(), 1u);
    }
    {
        testing::TempDir runtime;
        testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path());
        EXPECT_FALSE(send_gtk_notification("t", "b"));
        EXPECT_FALSE(session_name_has_owner(kGtkNotificationsName));
    }
}

// For id 23 the later ActivationToken replaces the earlier one, and the token for id 24 is
// ignored, so ActionInvoked "report" ends the wait with {"report", "tok-2"}. Notify carries
// replaces-id 0, an icon name, title, body, actions paired as key and label, three hints, and
// timeout 0. Afterwards the client closes the notification over the same connection it used for
// Notify.
TEST_F(NotificationBus, ActionOpensTheViewWithTheLatestToken) {
    auto server = start_fdo({
        "0\tserver\tActivationToken\t(uint32 23, 'tok-1')",
        "0\tserver\tActivationToken\t(uint32 23, 'tok-2')",
        "0\tserver\tActivationToken\t(uint32 24, 'foreign')",
        "0\tserver\tActionInvoked\t(uint32 23, 'report')",
    });
    const Outcome outcome = notify_bounded();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, (ActivationRequest{"report", "tok-2"}));

    const auto notify = calls_named(fdo_log(), "Notify");
    ASSERT_EQ(notify.size(), 1u);
    EXPECT_EQ(notify[0].signature, "(susssasa{sv}i)");
    GVariant* args = notify[0].body.get();
    EXPECT_EQ(variant_text(child(args, 0).get()), "'Zaviz IRAD'");
    EXPECT_EQ(variant_text(child(args, 1).get()), "uint32 0");
    EXPECT_EQ(variant_text(child(args, 2).get()), "'dialog-warning'");
    EXPECT_EQ(variant_text(child(args, 3).get()), "'Title'");
    EXPECT_EQ(variant_text(child(args, 4).get()), "'Body'");
    EXPECT_EQ(variant_text(child(args, 5).get()), "['default', 'Status', 'analyze', 'Analyze', 'report', 'Report']");
    const auto hints = dict_entries(child(args, 6).get());
    EXPECT_EQ(hints,
              (std::map<std::string, std::string>{
                  {"urgency", "byte 0x02"}, {"desktop-entry", "'org.larkfen.memWarden'"}, {"resident", "true"}}));
    EXPECT_EQ(variant_text(child(args, 7).get()), "0");

    // Closed over the very connection that sent Notify, with the id it got.
    const auto close = calls_named(fdo_log(), "CloseNotification");
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(variant_text(close[0].body.get()), "(uint32 23,)");
    EXPECT_EQ(close[0].sender, notify[0].sender);

    // One subscription, made after Notify, with exactly the interface rule.
    std::vector<std::string> rules;
    // Keeps only AddMatch calls from the client's own connection.
    for (const auto& add : calls_named(fdo_log(), "AddMatch"))
        if (add.sender == notify[0].sender) rules.push_back(variant_text(add.body.get()));
    EXPECT_EQ(rules, std::vector<std::string>{std::string("(\"") + kRule + "\",)"});
}

// default maps to status, analyze to analyze and app.report to report, while Report falls back to
// status. Unlike the activation server, a missing token arrives as an empty string. Each case
// restarts the fake and waits for its name to be released before the next one claims it.
TEST_F(NotificationBus, ActionKeysMapToViews) {
    const std::pair<const char*, const char*> cases[] = {
        {"default", "status"}, {"analyze", "analyze"}, {"app.report", "report"}, {"Report", "status"}};
    for (const auto& [key, view] : cases) {
        SCOPED_TRACE(key);
        auto server = start_fdo({std::string("0\tserver\tActionInvoked\t(uint32 23, '") + key + "')"});
        const Outcome outcome = notify_bounded();
        ASSERT_TRUE(outcome.has_value());
        // No token signal: the window still gets a present, empty token.
        EXPECT_EQ(*outcome, (ActivationRequest{view, ""}));
        server.reset();
        ASSERT_TRUE(testing::wait_until([] { return !session_name_has_owner(kFdoNotifications.destination); }));
    }
}

// Signals from a connection other than the fake, signals for id 24, and an ActionInvoked whose
// second field is not a string are all ignored. Only the analyze action sent 700 ms later counts.
TEST_F(NotificationBus, SignalsFromOtherConnectionsOrForOtherIdsAreIgnored) {
    auto server = start_fdo({
        "0\tother\tActionInvoked\t(uint32 23, 'report')",
        "0\tother\tNotificationClosed\t(uint32 23, uint32 2)",
        "0\tother\tActivationToken\t(uint32 23, 'forged')",
        "0\tserver\tActionInvoked\t(uint32 24, 'probe')",
        "0\tserver\tActionInvoked\t(uint32 23, uint32 1)",
        // Well past a grace that a forged close would have started.
        "700\tserver\tActionInvoked\t(uint32 23, 'analyze')",
    });
    const Outcome outcome = notify_bounded();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, (ActivationRequest{"analyze", ""}));
}

// A NotificationClosed ends the wait with nullopt, but only after CLOSE_GRACE, and the client does
// not call CloseNotification on a notification the server has already closed.
TEST_F(NotificationBus, CloseEndsWithoutWindowAfterTheGrace) {
    auto server = start_fdo({"0\tserver\tNotificationClosed\t(uint32 23, uint32 2)"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(notify_bounded(), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, CLOSE_GRACE);
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(calls_named(fdo_log(), "CloseNotification").empty());
}

// An ActionInvoked 100 ms after the close still wins, so a click that arrives just behind the
// close is kept.
TEST_F(NotificationBus, ActionInsideTheGraceStillCounts) {
    auto server = start_fdo({
        "0\tserver\tNotificationClosed\t(uint32 23, uint32 1)",
        "100\tserver\tActionInvoked\t(uint32 23, 'report')",
    });
    EXPECT_EQ(notify_bounded(), (Outcome{ActivationRequest{"report", ""}}));
}

// A refused Notify ends with nullopt within 5 s without waiting for the scripted action. With no
// server at all, the result is also nullopt.
TEST_F(NotificationBus, NotifyFailureEndsAtOnce) {
    {
        auto server = start_fdo({"0\tserver\tActionInvoked\t(uint32 23, 'report')"}, {"--fail"});
        EXPECT_EQ(notify_bounded(5s), std::nullopt);
        EXPECT_EQ(calls_named(fdo_log(), "Notify").size(), 1u);
    }
    ASSERT_TRUE(testing::wait_until([] { return !session_name_has_owner(kFdoNotifications.destination); }));
    // Nobody serves notifications and nothing can be activated.
    EXPECT_EQ(notify_bounded(5s), std::nullopt);
}

TEST_F(NotificationBus, ServersThatNeverAnswerCountAsRefusingOnceTheReplyWaitIsOver) {
    // The real wait is REPLY_WAIT; a short one keeps the test quick.
    constexpr auto kWait = 1500ms;
    using Clock = std::chrono::steady_clock;
    {
        // GTK's server takes the call and never answers: the freedesktop road
        // is taken once the wait is over.
        auto gtk = start_gtk({"--silent"});
        auto fdo = start_fdo({"0\tserver\tActionInvoked\t(uint32 23, 'report')"});
        const auto start = Clock::now();
        // The third argument says a GTK server was reported. The fourth replaces REPLY_WAIT with
        // kWait.
        Bounded run([wait = kWait] { return run_notification_mode("T", "B", true, wait); });
        const auto result = run.get(15s);
        ASSERT_TRUE(result.has_value()) << "a silent GTK server held the notification";
        EXPECT_EQ(*result, (Outcome{ActivationRequest{"report", ""}}));
        EXPECT_GE(Clock::now() - start, kWait);
        EXPECT_EQ(calls_named(gtk_log(), "AddNotification").size(), 1u);
        EXPECT_EQ(calls_named(fdo_log(), "Notify").size(), 1u);
    }
    ASSERT_TRUE(testing::wait_until([] {
        return !session_name_has_owner(kGtkNotificationsName) && !session_name_has_owner(kFdoNotifications.destination);
    }));
    // Removing the old log makes the next block count only its own calls.
    std::remove(fdo_log().c_str());
    {
        // The freedesktop server never answers Notify: no window, and the
        // process is free to end.
        auto fdo = start_fdo({"0\tserver\tActionInvoked\t(uint32 23, 'report')"}, {"--silent"});
        const auto start = Clock::now();
        Bounded run([wait = kWait] { return send_freedesktop_notification("T", "B", wait); });
        const auto result = run.get(15s);
        ASSERT_TRUE(result.has_value()) << "a silent freedesktop server held the notification";
        EXPECT_EQ(*result, std::nullopt);
        EXPECT_GE(Clock::now() - start, kWait);
        EXPECT_EQ(calls_named(fdo_log(), "Notify").size(), 1u);
    }
}

// A private dbus-daemon listens on a socket in the test directory, under a config that lets any
// connection own names and send anywhere. Once the client has subscribed, stopping that daemon
// must end the wait with nullopt instead of leaving it blocked.
TEST_F(NotificationBus, LostBusEndsTheWait) {
    // A bus of this test's own, so it can be taken away.
    const std::string socket = dir_ / "lost-bus";
    testing::write_file(dir_ / "bus.conf",
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                        "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                        "busconfig.dtd\">\n<busconfig>\n  <type>session</type>\n"
                        "  <listen>unix:path=" +
                            socket +
                            "</listen>\n"
                            "  <auth>EXTERNAL</auth>\n"
                            "  <policy context=\"default\">\n"
                            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                            "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                            "  </policy>\n</busconfig>\n");
    testing::Launched bus(
        {"/usr/bin/dbus-daemon", "--config-file=" + dir_ / "bus.conf", "--nofork", "--nopidfile", "--nosyslog"}, {},
        dir_.path());
    // DBUS_SESSION_BUS_ADDRESS is pointed at the socket only once the socket exists, so
    // connections made afterwards find the daemon.
    ASSERT_TRUE(testing::wait_until([&] { return access(socket.c_str(), F_OK) == 0; }));
    testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);

    auto server = start_fdo({});
    Bounded run([] { return send_freedesktop_notification("Title", "Body"); });
    // Wait until the notification is up and the forwarder has subscribed.
    ASSERT_TRUE(testing::wait_until([&] {
        for (const auto& add : calls_named(fdo_log(), "AddMatch"))
            if (variant_text(add.body.get()).find(kRule) != std::string::npos) return true;
        return false;
    }));
    // Still running here shows the wait was blocked on the bus before it was stopped.
    EXPECT_FALSE(run.done());
    bus.stop();
    const auto result = run.get(10s);
    ASSERT_TRUE(result.has_value()) << "the wait did not notice the bus going away";
    EXPECT_EQ(*result, std::nullopt);
}

// Three roads. A refusing GTK server leads to the freedesktop wait and its analyze action. An
// accepting GTK server ends at once with nullopt and no Notify. With no GTK server reported, the
// client goes straight to freedesktop, where a close gives nullopt.
TEST_F(NotificationBus, NotificationModeFallsBackToFreedesktop) {
    {
        // GTK's server refuses: the freedesktop road is taken and waited on.
        auto gtk = start_gtk({"--fail"});
        auto fdo = start_fdo({"0\tserver\tActionInvoked\t(uint32 23, 'analyze')"});
        Bounded run([] { return run_notification_mode("T", "B", true); });
        const auto result = run.get(15s);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, (Outcome{ActivationRequest{"analyze", ""}}));
        EXPECT_EQ(calls_named(gtk_log(), "AddNotification").size(), 1u);
        EXPECT_EQ(calls_named(fdo_log(), "Notify").size(), 1u);
    }
    ASSERT_TRUE(testing::wait_until([] {
        return !session_name_has_owner(kGtkNotificationsName) && !session_name_has_owner(kFdoNotifications.destination);
    }));
    // Both logs are cleared so each block's call counts start from zero.
    std::remove(gtk_log().c_str());
    std::remove(fdo_log().c_str());
    {
        // GTK's server takes it: done, nothing on the freedesktop side.
        auto gtk = start_gtk();
        auto fdo = start_fdo({});
        Bounded run([] { return run_notification_mode("T", "B", true); });
        const auto result = run.get(15s);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, std::nullopt);
        EXPECT_EQ(calls_named(gtk_log(), "AddNotification").size(), 1u);
        EXPECT_TRUE(calls_named(fdo_log(), "Notify").empty());
    }
    std::remove(gtk_log().c_str());
    std::remove(fdo_log().c_str());
    {
        // No GTK server reported: straight to the freedesktop road.
        auto fdo = start_fdo({"0\tserver\tNotificationClosed\t(uint32 23, uint32 3)"});
        Bounded run([] { return run_notification_mode("T", "B", false); });
        const auto result = run.get(15s);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, std::nullopt);
        EXPECT_TRUE(calls_named(gtk_log(), "AddNotification").empty());
        EXPECT_EQ(calls_named(fdo_log(), "Notify").size(), 1u);
    }
}

}  // namespace
}  // namespace memwarden
