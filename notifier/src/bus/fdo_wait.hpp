#pragma once
// The wait for the freedesktop notification server's answer: what a received
// signal says, and the state machine that decides between waiting on,
// acting on an invoked action, and ending. Pure: the loop is driven through a
// source of items and a clock that tests replace.
#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "bus/channel.hpp"
#include "glib_ref.hpp"
#include "util/result.hpp"

namespace memwarden {

inline constexpr std::chrono::hours NOTIFICATION_WAIT_SLICE{24};
inline constexpr std::chrono::milliseconds CLOSE_GRACE{400};

using WaitClock = std::chrono::steady_clock;

// A received signal, as much of it as the wait looks at. `body` is the empty
// tuple or null when the message had none.
struct SignalMessage {
    std::optional<std::string> sender;
    std::optional<std::string> path;
    std::optional<std::string> interface;
    std::optional<std::string> member;
    VariantRef body;
};

// An error of the bus connection, delivered in place of a message.
struct SignalError {
    std::string message;
};

using SignalItem = std::variant<SignalMessage, SignalError>;

// Bodies (us) and (uu); any other signature is an error.
Result<std::pair<std::uint32_t, std::string>> read_id_text_body(const SignalMessage& message);
Result<std::pair<std::uint32_t, std::uint32_t>> read_id_reason_body(const SignalMessage& message);

// The wait state of one notification: its id, the unique bus name of the
// server that answered "Notify" (signals from any other sender never count),
// the latest activation token and the close grace.
class NotificationWait {
public:
    enum class Phase { Waiting, Grace, Acting, Ended };

    NotificationWait(std::uint32_t id, std::string server) : id_(id), server_(std::move(server)) {}

    // How long the next receive may block; nothing (and the wait ends) once
    // a running grace has reached its deadline.
    std::optional<WaitClock::duration> next_wait(WaitClock::time_point now);
    // The receive timed out: the wait goes on unless a grace was running.
    void on_timeout();
    // Every sender of the channel is gone: the subscription has ended.
    void on_closed();
    void on_item(const SignalItem& item, WaitClock::time_point now);

    Phase phase() const { return phase_; }
    bool finished() const { return phase_ == Phase::Acting || phase_ == Phase::Ended; }
    // Set once the phase is Acting: the server's action key, as it came.
    const std::string& action_key() const { return action_key_; }
    const std::string& token() const { return token_; }
    std::optional<WaitClock::time_point> grace_deadline() const { return grace_deadline_; }

private:
    bool counts(const SignalMessage& message) const;

    std::uint32_t id_;
    std::string server_;
    Phase phase_ = Phase::Waiting;
    std::string token_;
    std::string action_key_;
    std::optional<WaitClock::time_point> grace_deadline_;
};

// Where the loop takes its items from.
class SignalSource {
public:
    virtual ~SignalSource() = default;
    virtual Received<SignalItem> receive_for(WaitClock::duration wait) = 0;
};

// The real source: the receiving end of `signal_channel`.
class ChannelSignalSource : public SignalSource {
public:
    explicit ChannelSignalSource(Receiver<SignalItem>& receiver) : receiver_(receiver) {}
    Received<SignalItem> receive_for(WaitClock::duration wait) override { return receiver_.receive_for(wait); }

private:
    Receiver<SignalItem>& receiver_;
};

// Runs passes until the wait acts or ends; `now` reads the monotonic clock.
void run_wait_loop(NotificationWait& wait, SignalSource& source, const std::function<WaitClock::time_point()>& now);

}  // namespace memwarden
