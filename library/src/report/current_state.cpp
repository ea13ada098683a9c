/*
 * Builds the ticket's bullets describing the machine now. In fixed order they cover the SPD state
 * derived from the events and state folder, the firmware RAM against the healthy baseline, the
 * suspend counts, whether any capture saw corruption, the in-band fix lines, how this boot began,
 * the event count, and the NOTICE text when the SPD is corrupted. The SPD state is computed once
 * and also passed to inband_fix_lines, so those lines and the state bullet agree.
 */
#include "report/current_state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "analysis/analysis.hpp"
#include "analysis/format.hpp"
#include "report/inband_fix.hpp"
#include "analysis/spd_state.hpp"
#include "util/quote.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/text_slices.hpp"

namespace memwarden {
namespace {

std::string ram_bullet(std::int64_t live_kb, std::int64_t baseline_kb) {
    // A match is claimed only for a non-zero live value. With both at 0, the plain bullet prints,
    // and a baseline of 0 leaves out the baseline part.
    if (live_kb != 0 && live_kb == baseline_kb)
        return fmt::format("- Firmware published RAM: **{} kB** ({} ; matches healthy baseline)", live_kb,
                           size_text(live_kb));
    std::string bullet = fmt::format("- Firmware published RAM: **{} kB** ({})", live_kb, size_text(live_kb));
    if (baseline_kb != 0)
        bullet += fmt::format("; last healthy baseline **{} kB** ({})", baseline_kb, size_text(baseline_kb));
    return bullet;
}

std::string boot_bullet(const EventList& events) {
    // The countdown with i-- > 0 handles an empty list. Only the newest boot event is used: if its
    // derived kind is none of the three below, the result is empty and earlier boots are not
    // consulted.
    for (std::size_t i = events.size(); i-- > 0;) {
        if (events[i]->event != "boot") continue;
        const std::string kind = derive_boot_kind(events, i);
        if (kind == "warm_reboot") return "- This boot followed a captured warm reboot.";
        if (kind == "shutdown_poweroff") return "- This boot followed a captured ACPI poweroff/shutdown.";
        if (kind == "unexpected_power_loss")
            return "- This boot followed an **unexpected power loss** (previous boot had no reboot/poweroff "
                   "capture: crash, reset, or power interruption). That is not a clean ACPI shutdown and is not "
                   "the same as pulling the AC cord: 5VSB/VDDSPD may stay up (DIMM RGB often stays lit).";
        return {};
    }
    return {};
}

}  // namespace

std::string current_state_bullets(const std::string& state_dir, const EventList& events, const Baseline& baseline,
                                  const LiveFacts& live) {
    const std::string state = current_spd_state(events, state_dir);
    const std::int64_t baseline_kb = value_as_i64(baseline.memtotal_kb);
    const bool seen = std::any_of(events.begin(), events.end(), [](const EventPtr& e) { return is_alert(*e); });
    const auto recorded =
        std::count_if(events.begin(), events.end(), [](const EventPtr& e) { return is_sleep_event(e->event); });

    std::vector<std::string> bullets;
    bullets.push_back(fmt::format("- **SPD now: {}**", state));
    bullets.push_back(ram_bullet(live.memtotal_kb, baseline_kb));
    bullets.push_back(
        fmt::format("- Suspends: kernel **{}** this boot; package recorded **{}**", live.suspend_success, recorded));
    bullets.push_back(fmt::format("- Corruption seen in earlier captures: **{}**", seen ? "yes" : "no"));

    const std::vector<std::string> fix_lines = inband_fix_lines(events, state);
    // The "restored" bullet is suppressed when a fix line already reports an in-band MR11 clear,
    // so the recovery is not explained twice.
    const bool mentions_clear = std::any_of(fix_lines.begin(), fix_lines.end(), [](const std::string& line) {
        return line.find("in-band MR11 clear") != std::string::npos;
    });
    // Healthy now after at least one alert means the identity came back; the wording offers the
    // two ways it can return.
    if (state == kSpdHealthy && seen && !mentions_clear)
        bullets.emplace_back(
            "- Identity looks restored since the last alert (AC power loss or `memwarden fix` + reboot).");
    bullets.insert(bullets.end(), fix_lines.begin(), fix_lines.end());

    if (std::string boot = boot_bullet(events); !boot.empty()) bullets.push_back(std::move(boot));
    bullets.push_back(fmt::format("- Timeline events: **{}**", events.size()));

    // NOTICE is read only while the SPD is corrupted. A missing, non-regular or unreadable file
    // adds no bullet, and its text is trimmed before quoting.
    if (state == kSpdCorrupted) {
        const std::string notice = path_join(state_dir, "NOTICE");
        if (is_regular_file(notice))
            if (const auto text = read_text_file(notice))
                bullets.push_back(fmt::format("- Notice: {}", quote_capture_value(trim_view(*text))));
    }
    return join(bullets, "\n");
}

}  // namespace memwarden
