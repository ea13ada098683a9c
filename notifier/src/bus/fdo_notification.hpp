#pragma once
// The second notification road: a freedesktop notification, and the wait in
// this same process for the server's signals about it.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "bus/activation.hpp"
#include "bus/channel.hpp"
#include "bus/fdo_wait.hpp"
#include "bus/session_bus.hpp"

namespace memwarden {

// The susssasa{sv}i body of "Notify" (a floating reference). Texts that are
// not valid UTF-8 go out with U+FFFD in place of the bad bytes.
GVariant* notify_parameters(const std::string& title, const std::string& body);

// The connection of the "Notify" call, bound to the notification server.
// Every call of this road goes over it; building it sends nothing.
struct NotificationProxy {
    GDBusConnection* connection;
    BusTarget target = kFdoNotifications;
};

// "CloseNotification" with the id; waits for the answer and drops it.
void close_notification(const NotificationProxy& proxy, std::uint32_t id);

using SignalSender = Sender<SignalItem>;
using SignalReceiver = Receiver<SignalItem>;

std::pair<SignalSender, SignalReceiver> signal_channel();

// The forwarder thread's body. `context` must be the context that was
// thread-default when `connection` was built, so that the connection's
// "closed" reaches this thread. Subscribes to the notification interface
// (the bus sees the match rule
// "type='signal',interface='org.freedesktop.Notifications'"), forwards each
// signal, and ends when the connection closes or the receiver is gone; ending
// drops the sender, which closes the channel.
void notification_signal_forwarder(ObjectRef<GDBusConnection> connection, ObjectRef<GMainContext> context,
                                   SignalSender sender);

// Sends the notification and waits up to `reply_wait` for the server's
// answer (none in time counts as a refusal), then without a time limit for
// its signals.
// Returns the window to open when the user invoked an action (the action key
// normalised, the last activation token of the notification or the empty
// text): the notification has then been closed. Returns nothing when the
// notification could not be sent, was closed without an action (after the
// grace), or the bus went away.
std::optional<ActivationRequest> send_freedesktop_notification(const std::string& title, const std::string& body,
                                                               std::chrono::milliseconds reply_wait = REPLY_WAIT);

}  // namespace memwarden
