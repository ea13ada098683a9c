#pragma once
// `--notify TITLE BODY`: the GTK notification when GTK's server is there and
// takes it, else the freedesktop notification with its wait.
#include <optional>
#include <string>

#include "bus/activation.hpp"

namespace memwarden {

// `gtk_server_present`: whether "org.gtk.Notifications" has an owner. Returns
// the window to open when the freedesktop notification's action was invoked;
// nothing otherwise (the GTK notification was raised, or nothing more to do).
std::optional<ActivationRequest> run_notification_mode(const std::string& title, const std::string& body,
                                                       bool gtk_server_present);

}  // namespace memwarden
