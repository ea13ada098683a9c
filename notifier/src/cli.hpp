#pragma once
// The command line: which mode the first argument picks, and the reading of
// window-mode arguments. Pure: nothing here touches the bus, GTK or stderr;
// main writes the messages and acts on the result.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace memwarden {

inline constexpr const char* kUsageLine = "usage: memwarden-notify --notify TITLE BODY\n";
inline constexpr int kExitOk = 0;
inline constexpr int kExitPackage = 1;
inline constexpr int kExitUsage = 2;

// What window mode was asked for. `action` is always one of the four view
// words.
struct WindowArgs {
    std::string action = "status";
    bool action_given = false;
    std::optional<std::string> package_path;
};

// Window-mode arguments, the first included; the error text is
// "--from needs a path".
Result<WindowArgs> parse_window_args(const std::vector<std::string>& args);

// `--notify TITLE BODY`: raise a notification.
struct NotifyCommand {
    std::string title;
    std::string body;
};

// `--activated`: serve one activation request.
struct ActivatedCommand {};

// A usage error: write `message` to stderr as it is and end with `status`.
struct CommandLineExit {
    std::string message;
    int status = kExitUsage;
};

using CommandLine = std::variant<NotifyCommand, ActivatedCommand, WindowArgs, CommandLineExit>;

// Picks the mode by the first argument alone (exact comparison) and reads the
// arguments of that mode.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The process arguments after the program name, as they came.
std::vector<std::string> program_arguments(int argc, char** argv);

// "memwarden-notify: {text}\n", the one form of every other failure line.
std::string error_line(std::string_view text);

}  // namespace memwarden
