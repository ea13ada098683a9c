/*
 * Derives the values that open a ticket from one analysis: which module lists to compare, the
 * title, the summary choice and the expected-against-actual block. The title and the summary both
 * branch first on whether any alert was recorded and then on whether spd_now reads exactly
 * "corrupted". For a restored system, the summary walks the events backwards from the last boot to
 * the nearest recover capture. expected_actual takes the lists that ticket_dimms returns, so that
 * call comes first.
 */
#include "ticket/opening.hpp"

#include <optional>

#include <fmt/format.h>

#include "analysis/format.hpp"
#include "report/boot_timeline.hpp"
#include "report/dimm_tables.hpp"
#include "analysis/spd_state.hpp"
#include "util/quote.hpp"

namespace memwarden {
namespace {

// Position of the last event named "boot"; nothing when there is none.
std::optional<std::size_t> last_boot_index(const EventList& events) {
    // Counting down from size() and indexing with i - 1 keeps the unsigned index from wrapping. An
    // empty list, or one with only null or non-boot entries, gives nullopt.
    for (std::size_t i = events.size(); i > 0; --i) {
        if (events[i - 1] && events[i - 1]->event == "boot") return i - 1;
    }
    return std::nullopt;
}

}  // namespace

TicketDimms ticket_dimms(const Analysis& analysis) {
    TicketDimms dimms;
    // A non-empty baseline wins even when a later healthy capture exists. A null latest or
    // last_alert leaves its list empty.
    if (!analysis.baseline.dimms.empty()) {
        dimms.healthy = analysis.baseline.dimms;
    } else if (analysis.last_healthy) {
        dimms.healthy = analysis.last_healthy->dimms();
    }
    if (analysis.latest) dimms.current = analysis.latest->dimms();
    if (analysis.last_alert) dimms.alert = analysis.last_alert->dimms();
    return dimms;
}

std::string report_title(const Analysis& analysis) {
    const std::string board = quoted_or(analysis.dmi, "board_name", "AM5 board");
    const std::string bios = quoted_or(analysis.dmi, "bios_version", "unknown BIOS");
    if (analysis.alert_count == 0) {
        return fmt::format("{} BIOS {}: Memwarden identity monitor (no corruption recorded)", board, bios);
    }
    // Only the exact text "corrupted" counts. Any other value, empty included, takes the restored
    // title.
    if (analysis.spd_now == "corrupted") {
        return fmt::format("{} BIOS {}: DIMM identity lost after sleep + warm reboot", board, bios);
    }
    return fmt::format("{} BIOS {}: DIMM identity was corrupted after sleep + warm reboot (now restored)", board, bios);
}

std::string ticket_summary(const EventList& events, const Analysis& analysis) {
    if (analysis.alert_count == 0) return SUMMARY_TEXTS[0];
    if (analysis.spd_now == "corrupted") return fix_applied_this_boot(events) ? SUMMARY_TEXTS[1] : SUMMARY_TEXTS[2];
    const auto boot = last_boot_index(events);
    // No boot, or a boot at position 0 with nothing before it, gives the generic
    // healthy-after-corruption text. Example: events [recover (ok), boot, suspend] give a boot
    // index of 1, and the loop checks events[0], so the result is SUMMARY_TEXTS[4].
    if (!boot || *boot == 0) return SUMMARY_TEXTS[3];
    // Only the latest "recover" capture before that boot counts.
    for (std::size_t i = *boot; i > 0; --i) {
        const EventPtr& event = events[i - 1];
        // The first recover found going back decides. An earlier recover is never consulted, even
        // when this one failed.
        if (event && event->event == "recover") return recover_ok(*event) ? SUMMARY_TEXTS[4] : SUMMARY_TEXTS[3];
    }
    return SUMMARY_TEXTS[3];
}

std::string expected_actual(const Analysis& analysis, const TicketDimms& dimms, std::int64_t live_kb) {
    const std::string slots = slot_map(dimms.healthy.empty() ? dimms.current : dimms.healthy);
    const std::int64_t expected = value_as_i64(analysis.baseline.memtotal_kb);
    std::int64_t actual = analysis.last_alert ? value_as_i64(analysis.last_alert->memtotal_kb) : 0;
    // Zero, whether from a missing alert or an alert with no MemTotal, falls back to the live
    // value. That value may itself be 0 when unknown.
    if (actual == 0) actual = live_kb;
    // While the modules are still corrupted, the latest capture is what "actual" shows. Once they
    // are restored, the last alert's modules show what was lost, and the current list is used only
    // when the alert has none.
    const std::vector<DimmRecord>& actual_dimms =
        analysis.spd_now == "corrupted" ? dimms.current : (dimms.alert.empty() ? dimms.current : dimms.alert);
    return fmt::format(
        "- **Slot map:** {}\n- **Expected** firmware MemTotal {} kB ({}):\n{}\n- **Actual** firmware MemTotal {} kB "
        "({}) (live now {} kB / {}):\n{}\n- **Impact:** firmware published placeholder DIMM identity and a smaller "
        "memory map. Linux is reflecting SMBIOS/e820 from UEFI, not dropping RAM in the MM layer.",
        slots, expected, size_text(expected), dimm_bullets(dimms.healthy), actual, size_text(actual), live_kb,
        size_text(live_kb), dimm_bullets(actual_dimms));
}

}  // namespace memwarden
