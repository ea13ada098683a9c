// memwarden-notify: the first argument picks one mode (notification,
// activation service, or the report window) and the process ends with it.
// Nothing is ever written to standard output.
#include <malloc.h>

#include <cstdio>
#include <utility>
#include <variant>

#include "bus/activation.hpp"
#include "package/package.hpp"
#include "window/app.hpp"
#include "cli.hpp"
#include "bus/notification_mode.hpp"
#include "system/ending_signals.hpp"
#include "system/session_env.hpp"

namespace memwarden {
namespace {

int run_window_mode(const WindowArgs& args) {
    if (!args.package_path) {
        run_gui(args.action, std::nullopt, std::nullopt);
        return kExitOk;
    }
    auto package = open_package(*args.package_path);
    if (!package) {
        // Stopped by an ending signal, its folder already gone: end by it,
        // not with an error line.
        if (const int number = ending_signal()) end_by_signal(number);
        std::fputs(error_line(package.error()).c_str(), stderr);
        return kExitPackage;
    }
    run_gui(args.action, std::nullopt, std::move(package).value());
    return kExitOk;
}

// glibc's default. Freeing one large block (a long capture file's text, a
// timeline of a great many lines) makes glibc raise the free space its heaps
// keep to twice that block's size; a thread's heap, which trimming never
// shrinks from its end, then keeps what each load left there, and the next
// view's load comes on top of it. Set once, it no longer moves.
constexpr int kTrimThreshold = 128 * 1024;

int run(int argc, char** argv) {
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    // First of all, so that a signal at any later moment, unpacking
    // included, leaves no work folder behind.
    start_ending_signal_watch();
    // The session's environment must be in place before anything reads it.
    import_session_env();
    const CommandLine command = parse_command_line(program_arguments(argc, argv));

    if (const auto* exit = std::get_if<CommandLineExit>(&command)) {
        std::fputs(exit->message.c_str(), stderr);
        return exit->status;
    }
    if (const auto* notify = std::get_if<NotifyCommand>(&command)) {
        if (auto request = run_notification_mode(notify->title, notify->body, gtk_notifications_available()))
            run_gui(request->action, request->token, std::nullopt);
        return kExitOk;
    }
    if (std::holds_alternative<ActivatedCommand>(command)) {
        if (auto request = run_activation_server()) run_gui(request->action, request->token, std::nullopt);
        return kExitOk;
    }
    return run_window_mode(std::get<WindowArgs>(command));
}

}  // namespace
}  // namespace memwarden

int main(int argc, char** argv) {
    return memwarden::run(argc, argv);
}
