/*
 * Tries the GTK notification first when its server has an owner; a failed or unanswered GTK call
 * falls through to the freedesktop notification, whose result decides whether a window opens.
 */
#include "bus/notification_mode.hpp"

#include "bus/fdo_notification.hpp"
#include "bus/gtk_notification.hpp"

namespace memwarden {

std::optional<ActivationRequest> run_notification_mode(const std::string& title, const std::string& body,
                                                       bool gtk_server_present, std::chrono::milliseconds reply_wait) {
    if (gtk_server_present && send_gtk_notification(title, body, reply_wait)) return std::nullopt;
    return send_freedesktop_notification(title, body, reply_wait);
}

}  // namespace memwarden
