/*
 * Runs the activation server against a real test session bus. run_activation_server claims
 * kApplicationId and exports org.freedesktop.Application at kApplicationObjectPath. It returns the
 * first ActivationRequest handed to it, a status request when none comes within its wait or no bus
 * is reachable, or nullopt when another connection holds the name. Each test runs the server on a
 * Bounded thread and calls it over a separate client connection.
 */
#include <gtest/gtest.h>

#include "bus/activation.hpp"
#include "bus/session_bus.hpp"
#include "support/bounded.hpp"
#include "support/dbus_harness.hpp"
#include "support/fixtures.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using testing::Bounded;

struct Answer {
    VariantRef reply;
    std::string error;  // the D-Bus error name, empty on success
};

// Calls the method synchronously with NO_AUTO_START, so the bus starts no service to answer, and
// with a 5000 ms timeout so a stuck server fails the call instead of hanging the test. A remote
// error gives its D-Bus error name. A local failure such as a timeout has no remote name and falls
// back to the message text.
Answer call(GDBusConnection* connection, const char* interface, const char* member, GVariant* parameters) {
    g_autoptr(GError) error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, kApplicationId, kApplicationObjectPath, interface, member, parameters,
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    // The reply is null when the call failed, so the VariantRef is empty in that case.
    Answer answer{VariantRef::adopt(reply), {}};
    if (error) {
        g_autofree gchar* name = g_dbus_error_get_remote_error(error);
        answer.error = name ? name : error->message;
    }
    return answer;
}

Answer call_app(GDBusConnection* connection, const char* member, GVariant* parameters) {
    return call(connection, kApplicationInterface, member, parameters);
}

class ActivationBus : public ::testing::Test {
protected:
    void SetUp() override {
        MEMWARDEN_REQUIRE_TEST_BUS();
        client_ = open_session_bus();
        ASSERT_TRUE(client_);
        // A server from an earlier test must be gone before the next starts.
        ASSERT_TRUE(testing::wait_until([] { return !session_name_has_owner(kApplicationId); }));
    }

    // Starts the activation mode and waits until it owns the name.
    auto start_server(std::chrono::milliseconds wait) {
        // The Bounded object runs the server on its own thread. EXPECT rather than ASSERT is used
        // because gtest's fatal assertions cannot be used in a function that returns a value.
        auto server = std::make_unique<Bounded<std::function<std::optional<ActivationRequest>()>>>(
            [wait] { return run_activation_server(wait); });
        EXPECT_TRUE(testing::wait_until([] { return session_name_has_owner(kApplicationId); }));
        return server;
    }

    ObjectRef<GDBusConnection> client_;
};

// The reply is the empty tuple. The "app." prefix is dropped, the parameter array is ignored and
// the token is trimmed, giving {"report", "tok-9"}.
TEST_F(ActivationBus, ActivateActionCarriesViewAndTrimmedToken) {
    auto server = start_server(20s);
    const Answer answer =
        call_app(client_.get(), "ActivateAction",
                 g_variant_new_parsed("('app.report', [<1>, <'ignored'>], {'activation-token': <'  tok-9 '>})"));
    ASSERT_EQ(answer.error, "");
    EXPECT_EQ(testing::variant_text(answer.reply.get()), "()");

    // get yields an optional around the server's own optional result; an empty outer value means
    // the thread did not finish within 10 s.
    const auto result = server->get(10s);
    ASSERT_TRUE(result.has_value()) << "the server did not return";
    EXPECT_EQ(*result, (ActivationRequest{"report", "tok-9"}));
    // The connection is closed before the window would open: name and object go.
    EXPECT_FALSE(session_name_has_owner(kApplicationId));
}

TEST_F(ActivationBus, ActivateAndOpenAskForStatus) {
    {
        auto server = start_server(20s);
        ASSERT_EQ(call_app(client_.get(), "Activate", g_variant_new("(@a{sv})", testing::empty_vardict())).error, "");
        // The outer optional says the server returned and the inner one is its request. An empty
        // dictionary gives no token.
        EXPECT_EQ(server->get(10s), std::optional(std::optional(ActivationRequest{"status", std::nullopt})));
    }
    // The first server must release the name before the second can claim it.
    ASSERT_TRUE(testing::wait_until([] { return !session_name_has_owner(kApplicationId); }));
    {
        auto server = start_server(20s);
        const Answer answer =
            call_app(client_.get(), "Open",
                     g_variant_new_parsed("(['file:///etc/passwd', 'https://example.invalid/'], "
                                          "{'activation-token': <'  '>, 'desktop-startup-id': <'dsi-1'>})"));
        ASSERT_EQ(answer.error, "");
        // The URIs are ignored, and the blank activation-token falls through to
        // desktop-startup-id.
        EXPECT_EQ(server->get(10s), std::optional(std::optional(ActivationRequest{"status", "dsi-1"})));
    }
}

// Both calls get an empty reply. The result is whichever hand-off reaches the server first, so
// either token is accepted.
TEST_F(ActivationBus, CallsInQuickSuccessionAreAllAnsweredAndTheFirstDeliveredWins) {
    auto server = start_server(20s);
    // Each call is answered before its hand-off delay runs out, so both
    // calls are in flight together; neither waits for the other.
    for (const char* token : {"first", "second"}) {
        const Answer answer =
            call_app(client_.get(), "Activate", g_variant_new_parsed("({'activation-token': <%s>},)", token));
        ASSERT_EQ(answer.error, "") << token;
        EXPECT_EQ(testing::variant_text(answer.reply.get()), "()");
    }
    const auto result = server->get(10s);
    ASSERT_TRUE(result.has_value()) << "the server did not return";
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->action, "status");
    EXPECT_TRUE((*result)->token == "first" || (*result)->token == "second") << *(*result)->token;
}

// Unknown or wrongly cased members get UnknownMethod. Bodies of the wrong shape, including no body
// for Activate, get InvalidArgs. Properties offers an empty GetAll and fails Get. The closing good
// call proves no refused call handed anything off, since the first request received is the analyze
// one.
TEST_F(ActivationBus, BadCallsAreRefusedAndSendNothing) {
    auto server = start_server(20s);
    struct Case {
        const char* member;
        const char* body;  // GVariant text, or null for no body
        const char* error;
    };
    const Case cases[] = {
        {"Quit", "@a{sv} {}", "org.freedesktop.DBus.Error.UnknownMethod"},
        {"activate", nullptr, "org.freedesktop.DBus.Error.UnknownMethod"},
        {"Activate", "('report',)", "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Activate", nullptr, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Open", "(@a{sv} {},)", "org.freedesktop.DBus.Error.InvalidArgs"},
        {"ActivateAction", "('report', @a{sv} {})", "org.freedesktop.DBus.Error.InvalidArgs"},
        {"ActivateAction", "('report', [<1>], {'x': <1>}, 5)", "org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + (c.body ? c.body : "(none)"));
        GVariant* body = nullptr;
        if (c.body) {
            body = g_variant_new_parsed(c.body);
            // A text that parses to a bare value, such as the dictionary, is wrapped in a
            // one-element tuple, while tuple texts are sent as the body unchanged.
            if (!g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE)) body = g_variant_new_tuple(&body, 1);
        }
        EXPECT_EQ(call_app(client_.get(), c.member, body).error, c.error);
    }
    // Properties: none to read or write, and an empty set for all of them.
    Answer all =
        call(client_.get(), "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kApplicationInterface));
    ASSERT_EQ(all.error, "");
    EXPECT_EQ(testing::variant_text(all.reply.get()), "(@a{sv} {},)");
    EXPECT_NE(call(client_.get(), "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", kApplicationInterface, "Busy"))
                  .error,
              "");

    // Had any refused call sent a request, it would have come first.
    ASSERT_EQ(call_app(client_.get(), "ActivateAction", g_variant_new_parsed("('analyze', @av [], @a{sv} {})")).error,
              "");
    // Empty platform data gives no token.
    EXPECT_EQ(server->get(10s), std::optional(std::optional(ActivationRequest{"analyze", std::nullopt})));
}

// The Introspect reply must equal application_introspection_document() exactly, with the
// Application interface indented one level inside the node.
TEST_F(ActivationBus, IntrospectionReturnsOurDocument) {
    auto server = start_server(20s);
    const Answer answer = call(client_.get(), "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    ASSERT_EQ(answer.error, "");
    const gchar* xml = nullptr;
    // "(&s)" borrows the string from the reply without copying, so xml stays valid only while
    // answer.reply lives.
    g_variant_get(answer.reply.get(), "(&s)", &xml);
    EXPECT_EQ(std::string(xml), application_introspection_document());
    EXPECT_NE(std::string(xml).find("  <interface name=\"org.freedesktop.Application\">\n"
                                    "    <method name=\"Activate\">\n"
                                    "      <arg name=\"platform_data\" type=\"a{sv}\" direction=\"in\"/>\n"
                                    "    </method>\n"),
              std::string::npos);
    // Peer is answered by the bus library for our object too.
    EXPECT_EQ(call(client_.get(), "org.freedesktop.DBus.Peer", "Ping", nullptr).error, "");

    ASSERT_EQ(call_app(client_.get(), "Activate", g_variant_new("(@a{sv})", testing::empty_vardict())).error, "");
    // This call gives the server a request, so its thread ends before the test does.
    EXPECT_TRUE(server->get(10s).has_value());
}

// Another connection claims the name first. The server must then return nullopt well within 5 s
// instead of waiting out its 20 s, and must leave the name with its owner.
TEST_F(ActivationBus, NameOwnedElsewhereEndsQuietly) {
    ObjectRef<GDBusConnection> owner = open_session_bus();
    VariantRef taken = call_method(owner.get(), kBusDaemon, "RequestName", g_variant_new("(su)", kApplicationId, 0u),
                                   G_VARIANT_TYPE("(u)"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(testing::variant_text(taken.get()), "(uint32 1,)");

    const auto start = std::chrono::steady_clock::now();
    Bounded server([] { return run_activation_server(20s); });
    const auto result = server.get(10s);
    ASSERT_TRUE(result.has_value()) << "the server did not return";
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The other owner keeps its name: ours was asked without taking it over.
    EXPECT_TRUE(session_name_has_owner(kApplicationId));
    ScopedConnection closing(owner.release());
}

// With a 300 ms wait and no calls, the server returns a tokenless status request, and not before
// the wait has passed.
TEST_F(ActivationBus, NoRequestInTimeOpensStatus) {
    const auto start = std::chrono::steady_clock::now();
    Bounded server([] { return run_activation_server(300ms); });
    const auto result = server.get(10s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (ActivationRequest{"status", std::nullopt}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

// Unsetting the bus address and pointing XDG_RUNTIME_DIR at an empty directory leaves nothing to
// connect to. The server still answers with a status request.
TEST_F(ActivationBus, NoBusOpensStatus) {
    testing::TempDir runtime;
    testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path());
    Bounded server([] { return run_activation_server(20s); });
    const auto result = server.get(5s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (ActivationRequest{"status", std::nullopt}));
}

}  // namespace
}  // namespace memwarden
