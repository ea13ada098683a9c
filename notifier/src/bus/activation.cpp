/*
 * Serves the application object on the session bus and waits for one activation.
 * run_activation_server opens the bus, registers the object on a private main context that a
 * dedicated thread iterates, claims the application name, and then waits on a channel until a
 * deadline. GDBus checks incoming calls against introspection data parsed from the same XML that
 * Introspect returns. Each accepted call is answered first; its action and trimmed token then
 * reach the channel from a detached thread after HAND_OFF_DELAY. The result is that request, a
 * "status" fallback, or nothing when another owner holds the name.
 */
#include "bus/activation.hpp"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "system/config.hpp"
#include "bus/session_bus.hpp"
#include "util/text.hpp"

namespace memwarden {

namespace {

// Platform-data keys that may carry the activation token, in the order read.
constexpr const char* TOKEN_KEYS[] = {"activation-token", "desktop-startup-id"};

// The three standard interfaces as every D-Bus object carries them; GDBus
// answers Peer and Properties itself, Introspectable is ours.
constexpr const char* kStandardInterfaces =
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\">\n"
    "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "    <method name=\"Ping\">\n"
    "    </method>\n"
    "    <method name=\"GetMachineId\">\n"
    "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
    "    </method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "    <method name=\"Get\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <method name=\"Set\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
    "    </method>\n"
    "    <method name=\"GetAll\">\n"
    "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
    "      <arg name=\"properties\" type=\"a{sv}\" direction=\"out\"/>\n"
    "    </method>\n"
    "    <signal name=\"PropertiesChanged\">\n"
    "      <arg name=\"interface_name\" type=\"s\"/>\n"
    "      <arg name=\"changed_properties\" type=\"a{sv}\"/>\n"
    "      <arg name=\"invalidated_properties\" type=\"as\"/>\n"
    "    </signal>\n"
    "  </interface>\n";

// Appends one input argument element indented by level spaces; every argument written this way has
// direction "in".
void write_arg(std::string& out, int level, const char* name, const char* type) {
    out.append(static_cast<std::size_t>(level), ' ');
    out += "<arg name=\"";
    out += name;
    out += "\" type=\"";
    out += type;
    out += "\" direction=\"in\"/>\n";
}

// Appends one line of text indented by level spaces.
void write_line(std::string& out, int level, const char* text) {
    out.append(static_cast<std::size_t>(level), ' ');
    out += text;
    out += '\n';
}

// Built once from our own document, so what GDBus checks calls against and
// what callers read can never differ.
GDBusNodeInfo* node_info() {
    // Parsed once, on first use, through a function-local static; if parsing fails the null result
    // is kept, interface_info returns null and ObjectServer::start refuses to register.
    static GDBusNodeInfo* info = [] {
        const std::string xml = application_introspection_document();
        return g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    }();
    return info;
}

GDBusInterfaceInfo* interface_info(const char* name) {
    GDBusNodeInfo* info = node_info();
    return info ? g_dbus_node_info_lookup_interface(info, name) : nullptr;
}

// GDBus hands back the ApplicationObject that start registered as user_data; dispatch reads the
// method name and parameters from the invocation.
void on_application_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer user_data) {
    dispatch_application_call(*static_cast<ApplicationObject*>(user_data), invocation);
}

// Registered without user_data; any method other than Introspect gets UnknownMethod, and each call
// builds the document anew.
void on_introspect_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "Introspect") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No such method \xe2\x80\x9c%s\xe2\x80\x9d", method);
        return;
    }
    const std::string xml = application_introspection_document();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", xml.c_str()));
}

// Only method calls are handled; there are no property getters or setters.
const GDBusInterfaceVTable kApplicationVTable{on_application_call, nullptr, nullptr, {}};
const GDBusInterfaceVTable kIntrospectVTable{on_introspect_call, nullptr, nullptr, {}};

// The served object and the thread whose main context runs its handlers.
// Teardown order: registrations go, the thread stops, then the object (and
// with it the channel's sender) is dropped: no handler can see a dead object.
class ObjectServer {
public:
    // The connection is retained, a fresh main context is adopted, and the object takes ownership
    // of the sender; nothing is registered and no thread runs until start.
    ObjectServer(GDBusConnection* connection, ActivationSender sender)
        : connection_(ObjectRef<GDBusConnection>::retain(connection)),
          context_(ObjectRef<GMainContext>::adopt(g_main_context_new())),
          object_(std::make_unique<ApplicationObject>(std::move(sender))) {}

    // Unregistering first stops new dispatches. stop_ must be set before the wakeup, so the
    // blocked iteration returns and the loop sees the flag instead of blocking again.
    ~ObjectServer() {
        for (guint id : {introspect_id_, application_id_})
            if (id != 0) g_dbus_connection_unregister_object(connection_.get(), id);
        if (thread_.joinable()) {
            stop_ = true;
            g_main_context_wakeup(context_.get());
            thread_.join();
        }
    }

    ObjectServer(const ObjectServer&) = delete;
    ObjectServer& operator=(const ObjectServer&) = delete;

    // Returns false if either interface is missing from the parsed data, if either registration
    // fails or if no thread can be made; whatever was registered is left for the destructor to
    // unregister.
    bool start() {
        GDBusInterfaceInfo* application = interface_info(kApplicationInterface);
        GDBusInterfaceInfo* introspectable = interface_info(kIntrospectableInterface);
        if (!application || !introspectable) return false;
        // Handlers run in the context that is thread-default while registering.
        g_main_context_push_thread_default(context_.get());
        application_id_ = g_dbus_connection_register_object(connection_.get(), kApplicationObjectPath, application,
                                                            &kApplicationVTable, object_.get(), nullptr, nullptr);
        if (application_id_ != 0) {
            introspect_id_ =
                g_dbus_connection_register_object(connection_.get(), kApplicationObjectPath, introspectable,
                                                  &kIntrospectVTable, nullptr, nullptr, nullptr);
        }
        g_main_context_pop_thread_default(context_.get());
        if (application_id_ == 0 || introspect_id_ == 0) return false;
        try {
            // The thread makes the context its own default and blocks in each iteration until a
            // handler is dispatched or the destructor wakes it.
            thread_ = std::thread([this] {
                g_main_context_push_thread_default(context_.get());
                while (!stop_) g_main_context_iteration(context_.get(), TRUE);
                g_main_context_pop_thread_default(context_.get());
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

private:
    ObjectRef<GDBusConnection> connection_;
    ObjectRef<GMainContext> context_;
    std::unique_ptr<ApplicationObject> object_;
    guint application_id_ = 0;
    guint introspect_id_ = 0;
    // Written by the destructor and read by the serving thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

std::pair<ActivationSender, ActivationReceiver> activation_channel() {
    return make_channel<ActivationRequest>();
}

// Requires an a{sv} dictionary and tries the keys in order; missing or non-string values are
// skipped, and so are values that trim to empty. For example {"activation-token": " ",
// "desktop-startup-id": "abc"} gives "abc".
std::optional<std::string> token_from_platform_data(GVariant* platform_data) {
    if (!platform_data || !g_variant_is_of_type(platform_data, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
    for (const char* key : TOKEN_KEYS) {
        g_autoptr(GVariant) value = g_variant_lookup_value(platform_data, key, G_VARIANT_TYPE_STRING);
        if (!value) continue;
        std::string token = trim(g_variant_get_string(value, nullptr));
        if (!token.empty()) return token;
    }
    return std::nullopt;
}

// Rejects tokens over MAX_ACTIVATION_TOKEN_BYTES and any byte below 0x20 or equal to 0x7f; bytes
// from 0x80 up and an empty token pass.
bool activation_token_usable(std::string_view token) {
    if (token.size() > MAX_ACTIVATION_TOKEN_BYTES) return false;
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

// Runs on its own thread with its own copy of the sender, so waiting here never holds up the
// handler thread.
void activation_hand_off_thread(ActivationSender sender, ActivationRequest request) {
    std::this_thread::sleep_for(HAND_OFF_DELAY);
    sender.send(std::move(request));
}

// std::thread copies sender and request, so the detached thread owns both after this returns.
void hand_off_activation(const ActivationSender& sender, std::string action, std::optional<std::string> token) {
    ActivationRequest request{std::move(action), std::move(token)};
    try {
        std::thread(activation_hand_off_thread, sender, request).detach();
    } catch (const std::system_error&) {
        // No thread to spare: deliver at once. The reply is already queued and
        // the connection is flushed before it closes, so it still leaves.
        sender.send(std::move(request));
    }
}

// Activate and Open both ask for "status"; Open ignores its URIs.
void ApplicationObject::activate(GVariant* platform_data) {
    hand_off_activation(sender_, "status", token_from_platform_data(platform_data));
}

void ApplicationObject::open(GVariant*, GVariant* platform_data) {
    hand_off_activation(sender_, "status", token_from_platform_data(platform_data));
}

// The action name is normalized; the parameter is ignored.
void ApplicationObject::activate_action(std::string_view action_name, GVariant*, GVariant* platform_data) {
    hand_off_activation(sender_, normalize_action(action_name), token_from_platform_data(platform_data));
}

// The signature must be exactly (asa{sv}); both children are new references that the caller must
// release.
std::optional<OpenArgs> read_open_args(GVariant* body) {
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(asa{sv})"))) return std::nullopt;
    return OpenArgs{g_variant_get_child_value(body, 0), g_variant_get_child_value(body, 1)};
}

// The signature must be exactly (sava{sv}); parameter and platform_data are new references that
// the caller releases.
std::optional<ActivateActionArgs> read_activate_action_args(GVariant* body) {
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sava{sv})"))) return std::nullopt;
    g_autoptr(GVariant) name = g_variant_get_child_value(body, 0);
    return ActivateActionArgs{g_variant_get_string(name, nullptr), g_variant_get_child_value(body, 1),
                              g_variant_get_child_value(body, 2)};
}

// Only these three member names are served; anything else yields no method.
std::optional<ApplicationMethod> application_method(std::string_view member) {
    if (member == "Activate") return ApplicationMethod::Activate;
    if (member == "ActivateAction") return ApplicationMethod::ActivateAction;
    if (member == "Open") return ApplicationMethod::Open;
    return std::nullopt;
}

// A null member name is treated as empty, so it reaches the UnknownMethod reply.
void dispatch_application_call(ApplicationObject& object, GDBusMethodInvocation* invocation) {
    const char* member = g_dbus_method_invocation_get_method_name(invocation);
    GVariant* body = g_dbus_method_invocation_get_parameters(invocation);
    const auto method = application_method(member ? member : "");
    if (!method) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "No such method \xe2\x80\x9c%s\xe2\x80\x9d", member);
        return;
    }
    auto invalid = [&] {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "Unexpected arguments for %s", member);
    };
    switch (*method) {
        case ApplicationMethod::Activate: {
            if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) return invalid();
            g_autoptr(GVariant) platform_data = g_variant_get_child_value(body, 0);
            // The success reply goes out before the hand-off, so the caller never waits for the
            // delay.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            object.activate(platform_data);
            return;
        }
        case ApplicationMethod::Open: {
            auto args = read_open_args(body);
            if (!args) return invalid();
            // The g_autoptr holders release the child references at the end of the case, after the
            // object has used them.
            g_autoptr(GVariant) uris = args->uris;
            g_autoptr(GVariant) platform_data = args->platform_data;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            object.open(uris, platform_data);
            return;
        }
        case ApplicationMethod::ActivateAction: {
            auto args = read_activate_action_args(body);
            if (!args) return invalid();
            g_autoptr(GVariant) parameter = args->parameter;
            g_autoptr(GVariant) platform_data = args->platform_data;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            object.activate_action(args->action_name, parameter, platform_data);
            return;
        }
    }
}

// Methods sit two spaces deeper than level and arguments four; with level 2 that gives 2, 4 and 6
// spaces, matching the indentation of kStandardInterfaces.
void introspect_application(std::string& out, int level) {
    const int method_level = level + 2;
    const int arg_level = level + 4;
    write_line(out, level, ("<interface name=\"" + std::string(kApplicationInterface) + "\">").c_str());
    write_line(out, method_level, "<method name=\"Activate\">");
    write_arg(out, arg_level, "platform_data", "a{sv}");
    write_line(out, method_level, "</method>");
    write_line(out, method_level, "<method name=\"Open\">");
    write_arg(out, arg_level, "_uris", "as");
    write_arg(out, arg_level, "platform_data", "a{sv}");
    write_line(out, method_level, "</method>");
    write_line(out, method_level, "<method name=\"ActivateAction\">");
    write_arg(out, arg_level, "action_name", "s");
    write_arg(out, arg_level, "_parameter", "av");
    write_arg(out, arg_level, "platform_data", "a{sv}");
    write_line(out, method_level, "</method>");
    write_line(out, level, "</interface>");
}

// node_info parses this same string, so the argument checks GDBus applies always match what
// Introspect returns.
std::string application_introspection_document() {
    std::string out =
        "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
        "<node>\n";
    out += kStandardInterfaces;
    introspect_application(out, 2);
    out += "</node>\n";
    return out;
}

// Returns the "status" fallback with no token if the bus cannot be opened, the server cannot
// start, or the wait ends with no request; returns nullopt if the name was not granted as primary
// owner.
std::optional<ActivationRequest> run_activation_server(std::chrono::steady_clock::duration wait) {
    const ActivationRequest fallback{"status", std::nullopt};
    ScopedConnection connection(open_session_bus().release());
    if (!connection) return fallback;

    auto [sender, receiver] = activation_channel();
    auto server = std::make_unique<ObjectServer>(connection.get(), std::move(sender));
    // The server goes first, so its handlers are unregistered and its thread is stopped before the
    // receiver and the connection it uses are released.
    if (!server->start()) {
        server.reset();
        receiver.close();
        connection.reset();
        return fallback;
    }

    VariantRef reply = call_method(connection.get(), kBusDaemon, "RequestName",
                                   g_variant_new("(su)", kApplicationId, kRequestNameFlags), G_VARIANT_TYPE("(u)"));
    // A failed call leaves answer at 0, and that result is handled like any other answer that is
    // not primary ownership.
    guint32 answer = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &answer);
    if (answer != kRequestNamePrimaryOwner) {
        receiver.close();
        connection.reset();
        return std::nullopt;
    }

    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Only the first request before the deadline is taken; later ones are dropped along with the
    // channel.
    auto received = receiver.receive_until(deadline);
    // Closing the connection also gives up the name and the object.
    connection.reset();
    // The server is torn down only after the connection is closed, so no new call can arrive while
    // its thread stops.
    server.reset();
    receiver.close();
    // A timeout or a closed channel both give the "status" fallback.
    if (received.status == RecvStatus::Item) return std::move(*received.item);
    return fallback;
}

}  // namespace memwarden
