/*
 * Turns loaded records and helper results into the window's decisions and texts without touching
 * GTK. view_label and window_title map an action through view_mode_of. fix_button_state checks, in
 * order, whether a package is viewed, the current SPD state and this boot's recover event.
 * probe_view_text and fix_outcome read a helper's output, preferring JSON on stdout and otherwise
 * falling back to trimmed stderr, then stdout.
 */
#include "window/decisions.hpp"

#include <fmt/format.h>

#include "system/config.hpp"
#include "analysis/hub_probe.hpp"
#include "analysis/spd_state.hpp"
#include "ticket/ticket.hpp"
#include "records/json_stream.hpp"
#include "util/json_members.hpp"
#include "util/text.hpp"

namespace memwarden {

std::string view_label(std::string_view action) {
    // Status is also the fallback after the switch, so any mode not named in a case gets Status.
    switch (view_mode_of(action)) {
        case ViewMode::AnalyzeView:
            return "Analyze";
        case ViewMode::ReportView:
            return "Report";
        case ViewMode::ProbeView:
            return "Probe";
        case ViewMode::StatusView:
            break;
    }
    return "Status";
}

std::string window_title(std::string_view action) {
    return fmt::format("Zaviz IRAD · Memwarden {}", view_label(action));
}

FixButtonState fix_button_state(bool viewing_package, const EventList& events, const Analysis& analysis) {
    // The checks run in order and the first match wins: viewing a package disables Fix even when
    // the analysis shows corruption.
    if (viewing_package) return {false, FIX_TOOLTIP_PACKAGE};
    if (analysis.spd_now != kSpdCorrupted) return {false, FIX_TOOLTIP_NOT_CORRUPTED};
    const EventPtr recover = current_boot_recover(events);
    // A recover event of this boot that recover_ok accepts disables Fix; one it rejects leaves Fix
    // enabled for another try.
    if (recover && recover_ok(*recover)) return {false, FIX_TOOLTIP_ALREADY_CLEARED};
    return {true, FIX_TOOLTIP_AVAILABLE};
}

std::string probe_view_text(const Result<HelperOutput>& run) {
    // A helper that could not run at all shows its error, with a hint to install the package or
    // run the probe by hand.
    if (!run) return fmt::format("{}\nInstall the package or run: sudo memwarden probe", run.error());
    const HelperOutput& out = run.value();
    if (out.success()) {
        // The raw bytes are parsed: a document that is not UTF-8 throughout is
        // not a probe answer, and is shown as text instead.
        if (auto document = parse_json_document(out.out)) return hub_probe_summary(*document);
        return utf8_lossy(out.out);
    }
    // stderr is preferred for the failure detail; stdout is used when stderr is blank after
    // trimming.
    std::string detail = trim(utf8_lossy(out.err));
    if (detail.empty()) detail = trim(utf8_lossy(out.out));
    return fmt::format("Could not read SPD hubs (polkit/i2c).\n\n{}", detail);
}

namespace {

constexpr const char* kFixFailed = "Could not run fix";
constexpr const char* kFixNotCleared = "Fix did not clear MR11";

// Sorted keys, two blanks per level, ": " between key and value, no final
// line break; empty when the document cannot be printed.
std::string pretty_json(const Json& document) {
    try {
        // error_handler_t::replace writes invalid UTF-8 as U+FFFD instead of throwing, so the
        // catch is left for other dump failures.
        return document.dump(2, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception&) {
        return {};
    }
}

}  // namespace

FixOutcome fix_outcome(const Result<HelperOutput>& run) {
    if (!run) return {AlertKind::Error, kFixFailed, run.error(), false};
    const HelperOutput& out = run.value();
    const std::string stdout_text = utf8_lossy(out.out);
    const auto document = parse_json_document(stdout_text);
    if (!document) {
        std::string detail = trim(utf8_lossy(out.err));
        if (detail.empty()) detail = trim(stdout_text);
        // A helper ended by a signal is reported as exit 1; for example, one killed with no output
        // shows "pkexec-recover exited 1".
        if (detail.empty()) detail = fmt::format("pkexec-recover exited {}", out.signaled ? 1 : out.exit_code);
        return {AlertKind::Error, kFixFailed, std::move(detail), false};
    }
    // Only a true "ok" member counts as cleared; every other JSON answer is a warning, yet refresh
    // stays true for all of them.
    if (json_is_true(*document, "ok"))
        return {AlertKind::Info, "MR11 cleared — reboot now",
                "The clear was recorded. Warm reboot now so firmware re-reads SPD. Do not expect identity to "
                "change until after reboot.",
                true};
    const std::string reason = json_text_or(*document, "reason", "unknown");
    // The raw member is checked, so a missing reason, shown as "unknown", never matches
    // no_stuck_hub.
    if (const std::string* given = json_text(*document, "reason"); given && *given == "no_stuck_hub")
        return {AlertKind::Warning, kFixNotCleared,
                "No hub with MR11=0x08 was found. Firmware can still publish Unknown/missing part until a reboot "
                "or AC power loss.",
                true};
    // Any other reason shows a reason line, then the whole document indented; if printing fails,
    // that second part is empty.
    return {AlertKind::Warning, kFixNotCleared, fmt::format("reason={}\n{}", reason, pretty_json(*document)), true};
}

std::string fix_confirm_detail() {
    return fmt::format(
        "This writes SPD5118 MR11 to 0x0000 on hubs that currently read 0x08 (stuck standby page).\n\n"
        "It does not rewrite SPD EEPROM. The kernel spd5118 driver may still be bound, so the write uses "
        "I2C_SLAVE_FORCE. BIOS may show “Devices Changed” after reboot.\n\n"
        "This will not reboot the machine. A warm reboot is required after a successful clear so firmware "
        "re-reads the real SPD. Sleep/wake is not enough.\n\n"
        "Source: {}",
        FORUM_URL);
}

}  // namespace memwarden
