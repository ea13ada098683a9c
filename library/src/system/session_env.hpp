#pragma once
// Importing the user session's environment: a process started by D-Bus
// activation, a systemd unit or the suite's own tools may lack what GTK needs
// to reach the display. Runs once, first thing in main, before any thread.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace memwarden {

// The variables copied from the systemd user manager, in this order.
inline constexpr std::array<const char*, 15> SESSION_VARS{
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
    "XDG_SESSION_TYPE",
    "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_DESKTOP",
    "XDG_DATA_DIRS",
    "XDG_CONFIG_DIRS",
    "HOME",
    "SHELL",
    "LANG",
    "LANGUAGE",
    "PATH",
    "QT_QPA_PLATFORM",
    "QT_QPA_PLATFORMTHEME",
};

// The socket of X11 display 0.
inline constexpr const char* X11_DISPLAY0_SOCKET = "/tmp/.X11-unix/X0";

// Fills missing or empty session variables from the user manager, then falls
// back to a Wayland socket in XDG_RUNTIME_DIR and to X11 display 0.
void import_session_env();

// The same with the user manager's answer and the X11 socket path given.
void import_session_env(const std::map<std::string, std::string>& manager_env, const std::string& x11_socket);

// "systemctl --user show-environment", parsed; empty when it cannot be had.
std::map<std::string, std::string> user_manager_env();

// The valid KEY=VALUE lines of a text.
std::map<std::string, std::string> parse_env_lines(std::string_view text);

// The first usable "wayland-" entry of a folder (bare name), if any.
std::optional<std::string> find_wayland_socket(const std::string& folder);

}  // namespace memwarden
