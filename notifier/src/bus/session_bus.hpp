#pragma once
// Private session-bus connections and blocking calls on them. Every D-Bus
// operation of the program opens a connection of its own here and closes it
// afterwards; the shared connection that GtkApplication takes is never used,
// so closing ours can never pull the bus away from the window.
#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bus/identifiers.hpp"
#include "glib_ref.hpp"

namespace memwarden {

// Flushes what is queued (so a reply already handed over still leaves), closes
// the connection and drops this reference. Errors are ignored.
struct CloseAndUnref {
    void operator()(GDBusConnection* connection) const;
};
// A connection owned by one operation: closed when it goes out of scope.
using ScopedConnection = std::unique_ptr<GDBusConnection, CloseAndUnref>;

// The session bus address: DBUS_SESSION_BUS_ADDRESS when it is set (also when
// empty, which then fails to connect), else the "bus" socket in
// XDG_RUNTIME_DIR. Never an autolaunched bus: a notification must not start a
// daemon of its own.
std::optional<std::string> session_bus_address();

// A new private connection to the session bus (authenticated, "Hello" done),
// or null on any failure. The handlers of signals that the connection emits
// itself ("closed") run in the thread-default main context of the caller.
ObjectRef<GDBusConnection> open_session_bus();
// The same at `address`, as session_bus_address gave it (nothing: no bus):
// read once where the environment is owned, it lets another thread connect.
ObjectRef<GDBusConnection> open_session_bus(const std::optional<std::string>& address);

// How long a blocking call waits for its answer. A peer that never answers
// (a hung notification server) must not hold the process for good; no answer
// in time counts as an error reply.
inline constexpr std::chrono::milliseconds REPLY_WAIT{std::chrono::seconds(25)};

// One method call with no flags that waits up to `wait` for its answer.
// `parameters` may be floating (it is consumed) or null. Returns the reply
// body (the empty tuple when the reply has none), or null when the call could
// not be sent, the connection broke, no answer came in time, the answer was
// an error, or the body is not of `reply_type` (when that is given).
VariantRef call_method(GDBusConnection* connection, const BusTarget& target, const char* member, GVariant* parameters,
                       const GVariantType* reply_type = nullptr, std::chrono::milliseconds wait = REPLY_WAIT);

// `wait` as the timeout argument of GDBus's blocking calls.
int reply_timeout_msec(std::chrono::milliseconds wait);

// "NameHasOwner" on the bus daemon: the answer, or nothing on any failure.
std::optional<bool> name_has_owner(GDBusConnection* connection, const char* name);

// The same over a connection of its own, opened and closed here: false when
// the bus reports no owner and on every failure. The second form connects to
// `address` (see open_session_bus).
bool session_name_has_owner(const char* name);
bool session_name_has_owner(const char* name, const std::optional<std::string>& address);

// One call over a connection of its own, opened and closed here: true when the
// answer was a method return within `wait`. `parameters` is consumed as with
// call_method. The second form connects to `address` (see open_session_bus).
bool session_call(const BusTarget& target, const char* member, GVariant* parameters,
                  std::chrono::milliseconds wait = REPLY_WAIT);
bool session_call(const BusTarget& target, const char* member, GVariant* parameters, std::chrono::milliseconds wait,
                  const std::optional<std::string>& address);

}  // namespace memwarden
