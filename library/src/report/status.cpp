/*
 * Composes the plain-text Status summary from the analysis and the live facts, one labelled line
 * after another. It covers SPD state, system, modules, published RAM, sleep policy, log counts and
 * cuts, the in-band fix line, the monitor units and sleep hook, and the NOTICE text when SPD is
 * corrupted.
 */
#include "report/status.hpp"

#include <fmt/format.h>

#include "analysis/format.hpp"
#include "report/load_cuts.hpp"
#include "report/inband_fix.hpp"
#include "util/quote.hpp"
#include "util/text_map.hpp"
#include "report/system_rows.hpp"
#include "analysis/spd_state.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/text_slices.hpp"

namespace memwarden {
namespace {

std::vector<std::string> module_lines(const Analysis& analysis) {
    // The latest capture's DIMMs are used when it has any, otherwise the healthy baseline's.
    const std::vector<DimmRecord>& modules =
        analysis.latest && !analysis.latest->dimms().empty() ? analysis.latest->dimms() : analysis.baseline.dimms;
    // A corrupted state lists only what flagged_dimm_lines gives, with a placeholder line when
    // that is nothing.
    if (analysis.spd_now == kSpdCorrupted) {
        std::vector<std::string> lines = flagged_dimm_lines(modules);
        if (lines.empty()) lines.emplace_back("  (alert; DIMM fields missing from latest capture)");
        return lines;
    }
    if (modules.empty()) return {"  No populated DIMM snapshot yet. Run: memwarden snapshot"};
    std::vector<std::string> lines;
    for (const DimmRecord& dimm : modules)
        lines.push_back(fmt::format("  {}: {} {} {} width {}/{}", quoted_or(dimm, "locator", "?"),
                                    quoted_or(dimm, "size", "?"), quoted_nonempty_or(dimm, "manufacturer", "Unknown"),
                                    quoted_nonempty_or(dimm, "part", "empty"), quoted_or(dimm, "total_width", "?"),
                                    quoted_or(dimm, "data_width", "?")));
    return lines;
}

}  // namespace

std::string status_text(const EventList& events, const Analysis& analysis, const LiveFacts& live) {
    std::string out;
    out += fmt::format("SPD now: {}\n", analysis.spd_now);
    out +=
        fmt::format("System: {}\n", system_bullets(analysis.dmi, live.cpu_model, live.kernel_release, nullptr, live));

    // trim drops the two-blank indent that the module lines carry, and the dot takes its place.
    for (const std::string& line : module_lines(analysis)) out += fmt::format(" · {}\n", trim(line));

    out += fmt::format("Firmware published RAM: {} kB ({})", live.memtotal_kb, size_text(live.memtotal_kb));
    // A baseline MemTotal that reads as zero adds no baseline part.
    if (const std::int64_t baseline_kb = value_as_i64(analysis.baseline.memtotal_kb); baseline_kb != 0)
        out += fmt::format("; healthy baseline {} kB ({})", baseline_kb, size_text(baseline_kb));
    out += "\n";

    out += fmt::format("Sleep policy: {}\n", live.mem_sleep);
    out += fmt::format("Log: {} events, {} alert(s), {} recorded suspend(s)\n", events.size(), analysis.alert_count,
                       analysis.recorded_suspends);
    for (const LoadCutNote& note : load_cut_notes(analysis.cuts))
        out += fmt::format("Log: {} left out; {} are read\n", left_out_words(note), read_words(note));

    for (const std::string& line : inband_fix_lines(events, analysis.spd_now)) {
        std::string_view text = line;
        while (starts_with(text, "- ")) text.remove_prefix(2);
        out += text;
        out += "\n";
    }

    out += "\nMonitor\n";
    // When unit states were skipped these lines are empty, leaving blank indented lines.
    for (const std::string& unit : live.unit_lines) out += fmt::format("  {}\n", unit);
    out += fmt::format("  sleep hook: {}\n", live.sleep_hook_installed ? "installed" : "missing");

    if (analysis.spd_now == kSpdCorrupted) {
        const std::string notice = path_join(analysis.state_dir, "NOTICE");
        // A NOTICE file that exists but cannot be read still adds the blank line, with no text.
        if (is_regular_file(notice)) {
            out += "\n";
            if (const auto text = read_text_file(notice)) {
                out += quote_capture_value(trim_view(*text));
                out += "\n";
            }
        }
    }

    out += "\nFor sleep/reboot history: memwarden analyze\n";
    return out;
}

}  // namespace memwarden
