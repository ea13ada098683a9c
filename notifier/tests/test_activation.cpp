/*
 * Tests the activation helpers. These cover reading a startup token from a platform-data
 * dictionary, deciding whether a token is usable, and writing the org.freedesktop.Application
 * introspection XML. They also cover mapping member names to ApplicationMethod, reading the Open
 * and ActivateAction argument tuples, and ApplicationObject's handlers, which push an
 * ActivationRequest of view word and token into an activation_channel after HAND_OFF_DELAY. Inputs
 * are built from GVariant text with parse, so each case reads in GVariant's text format.
 */
#include "bus/activation.hpp"

#include <gtest/gtest.h>

#include "bus/session_bus.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;

// Parses text as a GVariant of the given type. On a parse error it records a non-fatal test
// failure and returns an empty ref, so callers ASSERT_TRUE on the result before using it.
VariantRef parse(const char* type, const char* text) {
    g_autoptr(GError) error = nullptr;
    GVariant* value = g_variant_parse(G_VARIANT_TYPE(type), text, nullptr, nullptr, &error);
    if (error) {
        ADD_FAILURE() << text << ": " << error->message;
        return {};
    }
    return VariantRef::retain(value);
}

// Traced from the cases: trimming removes non-ASCII blanks such as the no-break and ideographic
// spaces but keeps inner spaces. activation-token beats desktop-startup-id in either dictionary
// order. A blank or empty token falls through to the next key. Numbers, byte strings, object paths
// and a string boxed in a second variant give no token. A non-string first key followed by a blank
// second key gives nullopt. Key names are matched case-sensitively.
TEST(TokenFromPlatformData, FirstUsableStringInKeyOrder) {
    struct Case {
        const char* dict;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"@a{sv} {}", std::nullopt},
        {"{'activation-token': <'  tok-1 \t'>}", "tok-1"},
        {"{'activation-token': <'\u00a0tok\u3000'>}", "tok"},
        {"{'activation-token': <'in side'>}", "in side"},
        {"{'activation-token': <'   '>, 'desktop-startup-id': <'dsi'>}", "dsi"},
        {"{'activation-token': <''>, 'desktop-startup-id': <' d '>}", "d"},
        {"{'desktop-startup-id': <'only'>}", "only"},
        {"{'activation-token': <'a'>, 'desktop-startup-id': <'b'>}", "a"},
        {"{'desktop-startup-id': <'b'>, 'activation-token': <'a'>}", "a"},
        {"{'activation-token': <uint32 5>}", std::nullopt},
        {"{'activation-token': <b'bytes'>}", std::nullopt},
        {"{'activation-token': <objectpath '/x'>}", std::nullopt},
        {"{'activation-token': <<'boxed'>>}", std::nullopt},
        {"{'activation-token': <5>, 'desktop-startup-id': <'   '>}", std::nullopt},
        {"{'Activation-Token': <'case'>}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dict);
        VariantRef dict = parse("a{sv}", c.dict);
        ASSERT_TRUE(dict);
        EXPECT_EQ(token_from_platform_data(dict.get()), c.token);
    }
    // A null pointer, and a dictionary typed a{ss} whose values are not variants, both give no
    // token rather than failing.
    EXPECT_EQ(token_from_platform_data(nullptr), std::nullopt);
    VariantRef not_a_dict = parse("a{ss}", "{'activation-token': 'x'}");
    EXPECT_EQ(token_from_platform_data(not_a_dict.get()), std::nullopt);
}

// Usable means at most MAX_ACTIVATION_TOKEN_BYTES bytes and no ASCII control byte (below 0x20, or
// 0x7f). For example, a run of exactly the bound of 'x' passes and one byte more fails. The empty
// token, inner spaces and non-ASCII letters are all usable, while newline, tab, NUL, escape, unit
// separator and DEL are not.
TEST(ActivationTokenUsable, BoundedPrintableTokensOnly) {
    struct Case {
        const char* name;
        std::string token;
        bool usable;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"typical", "a1b2c3d4-e5f6_TIME12345", true},
        {"inner blank and non-ASCII", "tok en \u00e9", true},
        {"at the bound", std::string(MAX_ACTIVATION_TOKEN_BYTES, 'x'), true},
        {"one past the bound", std::string(MAX_ACTIVATION_TOKEN_BYTES + 1, 'x'), false},
        {"a peer's 200,000 bytes", std::string(200000, 'x'), false},
        {"newline", "tok\nXDG_SESSION=evil", false},
        {"tab", "tok\tx", false},
        {"NUL", std::string("tok\0x", 5), false},
        {"escape", "tok\x1b[2J", false},
        {"unit separator", "tok\x1f", false},
        {"DEL", "tok\x7f", false},
    };
    for (const Case& c : cases) EXPECT_EQ(activation_token_usable(c.token), c.usable) << c.name;
}

// introspect_application appends to out rather than replacing it, indenting two spaces per level.
// At level 2 that is two spaces before <interface>, four before <method> and six before <arg>.
// Every argument is an in-argument and no method declares an out-argument.
TEST(IntrospectApplication, WritesTheInterfaceLinesAtTheGivenLevel) {
    std::string out = "<node>\n";
    introspect_application(out, 2);
    EXPECT_EQ(out,
              "<node>\n"
              "  <interface name=\"org.freedesktop.Application\">\n"
              "    <method name=\"Activate\">\n"
              "      <arg name=\"platform_data\" type=\"a{sv}\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <method name=\"Open\">\n"
              "      <arg name=\"_uris\" type=\"as\" direction=\"in\"/>\n"
              "      <arg name=\"platform_data\" type=\"a{sv}\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <method name=\"ActivateAction\">\n"
              "      <arg name=\"action_name\" type=\"s\" direction=\"in\"/>\n"
              "      <arg name=\"_parameter\" type=\"av\" direction=\"in\"/>\n"
              "      <arg name=\"platform_data\" type=\"a{sv}\" direction=\"in\"/>\n"
              "    </method>\n"
              "  </interface>\n");

    std::string flat;
    // At level 0 the interface line starts flush left. The last 13 characters are exactly
    // "</interface>" plus its newline, so the block ends on a newline with nothing after it.
    introspect_application(flat, 0);
    EXPECT_EQ(flat.substr(0, flat.find('\n')), "<interface name=\"org.freedesktop.Application\">");
    EXPECT_EQ(flat.substr(flat.size() - 13), "</interface>\n");
}

// The whole document must parse with GDBus's XML parser and declare Introspectable, Peer and
// Properties alongside Application. ActivateAction's third in-argument must be the platform_data
// dictionary, and it must have no out-arguments.
TEST(IntrospectApplication, DocumentIsWellFormedWithTheStandardInterfaces) {
    const std::string xml = application_introspection_document();
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    ASSERT_NE(node, nullptr) << error->message;
    for (const char* name : {"org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Peer",
                             "org.freedesktop.DBus.Properties", "org.freedesktop.Application"}) {
        EXPECT_NE(g_dbus_node_info_lookup_interface(node, name), nullptr) << name;
    }
    GDBusInterfaceInfo* app = g_dbus_node_info_lookup_interface(node, "org.freedesktop.Application");
    ASSERT_NE(app, nullptr);
    GDBusMethodInfo* action = g_dbus_interface_info_lookup_method(app, "ActivateAction");
    ASSERT_NE(action, nullptr);
    ASSERT_NE(action->in_args[2], nullptr);
    EXPECT_STREQ(action->in_args[2]->signature, "a{sv}");
    // Accepts either a null out_args array or one whose first entry is already the terminating
    // null.
    EXPECT_TRUE(action->out_args == nullptr || action->out_args[0] == nullptr);
    g_dbus_node_info_unref(node);
}

// Only the three exact member names map. Lower case, a trailing space, a longer name, the empty
// string and the standard Introspect member all give nullopt.
TEST(ApplicationMethod, MembersAreComparedExactly) {
    EXPECT_EQ(application_method("Activate"), ApplicationMethod::Activate);
    EXPECT_EQ(application_method("Open"), ApplicationMethod::Open);
    EXPECT_EQ(application_method("ActivateAction"), ApplicationMethod::ActivateAction);
    for (const char* other : {"activate", "Activate ", "OpenFile", "", "Quit", "Introspect"})
        EXPECT_EQ(application_method(other), std::nullopt) << other;
}

// read_open_args accepts exactly (asa{sv}) and read_activate_action_args exactly (sava{sv}). A
// tuple missing a member, the right members in swapped order, null, or the other method's tuple
// all give nullopt. The returned structs carry GVariant pointers that the test adopts into
// VariantRef.
TEST(ApplicationArgs, ReadersAcceptOnlyTheirTuple) {
    VariantRef open_body = parse("(asa{sv})", "(['file:///x'], {'activation-token': <'t'>})");
    auto open = read_open_args(open_body.get());
    ASSERT_TRUE(open.has_value());
    // Adopting the returned pointers lets their references drop when the test ends.
    VariantRef uris = VariantRef::adopt(open->uris), platform = VariantRef::adopt(open->platform_data);
    EXPECT_EQ(g_variant_n_children(uris.get()), 1u);
    EXPECT_EQ(token_from_platform_data(platform.get()), "t");

    VariantRef action_body = parse("(sava{sv})", "('app.report', [<1>, <'x'>], @a{sv} {})");
    auto action = read_activate_action_args(action_body.get());
    ASSERT_TRUE(action.has_value());
    VariantRef parameter = VariantRef::adopt(action->parameter),
               action_platform = VariantRef::adopt(action->platform_data);
    EXPECT_EQ(action->action_name, "app.report");
    EXPECT_EQ(g_variant_n_children(parameter.get()), 2u);

    VariantRef short_body = parse("(as)", "(['x'],)");
    VariantRef swapped = parse("(a{sv}as)", "(@a{sv} {}, @as [])");
    EXPECT_FALSE(read_open_args(short_body.get()).has_value());
    EXPECT_FALSE(read_open_args(swapped.get()).has_value());
    EXPECT_FALSE(read_open_args(nullptr).has_value());
    EXPECT_FALSE(read_activate_action_args(open_body.get()).has_value());
}

// Each handler receives platform data whose token is ' tok ', and must deliver the trimmed "tok"
// no sooner than HAND_OFF_DELAY after the call. Activate and Open give "status". ActivateAction
// drops an "app." prefix and maps "report" and "analyze" to their views, while "Report" and
// "default" fall back to "status". Each case gets a fresh channel and object, so one case's
// request cannot be read by the next.
TEST(ApplicationObject, HandlersSendTheViewWordAndTokenAfterTheDelay) {
    struct Case {
        const char* name;
        std::function<void(ApplicationObject&, GVariant*)> call;
        ActivationRequest expected;
    };
    const std::vector<Case> cases = {
        {"activate", [](ApplicationObject& o, GVariant* p) { o.activate(p); }, {"status", "tok"}},
        {"open", [](ApplicationObject& o, GVariant* p) { o.open(nullptr, p); }, {"status", "tok"}},
        {"report",
         [](ApplicationObject& o, GVariant* p) { o.activate_action("report", nullptr, p); },
         {"report", "tok"}},
        {"app.report",
         [](ApplicationObject& o, GVariant* p) { o.activate_action("app.report", nullptr, p); },
         {"report", "tok"}},
        {"app.analyze",
         [](ApplicationObject& o, GVariant* p) { o.activate_action("app.analyze", nullptr, p); },
         {"analyze", "tok"}},
        {"Report",
         [](ApplicationObject& o, GVariant* p) { o.activate_action("Report", nullptr, p); },
         {"status", "tok"}},
        {"default",
         [](ApplicationObject& o, GVariant* p) { o.activate_action("default", nullptr, p); },
         {"status", "tok"}},
    };
    VariantRef platform = parse("a{sv}", "{'activation-token': <' tok '>}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [sender, receiver] = activation_channel();
        ApplicationObject object(std::move(sender));
        const auto start = std::chrono::steady_clock::now();
        c.call(object, platform.get());
        // The 5 s bound turns a handler that never sends into a test failure instead of a hang.
        auto got = receiver.receive_for(5s);
        ASSERT_EQ(got.status, RecvStatus::Item);
        // Timed from just before the call, so this shows the delay comes before the send, not
        // after it.
        EXPECT_GE(std::chrono::steady_clock::now() - start, HAND_OFF_DELAY);
        EXPECT_EQ(*got.item, c.expected);
    }
}

// hand_off_activation sends from a separate thread and returns before HAND_OFF_DELAY. Closing the
// receiver while that thread still waits leaves its send with nowhere to go. The final send shows
// a sender sees the closed receiver and returns false.
TEST(HandOffActivation, ReturnsAtOnceAndDropsSilentlyWithoutReceiver) {
    auto [sender, receiver] = activation_channel();
    const auto start = std::chrono::steady_clock::now();
    hand_off_activation(sender, "probe", std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, HAND_OFF_DELAY);
    receiver.close();
    // The thread finds no receiver and ends; nothing to observe but no crash.
    std::this_thread::sleep_for(HAND_OFF_DELAY + 30ms);
    EXPECT_FALSE(sender.send({"status", std::nullopt}));
}

}  // namespace
}  // namespace memwarden
