#pragma once
// `--notify TITLE BODY`: the GTK notification when GTK's server is there and
// takes it, else the freedesktop notification with its wait.
#include <chrono>
#include <optional>
#include <string>

#include "bus/activation.hpp"
#include "bus/session_bus.hpp"

namespace memwarden {

// `gtk_server_present`: whether "org.gtk.Notifications" has an owner. Each
// server gets `reply_wait` to answer its call; GTK's silence counts as a
// refusal and the freedesktop road is taken. Returns
// the window to open when the freedesktop notification's action was invoked;
// nothing otherwise (the GTK notification was raised, or nothing more to do).
std::optional<ActivationRequest> run_notification_mode(const std::string& title, const std::string& body,
                                                       bool gtk_server_present,
                                                       std::chrono::milliseconds reply_wait = REPLY_WAIT);

}  // namespace memwarden
