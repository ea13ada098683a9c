/*
 * Compares the newest capture's system summary with the live system, and adds the last alert
 * capture when that is a different one. The live BIOS and board come only from the snapshot's
 * "dmi" part. The kernel and OS fall back to the release and OS name in `live`. A difference is
 * reported only when both sides are non-empty and unequal, so a value missing on either side never
 * counts as a mismatch.
 */
#include "report/captured_system.hpp"

#include <fmt/format.h>

#include "report/hardware.hpp"
#include "util/quote.hpp"
#include "util/json_members.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// The non-empty text at snapshot[part][key], else `fallback`.
std::string live_fact(const Json& snapshot, std::string_view part, std::string_view key, const std::string& fallback) {
    // A missing part, a missing key or empty text all give the fallback.
    if (const Json* object = json_member(snapshot, part))
        if (const std::string* text = json_nonempty_text(*object, key)) return *text;
    return fallback;
}

}  // namespace

std::string captured_system_lines(const EventList& events, const Json& snapshot, const LiveFacts& live) {
    if (events.empty()) return "_No captures yet._";

    // The fallback is empty here, so without the snapshot's dmi part no BIOS or board difference
    // can be reported.
    const std::string live_bios = live_fact(snapshot, "dmi", "bios_version", "");
    const std::string live_board = live_fact(snapshot, "dmi", "board_name", "");
    const std::string live_kernel = live_fact(snapshot, "kernel", "release", live.kernel_release);
    const std::string live_os = live_fact(snapshot, "os", "PRETTY_NAME", live.os_pretty_name);

    TextMap latest = captured_system_summary(*events.back());
    std::vector<std::string> lines;
    const auto q = [](const std::string& value) { return quote_capture_value(value); };
    lines.push_back(fmt::format("- Latest capture: `{}` event `{}`", q(latest["ts"]), q(latest["event"])));

    std::vector<std::string> differences;
    const auto differs = [](const std::string& captured, const std::string& now) {
        return !captured.empty() && !now.empty() && captured != now;
    };
    if (differs(latest["bios"], live_bios))
        differences.push_back(fmt::format("BIOS {} (live {})", q(latest["bios"]), q(live_bios)));
    if (differs(latest["kernel"], live_kernel))
        differences.push_back(fmt::format("kernel {} (live {})", q(latest["kernel"]), q(live_kernel)));
    if (differs(latest["os"], live_os))
        differences.push_back(fmt::format("OS {} (live {})", q(latest["os"]), q(live_os)));
    // Only the captured board is shown, because the live board name is not printed anywhere in
    // these lines.
    if (differs(latest["board"], live_board)) differences.push_back(fmt::format("board {}", q(latest["board"])));
    if (differences.empty())
        lines.emplace_back("- Latest capture BIOS/board/OS/kernel match the live table above.");
    else
        lines.push_back(fmt::format("- Latest capture differs from live: {}", join(differences, "; ")));

    // Walks from the newest event back and stops at the first alert. The break runs whether or not
    // a line was added, so older alerts are never considered.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (!is_alert(**it)) continue;
        TextMap alert = captured_system_summary(**it);
        // When the newest alert is the latest capture itself (same ts and event), nothing is
        // added, because the first line already names it.
        if (alert["ts"] != latest["ts"] || alert["event"] != latest["event"]) {
            std::vector<std::string> facts;
            if (!alert["bios"].empty()) facts.push_back(fmt::format("BIOS {}", q(alert["bios"])));
            if (!alert["kernel"].empty()) facts.push_back(fmt::format("kernel {}", q(alert["kernel"])));
            // The parenthesised facts appear only when the alert capture knows its BIOS or kernel.
            const std::string suffix = facts.empty() ? "" : fmt::format(" ({})", join(facts, ", "));
            lines.push_back(fmt::format("- Last alert: `{}` event `{}`{}", q(alert["ts"]), q(alert["event"]), suffix));
        }
        break;
    }
    return join(lines, "\n");
}

}  // namespace memwarden
