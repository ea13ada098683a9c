/*
 * Fills the map of texts that the ticket template's placeholders name, one key per report builder,
 * all fed from one analysis, the event list, the config and the live facts. The module lists are
 * worked out once by ticket_dimms and shared by the expected-actual, section and table keys. The
 * transitions text is also built once and stored under two keys. The two local helpers pick the
 * BIOS text and lay out the module tables.
 */
#include <fmt/format.h>

#include "analysis/e820.hpp"
#include "analysis/format.hpp"
#include "report/boot_timeline.hpp"
#include "report/captured_system.hpp"
#include "report/current_state.hpp"
#include "report/dimm_tables.hpp"
#include "report/hardware.hpp"
#include "report/hub_evidence.hpp"
#include "report/transitions_section.hpp"
#include "system/system_facts.hpp"
#include "ticket/attachments.hpp"
#include "ticket/opening.hpp"
#include "ticket/ticket.hpp"
#include "records/dimm.hpp"
#include "util/quote.hpp"
#include "util/text.hpp"
#include "util/text_map.hpp"

namespace memwarden {
namespace {

std::string bios_version(const Config& config, const Analysis& analysis) {
    // The DMI BIOS version comes first, then the config's FALLBACK_BIOS, then "unknown". An empty
    // text counts as absent at each step.
    if (std::string bios = quoted_or(analysis.dmi, "bios_version", ""); !bios.empty()) return bios;
    if (std::string fallback = quoted_or(config, "FALLBACK_BIOS", ""); !fallback.empty()) return fallback;
    return "unknown";
}

std::string dimm_section(const TicketDimms& dimms) {
    std::vector<std::string> lines{"### Current", "", dimm_table(dimms.current)};
    // The baseline table is added only when its identities differ from the current ones, so a
    // system that is healthy throughout shows a single table.
    if (!dimms.healthy.empty() && !same_dimm_identities(dimms.current, dimms.healthy)) {
        lines.insert(lines.end(),
                     {"", "### Last healthy baseline (differs from current)", "", dimm_table(dimms.healthy)});
    }
    if (dimms.alert.empty()) {
        lines.insert(lines.end(), {"", "_No corrupt DIMM snapshot recorded yet._"});
    } else if (!same_dimm_identities(dimms.current, dimms.alert)) {
        lines.insert(lines.end(), {"", "### Last corrupt snapshot", "", dimm_table(dimms.alert)});
    }
    return join(lines, "\n");
}

}  // namespace

TextMap ticket_values(const Config& config, const EventList& events, const Analysis& analysis, const LiveFacts& live) {
    const TicketDimms dimms = ticket_dimms(analysis);
    const std::int64_t live_kb = live.memtotal_kb;
    const std::string transitions = transitions_section(analysis.transitions);

    TextMap values;
    // A timestamp supplied in the live facts wins, so a caller can fix it. Empty means the clock
    // is read now.
    values["GENERATED_AT"] = live.now_rfc3339.empty() ? now_rfc3339() : live.now_rfc3339;
    values["REPORT_TITLE"] = report_title(analysis);
    values["SUMMARY"] = ticket_summary(events, analysis);
    values["EXPECTED_ACTUAL"] = expected_actual(analysis, dimms, live_kb);
    values["HARDWARE_TABLE"] = hardware_table({config, analysis.dmi, live.cpu_model, live.os_pretty_name,
                                               live.kernel_release, analysis.baseline, live.snapshot, live});
    values["SYSTEM_CAPTURED"] = captured_system_lines(events, live.snapshot, live);
    values["BIOS_VERSION"] = bios_version(config, analysis);
    values["CURRENT_STATE"] = current_state_bullets(analysis.state_dir, events, analysis.baseline, live);
    values["SPD_NOW"] = analysis.spd_now;
    values["PATTERN"] = analysis.pattern;
    // Kept with its underscore emphasis; only the Analyze view strips it.
    values["HUB_SECTION"] = hub_evidence(events, analysis.transitions);
    values["E820_SECTION"] = e820_section(analysis.last_healthy, analysis.last_alert, analysis.baseline);
    values["DIMM_SECTION"] = dimm_section(dimms);
    values["DIMM_TABLE_CURRENT"] = dimm_table(dimms.current);
    values["DIMM_TABLE_HEALTHY"] = dimm_table(dimms.healthy);
    values["DIMM_TABLE_CORRUPT"] = dimm_table(dimms.alert);
    values["TRANSITIONS"] = transitions;
    values["BOOT_TIMELINE"] = boot_timeline_table(analysis.boots);
    values["ALERT_COUNT"] = std::to_string(analysis.alert_count);
    values["EVENT_COUNT"] = std::to_string(events.size());
    values["SLEEP_CYCLES"] = std::to_string(analysis.recorded_suspends);
    values["CORRUPTION_SEEN"] = analysis.alert_count > 0 ? "yes" : "no";
    // live_kb is 0 when unknown, and is printed that way rather than replaced.
    values["MEMTOTAL_CURRENT"] = fmt::format("{} kB ({})", live_kb, size_text(live_kb));
    values["MEM_SLEEP"] = live.mem_sleep;
    // Only the OS name falls back to "unknown". The kernel release and mem_sleep go in as they
    // are, empty included.
    values["OS_RELEASE"] = live.os_pretty_name.empty() ? "unknown" : live.os_pretty_name;
    values["KERNEL"] = live.kernel_release;
    values["ATTACHMENTS"] = ticket_attachments(analysis);
    // SEQUENCE reuses the transitions text built once above, so both placeholders always show the
    // same text.
    values["SEQUENCE"] = transitions;
    values["REPRO_STEPS"] = repro_steps(analysis);
    values["FORUM_URL"] = FORUM_URL;
    return values;
}

}  // namespace memwarden
