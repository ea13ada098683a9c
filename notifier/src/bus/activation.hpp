#pragma once
// The D-Bus activation service: the org.freedesktop.Application object that a
// notification server activates, its hand-off to the main thread, and the
// `--activated` mode that serves one request.
#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bus/channel.hpp"
#include "bus/identifiers.hpp"

namespace memwarden {

// Replace an existing owner, do not queue; replacement of us is not allowed.
inline constexpr guint32 kRequestNameFlags = G_BUS_NAME_OWNER_FLAGS_REPLACE | G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE;
// The "RequestName" answer when the name is ours.
inline constexpr guint32 kRequestNamePrimaryOwner = 1;
inline constexpr std::chrono::seconds ACTIVATION_WAIT{25};
inline constexpr std::chrono::milliseconds HAND_OFF_DELAY{50};

// What an activation asks for: one of the four view words, and the trimmed
// activation token of the call's platform data when it carried one.
struct ActivationRequest {
    std::string action;
    std::optional<std::string> token;

    bool operator==(const ActivationRequest&) const = default;
};

using ActivationSender = Sender<ActivationRequest>;
using ActivationReceiver = Receiver<ActivationRequest>;

std::pair<ActivationSender, ActivationReceiver> activation_channel();

// "activation-token", then "desktop-startup-id": the first that holds a
// string (D-Bus type s) that is not empty after trimming white space.
std::optional<std::string> token_from_platform_data(GVariant* platform_data);

// Real tokens are well under 100 bytes. One far longer would be exported
// into the environment of every helper the window starts later, and past a
// few hundred KiB that environment no longer fits an exec.
inline constexpr std::size_t MAX_ACTIVATION_TOKEN_BYTES = 4096;

// Whether a received token (already trimmed) may be used: at most
// MAX_ACTIVATION_TOKEN_BYTES bytes and no control character (C0 or DEL).
// A token that fails counts as no token at all.
bool activation_token_usable(std::string_view token);

// Starts a detached thread that delivers the request after HAND_OFF_DELAY and
// returns at once.
void hand_off_activation(const ActivationSender& sender, std::string action, std::optional<std::string> token);

// The hand-off thread's body: sleep HAND_OFF_DELAY on the monotonic clock,
// then send; a receiver that is gone drops the request without notice.
void activation_hand_off_thread(ActivationSender sender, ActivationRequest request);

// The served object. Its only state is the sending end of the channel.
class ApplicationObject {
public:
    explicit ApplicationObject(ActivationSender sender) : sender_(std::move(sender)) {}

    void activate(GVariant* platform_data);
    void open(GVariant* uris, GVariant* platform_data);
    void activate_action(std::string_view action_name, GVariant* parameter, GVariant* platform_data);

private:
    ActivationSender sender_;
};

// The argument tuples of "Open" (asa{sv}) and "ActivateAction" (sava{sv}).
// Null / nothing when the body has another shape. The returned values are
// new references held by the caller.
struct OpenArgs {
    GVariant* uris;
    GVariant* platform_data;
};
struct ActivateActionArgs {
    std::string action_name;
    GVariant* parameter;
    GVariant* platform_data;
};
std::optional<OpenArgs> read_open_args(GVariant* body);
std::optional<ActivateActionArgs> read_activate_action_args(GVariant* body);

enum class ApplicationMethod { Activate, Open, ActivateAction };

// The method a member name names on the interface, compared exactly.
std::optional<ApplicationMethod> application_method(std::string_view member);

// Routes one call on the interface: an unknown member gets the no-such-method
// error and a body of the wrong shape the invalid-arguments error; otherwise
// the empty reply is queued first and the handler runs.
void dispatch_application_call(ApplicationObject& object, GDBusMethodInvocation* invocation);

// The interface's introspection lines, the interface element indented by
// `level` spaces.
void introspect_application(std::string& out, int level);

// The whole document our org.freedesktop.DBus.Introspectable returns for the
// object: the three standard interfaces and the application interface.
std::string application_introspection_document();

// `--activated`: serve the object, take the bus name, and wait up to `wait`
// for the first request. Returns the window to open: the request, or
// ("status", no token) when the connection or the registration failed or
// nothing came in time. Returns nothing when the name could not be taken
// (another process owns it, or the call failed): the process then ends
// quietly with status 0. The connection is closed before this returns.
std::optional<ActivationRequest> run_activation_server(std::chrono::steady_clock::duration wait = ACTIVATION_WAIT);

}  // namespace memwarden
