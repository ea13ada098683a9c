/*
 * Chooses the single in-band MR11 line for the current boot. reported_boot_recover yields that
 * boot's recover capture and the index of its boot event. A verified recover reports the clear,
 * with a warm-reboot warning while SPD is still corrupted, and a failed one gives its reason. With
 * no recover, a healthy state looks back before that boot for a verified clear.
 */
#include "report/inband_fix.hpp"

#include <fmt/format.h>

#include "analysis/spd_state.hpp"
#include "analysis/this_boot.hpp"
#include "util/quote.hpp"

namespace memwarden {
namespace {

// Index of the last event named `name` before `end`, or -1.
long last_named(const EventList& events, std::size_t end, const std::string& name) {
    // Counts down from end - 1 with the decrement in the test, so end 0 runs no step and the
    // unsigned index never wraps.
    for (std::size_t i = end; i-- > 0;)
        if (events[i]->event == name) return static_cast<long>(i);
    return -1;
}

}  // namespace

std::vector<std::string> inband_fix_lines(const EventList& events, const std::string& spd_now) {
    if (events.empty()) return {};

    const ReportedBootRecover found = reported_boot_recover(events);
    const TimelineEvent* recover = found.recover.get();

    if (recover) {
        const std::string ts = quote_capture_value(recover->ts);
        if (recover_json_ok(recover->recover())) {
            if (spd_now == kSpdCorrupted)
                return {
                    fmt::format("- In-band MR11 clear applied at `{}` this boot. Firmware identity stays "
                                "stale until a **warm reboot**.",
                                ts)};
            return {fmt::format("- In-band MR11 clear applied at `{}` this boot.", ts)};
        }
        // The reason comes only from a text "reason" member of an object; anything else keeps
        // "unknown".
        std::string reason = "unknown";
        if (recover->recover().is_object()) {
            const auto it = recover->recover().find("reason");
            if (it != recover->recover().end() && it->is_string())
                reason = quote_capture_value(it->get_ref<const std::string&>());
        }
        return {fmt::format("- In-band MR11 fix at `{}` this boot did not verify clear (reason `{}`).", ts, reason)};
    }

    // No clear this boot: a healthy identity may owe itself to a clear before
    // the last (warm) reboot.
    if (spd_now != kSpdHealthy || !found.last_boot || *found.last_boot == 0) return {};
    const long before = last_named(events, *found.last_boot, "recover");
    if (before < 0) return {};
    const TimelineEvent& earlier = *events[static_cast<std::size_t>(before)];
    // Only the latest recover before the boot counts; when it did not verify, older ones are not
    // consulted.
    if (!recover_json_ok(earlier.recover())) return {};
    return {
        fmt::format("- Identity looks restored after in-band MR11 clear (`{}`) and a warm reboot (not an AC "
                    "power loss).",
                    quote_capture_value(earlier.ts))};
}

}  // namespace memwarden
