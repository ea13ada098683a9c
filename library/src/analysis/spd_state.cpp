#include "analysis/spd_state.hpp"

#include <fmt/format.h>

#include "util/json_members.hpp"
#include "records/dimm.hpp"
#include "util/files.hpp"
#include "util/quote.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// A flag text counts when splitting it at "," leaves any non-empty piece.
bool has_flag_words(const std::string& flags) {
    return flags.find_first_not_of(',') != std::string::npos;
}

// The marker another part of the suite keeps in the state folder, trimmed; ""
// when the file is missing, unreadable or not UTF-8.
std::string read_spd_now_marker(const std::string& state_dir) {
    std::optional<std::string> text = read_text_file(path_join(state_dir, "SPD_NOW"));
    return text ? trim(*text) : std::string();
}

// Flags, ghost modules or stuck hubs in one capture.
bool has_corruption_signs(const TimelineEvent& event) {
    if (has_flag_words(event.flags)) return true;
    for (const DimmRecord& dimm : event.dimms()) {
        if (!ghost_signs(dimm).empty()) return true;
    }
    return !json_array(event.hub(), "stuck").empty();
}

}  // namespace

std::string current_spd_state(const EventList& events, const std::string& state_dir) {
    const TimelineEvent* last = events.empty() ? nullptr : events.back().get();
    const bool signs = last != nullptr && has_corruption_signs(*last);
    // The marker is read whatever the capture shows.
    const std::string marker = read_spd_now_marker(state_dir);
    if (signs || marker == "corrupt" || (last != nullptr && is_alert(*last))) return kSpdCorrupted;
    if (last == nullptr || last->dimms().empty()) return kSpdUnknown;
    return kSpdHealthy;
}

std::vector<std::string> flagged_dimm_lines(const std::vector<DimmRecord>& dimms) {
    std::vector<std::string> lines;
    for (const DimmRecord& dimm : dimms) {
        std::vector<std::string> signs = ghost_signs(dimm);
        if (signs.empty()) continue;
        lines.push_back(fmt::format("  {}: part {}, width {}/{} ({})", quoted_or(dimm, "locator", "?"),
                                    quoted_nonempty_or(dimm, "part", "empty"), quoted_or(dimm, "total_width", "?"),
                                    quoted_or(dimm, "data_width", "?"), join(signs, ", ")));
    }
    return lines;
}

bool recover_json_ok(const Json& recover) {
    if (!recover.is_object() || recover.empty()) return false;
    auto ok = recover.find("ok");
    if (ok != recover.end() && ok->is_boolean()) return ok->get<bool>();
    const Json& actions = json_array(recover, "actions");
    if (actions.empty()) return false;
    for (const Json& action : actions) {
        if (!json_is_true(action, "cleared")) return false;
    }
    return true;
}

bool recover_ok(const TimelineEvent& event) {
    return recover_json_ok(event.recover());
}

}  // namespace memwarden
