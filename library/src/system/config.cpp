/*
 * Reads KEY=VALUE files over built-in defaults and maps action words to the four views.
 * load_config layers defaults, the share folder's default.conf, the system file and then
 * MEMWARDEN_STATE_DIR, each layer overwriting the keys of the one before. view_mode_of and
 * normalize_action both end in view_mode_word, so an unknown word becomes "status".
 */
#include "system/config.hpp"

#include "util/files.hpp"
#include "util/text.hpp"
#include "util/text_map.hpp"

namespace memwarden {
namespace {

// Strips every quote character from each end, not one matched pair: "'x'" becomes x, and a value
// made only of quotes becomes empty.
std::string_view strip_quotes(std::string_view value) {
    const auto is_quote = [](char c) { return c == '"' || c == '\''; };
    while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
    return value;
}

void merge_into(Config& config, const std::map<std::string, std::string>& pairs) {
    for (const auto& [key, value] : pairs) config[key] = value;
}

}  // namespace

std::map<std::string, std::string> parse_conf_file(const std::string& path) {
    std::map<std::string, std::string> pairs;
    const auto text = read_text_file(path);
    if (!text) return pairs;
    for (const std::string& raw : split_lines(*text)) {
        const std::string line = trim(raw);
        // Lines are trimmed first, so an indented "#" is still a comment. A value runs from the
        // first "=": "A=b=c" gives A → "b=c", and a repeated key keeps its last value.
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string value = trim(std::string_view(line).substr(eq + 1));
        pairs[trim(std::string_view(line).substr(0, eq))] = std::string(strip_quotes(value));
    }
    return pairs;
}

Config load_config(const std::string& share_dir, const std::string& system_conf) {
    Config config;
    for (const auto& [key, value] : CONFIG_DEFAULTS) config[key] = value;
    // When MEMWARDEN_SHARE is set, it replaces `share_dir`.
    const std::string share = env_var("MEMWARDEN_SHARE").value_or(share_dir);
    merge_into(config, parse_conf_file(path_join(share, "config/default.conf")));
    merge_into(config, parse_conf_file(system_conf));
    if (auto state_dir = env_var("MEMWARDEN_STATE_DIR")) config["STATE_DIR"] = *state_dir;
    return config;
}

std::string config_state_dir(const Config& config) {
    return value_or(config, "STATE_DIR", "");
}

const char* view_mode_word(ViewMode mode) {
    switch (mode) {
        case ViewMode::AnalyzeView:
            return "analyze";
        case ViewMode::ReportView:
            return "report";
        case ViewMode::ProbeView:
            return "probe";
        case ViewMode::StatusView:
            // StatusView falls through to the shared return, which also covers any value outside
            // the enum.
            break;
    }
    return "status";
}

ViewMode view_mode_of(std::string_view action) {
    std::string word = trim(action);
    std::string_view rest = word;
    // Only one "app." is removed, and the comparison is case-sensitive: "app.app.report" and
    // "Report" both give StatusView.
    if (starts_with(rest, "app.")) rest.remove_prefix(4);
    for (ViewMode mode : {ViewMode::AnalyzeView, ViewMode::ReportView, ViewMode::ProbeView})
        if (rest == view_mode_word(mode)) return mode;
    return ViewMode::StatusView;
}

std::string normalize_action(std::string_view action) {
    return view_mode_word(view_mode_of(action));
}

}  // namespace memwarden
