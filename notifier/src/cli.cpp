/*
 * Turns the argument vector into one CommandLine alternative. parse_command_line looks only at
 * args[0] for "--notify" or "--activated". Otherwise it hands the whole vector to
 * parse_window_args and turns that parser's error into a usage exit.
 */
#include "cli.hpp"

#include "system/config.hpp"
#include "util/text.hpp"

namespace memwarden {

Result<WindowArgs> parse_window_args(const std::vector<std::string>& args) {
    WindowArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A later "--from" replaces an earlier one; a trailing "--from" with nothing after it is
        // the only parse error.
        if (arg == "--from") {
            if (i + 1 >= args.size()) return Error{"--from needs a path"};
            out.package_path = args[++i];
        } else if (starts_with(arg, "--from=")) {
            // substr(7) skips "--from=", so "--from=/tmp/x" gives "/tmp/x" and a bare "--from="
            // gives an empty path.
            out.package_path = arg.substr(7);
        } else if (starts_with(arg, "--")) {
            // Any other "--word" names an action, so "--report" passes "report" to
            // normalize_action; the last action given wins.
            out.action = normalize_action(std::string_view(arg).substr(2));
            out.action_given = true;
        } else if (starts_with(arg, "-")) {
            // A single-dash switch means nothing to this program.
        } else {
            out.action = normalize_action(arg);
            out.action_given = true;
        }
    }
    // A package with no action word opens the "report" view instead of the default "status".
    if (out.package_path && !out.action_given) out.action = "report";
    return out;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "--notify") {
        // Fewer than two words after "--notify" is a usage error; words after the body are
        // ignored.
        if (args.size() < 3) return CommandLineExit{kUsageLine, kExitUsage};
        return NotifyCommand{args[1], args[2]};
    }
    if (!args.empty() && args[0] == "--activated") return ActivatedCommand{};
    auto window = parse_window_args(args);
    if (!window) return CommandLineExit{error_line(window.error()), kExitUsage};
    return std::move(window).value();
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    // A null argv entry becomes an empty string.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    return args;
}

std::string error_line(std::string_view text) {
    std::string line = "memwarden-notify: ";
    line += text;
    line += '\n';
    return line;
}

}  // namespace memwarden
