#pragma once
// The first notification road: one "AddNotification" call to GTK's
// notification server. A click is answered later through bus activation of
// the application id, never by this process.
#include <gio/gio.h>

#include <chrono>
#include <string>

#include "bus/session_bus.hpp"

namespace memwarden {

// The (ssa{sv}) body of "AddNotification" (a floating reference): the
// application id, "spd-corruption" and the six-key notification dictionary.
// Texts that are not valid UTF-8 go out with U+FFFD in place of the bad bytes.
GVariant* gtk_notification_parameters(const std::string& title, const std::string& body);

// Sends the notification over a connection of its own and waits up to `wait`
// for the answer. True only when the server answered with a method return in
// time.
bool send_gtk_notification(const std::string& title, const std::string& body,
                           std::chrono::milliseconds wait = REPLY_WAIT);

}  // namespace memwarden
