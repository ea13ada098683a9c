#pragma once
// The configuration the suite shares with us (KEY=VALUE files over built-in
// defaults) and the action words that name the four views.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace memwarden {

// Configuration key to value, sorted, keys compared exactly.
using Config = std::map<std::string, std::string>;

// The built-in defaults, in the order they are listed.
inline constexpr std::array<std::pair<const char*, const char*>, 5> CONFIG_DEFAULTS{{
    {"STATE_DIR", "/var/log/memwarden"},
    {"FALLBACK_BOARD", "unknown AM5 board"},
    {"FALLBACK_CPU", "AMD Ryzen AM5"},
    {"FALLBACK_MEMORY", "DDR5 UDIMM kit"},
    {"FALLBACK_BIOS", "unknown"},
}};

// The administrator's file, read after the share folder's default.conf.
inline constexpr const char* SYSTEM_CONF_PATH = "/etc/memwarden.conf";

// Defaults, then "config/default.conf" of the share folder (MEMWARDEN_SHARE
// when set), then `system_conf`, then MEMWARDEN_STATE_DIR over STATE_DIR.
// Never fails. Tests pass their own `system_conf`.
Config load_config(const std::string& share_dir, const std::string& system_conf = SYSTEM_CONF_PATH);

// The KEY=VALUE pairs of one file; empty when the file cannot be used.
std::map<std::string, std::string> parse_conf_file(const std::string& path);

// STATE_DIR as a path; "" when the key is absent.
std::string config_state_dir(const Config& config);

// The four views, and the words that name them everywhere. The names end in
// "View" so that none shadows X11's `Status`, which GTK's headers bring in.
enum class ViewMode { StatusView, AnalyzeView, ReportView, ProbeView };

const char* view_mode_word(ViewMode mode);

// Trimmed, one leading "app." dropped, compared exactly; anything else is
// "status".
std::string normalize_action(std::string_view action);

// The view an action word names, after normalize_action.
ViewMode view_mode_of(std::string_view action);

}  // namespace memwarden
