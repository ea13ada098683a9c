/*
 * Opens private session-bus connections at an address read from the environment and makes blocking
 * method calls on them. Each session_* helper opens a connection, holds it in a ScopedConnection
 * so CloseAndUnref flushes and closes it on return, and calls through call_method. A missing
 * address or a failed connect gives a null connection, which call_method treats as an unsent call,
 * so the parameters are consumed either way.
 */
#include "bus/session_bus.hpp"

#include <algorithm>
#include <climits>

#include "util/text.hpp"

namespace memwarden {

// Adopting into g_autoptr drops the reference on every path, a closed connection included;
// flushing before closing lets queued messages leave.
void CloseAndUnref::operator()(GDBusConnection* connection) const {
    g_autoptr(GDBusConnection) owned = connection;
    if (owned && !g_dbus_connection_is_closed(owned)) {
        g_dbus_connection_flush_sync(owned, nullptr, nullptr);
        g_dbus_connection_close_sync(owned, nullptr, nullptr);
    }
}

std::optional<std::string> session_bus_address() {
    // An address that is set but empty is returned as it is and fails to connect; it does not fall
    // back to XDG_RUNTIME_DIR.
    if (auto address = env_var("DBUS_SESSION_BUS_ADDRESS")) return address;
    auto runtime = env_var("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return std::nullopt;
    const std::string socket = path_join(*runtime, "bus");
    // Escaping keeps reserved characters in the runtime path from breaking the address syntax;
    // "/run/user/1000" gives "unix:path=/run/user/1000/bus".
    g_autofree gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    return std::string("unix:path=") + escaped;
}

ObjectRef<GDBusConnection> open_session_bus() {
    return open_session_bus(session_bus_address());
}

ObjectRef<GDBusConnection> open_session_bus(const std::optional<std::string>& address) {
    if (!address) return {};
    // MESSAGE_BUS_CONNECTION makes the connect also send "Hello". The error is dropped, and a
    // failed connect adopts null, giving an empty reference.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_autoptr(GError) error = nullptr;
    return ObjectRef<GDBusConnection>::adopt(
        g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, &error));
}

// For example, -5 ms becomes 0 and 3,000,000,000 ms becomes INT_MAX - 1, so neither GDBus sentinel
// is ever passed.
int reply_timeout_msec(std::chrono::milliseconds wait) {
    // GDBus reads -1 as its own default and G_MAXINT as no limit at all.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INT_MAX - 1));
}

VariantRef call_method(GDBusConnection* connection, const BusTarget& target, const char* member, GVariant* parameters,
                       const GVariantType* reply_type, std::chrono::milliseconds wait) {
    // The floating parameters are sunk and dropped here, so callers see them consumed whether or
    // not the call went out.
    if (!connection) {
        // Consumed as if it had been sent.
        g_autoptr(GVariant) unsent = parameters ? g_variant_ref_sink(parameters) : nullptr;
        return {};
    }
    g_autoptr(GError) error = nullptr;
    // A body that is not of reply_type also yields null; when reply_type is null, any body is
    // accepted.
    return VariantRef::adopt(g_dbus_connection_call_sync(
        connection, target.destination, target.object_path, target.interface, member, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NONE, reply_timeout_msec(wait), nullptr, &error));
}

std::optional<bool> name_has_owner(GDBusConnection* connection, const char* name) {
    VariantRef reply =
        call_method(connection, kBusDaemon, "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"));
    if (!reply) return std::nullopt;
    gboolean owned = FALSE;
    // call_method already checked that the reply is "(b)", so this format always matches.
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

bool session_name_has_owner(const char* name) {
    return session_name_has_owner(name, session_bus_address());
}

bool session_name_has_owner(const char* name, const std::optional<std::string>& address) {
    // release moves the reference out of ObjectRef, so the connection is closed, not only
    // unreferenced, when the scope ends.
    ScopedConnection connection(open_session_bus(address).release());
    if (!connection) return false;
    return name_has_owner(connection.get(), name).value_or(false);
}

bool session_call(const BusTarget& target, const char* member, GVariant* parameters, std::chrono::milliseconds wait) {
    return session_call(target, member, parameters, wait, session_bus_address());
}

bool session_call(const BusTarget& target, const char* member, GVariant* parameters, std::chrono::milliseconds wait,
                  const std::optional<std::string>& address) {
    ScopedConnection connection(open_session_bus(address).release());
    // Only whether a method return arrived matters; its body is dropped with the VariantRef.
    return static_cast<bool>(call_method(connection.get(), target, member, parameters, nullptr, wait));
}

}  // namespace memwarden
