/*
 * Sends a freedesktop notification over a session connection of its own and waits in the calling
 * thread for the server's signals about it. The connection is built under a fresh main context.
 * "Notify" is sent synchronously, and its reply gives the notification id and the server's unique
 * name. A detached forwarder thread then iterates that context and pushes each signal of the
 * notification interface into a channel, which the caller drains through run_wait_loop. The
 * forwarder's ForwarderState is touched only by that thread and the callbacks its loop dispatches,
 * so it carries no lock.
 */
#include "bus/fdo_notification.hpp"

#include <system_error>
#include <thread>

#include "system/config.hpp"
#include "util/text.hpp"

namespace memwarden {

namespace {

// Pairs of action key and label; the keys come back in "ActionInvoked".
constexpr const char* NOTIFY_ACTIONS[] = {"default", "Status", "analyze", "Analyze", "report", "Report", nullptr};

struct ForwarderState {
    SignalSender sender;
    bool done = false;
};

std::optional<std::string> text_of(const gchar* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

void on_signal(GDBusConnection*, const gchar* sender_name, const gchar* object_path, const gchar* interface_name,
               const gchar* signal_name, GVariant* parameters, gpointer user_data) {
    auto* state = static_cast<ForwarderState*>(user_data);
    // Once `done` is set, signals still dispatched before the loop notices are dropped rather than
    // sent.
    if (state->done) return;
    SignalMessage message{text_of(sender_name), text_of(object_path), text_of(interface_name), text_of(signal_name),
                          VariantRef::retain(parameters)};
    // A failed send means the receiver was closed; setting `done` lets the loop below stop after
    // this dispatch.
    if (!state->sender.send(std::move(message))) state->done = true;
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer user_data) {
    static_cast<ForwarderState*>(user_data)->done = true;
}

}  // namespace

GVariant* notify_parameters(const std::string& title, const std::string& body) {
    const std::string summary = utf8_lossy(title);
    const std::string text = utf8_lossy(body);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    // Urgency byte 2 is the specification's critical level, and "resident" asks the server to keep
    // the notification after an action is invoked.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kApplicationId));
    g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
    // A replaces_id of 0 asks for a new notification, and an expire timeout of 0 asks that it
    // never expire; the actions are the null-terminated key and label list.
    return g_variant_new("(susss^as@a{sv}i)", "Zaviz IRAD", 0u, "dialog-warning", summary.c_str(), text.c_str(),
                         NOTIFY_ACTIONS, g_variant_builder_end(&hints), 0);
}

void close_notification(const NotificationProxy& proxy, std::uint32_t id) {
    call_method(proxy.connection, proxy.target, "CloseNotification", g_variant_new("(u)", id));
}

std::pair<SignalSender, SignalReceiver> signal_channel() {
    return make_channel<SignalItem>();
}

void notification_signal_forwarder(ObjectRef<GDBusConnection> connection, ObjectRef<GMainContext> context,
                                   SignalSender sender) {
    GMainContext* loop = context.get();
    // With the context pushed, the subscription below delivers its callbacks in this context,
    // which only this thread iterates.
    g_main_context_push_thread_default(loop);
    {
        ForwarderState state{std::move(sender)};
        const guint subscription =
            g_dbus_connection_signal_subscribe(connection.get(), nullptr, kFdoNotifications.interface, nullptr, nullptr,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &state, nullptr);
        const gulong closed_handler = g_signal_connect(connection.get(), "closed", G_CALLBACK(on_closed), &state);
        // A connection that closed before the handler was connected would never emit "closed", and
        // the loop would block for good.
        if (g_dbus_connection_is_closed(connection.get())) state.done = true;
        while (!state.done) g_main_context_iteration(loop, TRUE);
        // The handler and the subscription both point at `state`, so both must go before the block
        // ends and `state` is destroyed.
        g_signal_handler_disconnect(connection.get(), closed_handler);
        g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
    }
    g_main_context_pop_thread_default(loop);
}

std::optional<ActivationRequest> send_freedesktop_notification(const std::string& title, const std::string& body,
                                                               std::chrono::milliseconds reply_wait) {
    // The connection is built with the forwarder's context thread-default, so
    // its "closed" is delivered where the forwarder listens: a lost bus then
    // ends the wait instead of leaving it blocked for good.
    auto context = ObjectRef<GMainContext>::adopt(g_main_context_new());
    // Only the connection's creation runs under the new context; the push is undone at once so
    // this thread's default is left as it was.
    g_main_context_push_thread_default(context.get());
    ObjectRef<GDBusConnection> connection = open_session_bus();
    g_main_context_pop_thread_default(context.get());
    if (!connection) return std::nullopt;
    const NotificationProxy proxy{connection.get()};

    g_autoptr(GDBusMessage) call = g_dbus_message_new_method_call(proxy.target.destination, proxy.target.object_path,
                                                                  proxy.target.interface, "Notify");
    g_dbus_message_set_body(call, notify_parameters(title, body));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusMessage) reply =
        g_dbus_connection_send_message_with_reply_sync(connection.get(), call, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                       reply_timeout_msec(reply_wait), nullptr, nullptr, &error);
    // An error reply, a timeout or a failed send all count as a refusal.
    if (!reply || g_dbus_message_get_message_type(reply) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
    GVariant* reply_body = g_dbus_message_get_body(reply);
    if (!reply_body || !g_variant_is_of_type(reply_body, G_VARIANT_TYPE("(u)"))) return std::nullopt;
    guint32 id = 0;
    g_variant_get(reply_body, "(u)", &id);
    // The reply's sender is the server's unique name; NotificationWait drops every signal from any
    // other sender.
    const char* server = g_dbus_message_get_sender(reply);
    NotificationWait wait(id, server ? server : "");

    auto [sender, receiver] = signal_channel();
    try {
        // The forwarder takes the only sender, so the channel reports closed only when the
        // forwarder ends.
        std::thread(notification_signal_forwarder, connection, std::move(context), std::move(sender)).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }

    ChannelSignalSource source(receiver);
    run_wait_loop(wait, source, [] { return WaitClock::now(); });
    if (wait.phase() != NotificationWait::Phase::Acting) return std::nullopt;

    close_notification(proxy, id);
    // With the receiver closed, the forwarder's next send fails, which ends its loop.
    receiver.close();
    return ActivationRequest{normalize_action(wait.action_key()), wait.token()};
}

}  // namespace memwarden
