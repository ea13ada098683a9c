/*
 * Fills in the display and session variables a GUI toolkit needs from the systemd user manager,
 * then guesses WAYLAND_DISPLAY and DISPLAY from sockets that exist. user_manager_env runs
 * systemctl and parse_env_lines turns its output into a map. import_session_env copies only
 * variables that are unset or empty, then tries the runtime folder's Wayland socket and X11
 * display 0. It changes the process environment through setenv.
 */
#include "system/session_env.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "util/process.hpp"
#include "util/text.hpp"
#include "util/words.hpp"

namespace memwarden {
namespace {

// ASCII letters, digits and underscore only; a leading digit is not rejected.
bool is_env_name(std::string_view key) {
    if (key.empty()) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A value that is not valid UTF-8 counts as missing, like everywhere else.
bool absent_or_empty(const char* name) {
    const auto value = env_var(name);
    return !value || value->empty();
}

}  // namespace

// Lines are trimmed, blank and # lines are skipped, and the key is everything before the first
// '=', so "A =1" or "export A=1" is dropped. A value wrapped in matching quotes loses them, with
// no escape handling (A="x y" gives x y). Otherwise only its first word is kept (A=x y gives x). A
// repeated key keeps its last value.
std::map<std::string, std::string> parse_env_lines(std::string_view text) {
    std::map<std::string, std::string> pairs;
    for (const std::string& raw : split_lines(text)) {
        const std::string line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        if (!is_env_name(key)) continue;
        std::string value = trim(std::string_view(line).substr(eq + 1));
        const bool quoted =
            value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'');
        if (quoted)
            value = value.substr(1, value.size() - 2);
        else
            value = first_word(value);  // a lone quote character stays as itself
        pairs[key] = std::move(value);
    }
    return pairs;
}

std::map<std::string, std::string> user_manager_env() {
    const auto run = run_program({"systemctl", "--user", "show-environment"});
    // A failed run, a non-zero exit or no output each give an empty map, which leaves only the
    // socket fallbacks.
    if (!run || !run.value().success() || run.value().out.empty()) return {};
    return parse_env_lines(utf8_lossy(run.value().out));
}

std::optional<std::string> find_wayland_socket(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    // Sorted so the choice does not depend on directory order: wayland-0 is tried before
    // wayland-1. A name stat cannot follow, such as a dangling link, is skipped, and the raw name
    // is used for stat.
    std::sort(names.begin(), names.end());
    for (const std::string& raw : names) {
        const std::string name = utf8_lossy(raw);
        if (!starts_with(name, "wayland-") || ends_with(name, ".lock")) continue;
        struct stat st {};
        if (::stat(path_join(folder, raw).c_str(), &st) == 0) return name;
    }
    return std::nullopt;
}

void import_session_env(const std::map<std::string, std::string>& manager_env, const std::string& x11_socket) {
    // A variable already set to a non-empty value is kept, and an empty value from the manager is
    // never copied.
    for (const char* name : SESSION_VARS) {
        if (!absent_or_empty(name)) continue;
        const auto it = manager_env.find(name);
        if (it != manager_env.end() && !it->second.empty()) ::setenv(name, it->second.c_str(), 1);
    }
    // Checked after the import, so the manager's value wins. An empty but set WAYLAND_DISPLAY
    // counts as set here, unlike in the loop above.
    if (!env_var("WAYLAND_DISPLAY")) {
        if (const auto runtime_dir = env_var("XDG_RUNTIME_DIR")) {
            if (const auto socket = find_wayland_socket(*runtime_dir)) ::setenv("WAYLAND_DISPLAY", socket->c_str(), 1);
        }
    }
    struct stat st {};
    // Only ":0" is ever set, and only when display 0's socket exists.
    if (!env_var("DISPLAY") && ::stat(x11_socket.c_str(), &st) == 0) ::setenv("DISPLAY", ":0", 1);
}

void import_session_env() {
    import_session_env(user_manager_env(), X11_DISPLAY0_SOCKET);
}

}  // namespace memwarden
