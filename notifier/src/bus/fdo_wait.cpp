/*
 * Reads the notification server's signals and drives NotificationWait from them. run_wait_loop
 * asks next_wait how long to block, takes one item from the source and passes it to on_timeout,
 * on_closed or on_item, stopping once the phase is Acting or Ended. While Waiting it blocks in
 * day-long slices. A NotificationClosed for our id opens a CLOSE_GRACE window in which an
 * ActionInvoked can still make the wait act, and the window's deadline ends it.
 */
#include "bus/fdo_wait.hpp"

#include "bus/identifiers.hpp"

namespace memwarden {

namespace {

// A signal with no body is checked as the empty tuple, so the error reads "()". The tuple is sunk
// once and kept for the life of the process.
GVariant* body_or_unit(const SignalMessage& message) {
    static GVariant* const unit = g_variant_ref_sink(g_variant_new_tuple(nullptr, 0));
    return message.body ? message.body.get() : unit;
}

Error wrong_signature(GVariant* body, const char* wanted) {
    return Error{std::string("signal body is ") + g_variant_get_type_string(body) + ", not " + wanted};
}

}  // namespace

Result<std::pair<std::uint32_t, std::string>> read_id_text_body(const SignalMessage& message) {
    GVariant* body = body_or_unit(message);
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) return wrong_signature(body, "(us)");
    guint32 id = 0;
    const gchar* text = nullptr;
    // "&s" borrows the text from the body; it is copied into the returned string.
    g_variant_get(body, "(u&s)", &id, &text);
    return std::pair<std::uint32_t, std::string>{id, text};
}

Result<std::pair<std::uint32_t, std::uint32_t>> read_id_reason_body(const SignalMessage& message) {
    GVariant* body = body_or_unit(message);
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) return wrong_signature(body, "(uu)");
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(body, "(uu)", &id, &reason);
    return std::pair<std::uint32_t, std::uint32_t>{id, reason};
}

std::optional<WaitClock::duration> NotificationWait::next_wait(WaitClock::time_point now) {
    if (finished()) return std::nullopt;
    // Without a grace, a timeout in Waiting only starts another slice.
    if (!grace_deadline_) return NOTIFICATION_WAIT_SLICE;
    if (now >= *grace_deadline_) {
        phase_ = Phase::Ended;
        return std::nullopt;
    }
    // For example, a close at t sets the deadline to t+400ms; at t+150ms the next receive may
    // block 250ms.
    return *grace_deadline_ - now;
}

void NotificationWait::on_timeout() {
    if (grace_deadline_ && !finished()) phase_ = Phase::Ended;
}

void NotificationWait::on_closed() {
    if (!finished()) phase_ = Phase::Ended;
}

bool NotificationWait::counts(const SignalMessage& message) const {
    // Only the server that answered "Notify" speaks for the notification: a
    // forged signal from another connection of the session is dropped.
    return message.sender.value_or("") == server_ && message.interface.value_or("") == kFdoNotifications.interface;
}

void NotificationWait::on_item(const SignalItem& item, WaitClock::time_point now) {
    if (finished()) return;
    const auto* message = std::get_if<SignalMessage>(&item);
    // SignalError items, messages without a member, and foreign senders are all ignored.
    if (!message || !message->member || !counts(*message)) return;
    const std::string& member = *message->member;
    if (member == "ActivationToken") {
        auto body = read_id_text_body(*message);
        // A later token for our id replaces an earlier one; bodies of the wrong shape or for
        // another id are skipped.
        if (body && body.value().first == id_) token_ = std::move(body).value().second;
    } else if (member == "NotificationClosed") {
        auto body = read_id_reason_body(*message);
        if (body && body.value().first == id_) {
            // A second close restarts the grace from its own arrival.
            grace_deadline_ = now + CLOSE_GRACE;
            phase_ = Phase::Grace;
        }
    } else if (member == "ActionInvoked") {
        auto body = read_id_text_body(*message);
        if (body && body.value().first == id_) {
            action_key_ = std::move(body).value().second;
            phase_ = Phase::Acting;
        }
    }
}

void run_wait_loop(NotificationWait& wait, SignalSource& source, const std::function<WaitClock::time_point()>& now) {
    while (!wait.finished()) {
        const auto limit = wait.next_wait(now());
        if (!limit) break;
        auto received = source.receive_for(*limit);
        switch (received.status) {
            case RecvStatus::Timeout:
                wait.on_timeout();
                break;
            case RecvStatus::Closed:
                wait.on_closed();
                break;
            case RecvStatus::Item:
                // The clock is read after the receive, so a grace runs from when the close
                // arrived.
                wait.on_item(*received.item, now());
                break;
        }
    }
}

}  // namespace memwarden
