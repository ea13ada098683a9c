/*
 * Gathers SPD5118 hub and module identity findings into one Markdown bullet list. hub_evidence
 * walks the captures that chosen_captures picks. For each it adds the recover result, the hub.json
 * findings and the first spd5118 kernel log lines, and, when hub.json gave no page-0 head, the
 * first 0000: line of each page-0 dump. Ghost page-0 serials of anomalous DIMMs follow. Every line
 * passes through push_if_new with one shared seen set, so a finding repeated by several captures
 * is listed once, where it first came. Kernel log lines are cached per log string across captures.
 */
#include "report/hub_evidence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "util/json_members.hpp"
#include "util/text_map.hpp"
#include "records/dimm.hpp"
#include "util/quote.hpp"
#include "util/text.hpp"
#include "util/text_slices.hpp"

namespace memwarden {
namespace {

constexpr const char* kNoEvidence =
    "No SPD5118 hub probe evidence yet. Capture as root (or via the polkit snapshot helper) so `/dev/i2c-*` can be "
    "read, or look for `spd5118: Adapter does not support 16-bit register addresses` in dmesg.";

constexpr std::size_t kDmesgLinesShown = 3;
// Thirty-two characters in groups of two make the 16 bytes that the page-0 line names.
constexpr std::size_t kPage0HeadChars = 32;

// The alert and recover captures, newest first, then the newest capture when
// it is neither.
std::vector<const TimelineEvent*> chosen_captures(const EventList& events) {
    // Scans from newest to oldest. The newest event is appended last when it is not already first:
    // [alert A, boot B] gives [A, B], while [alert A, recover R] gives [R, A], and no events give
    // none.
    std::vector<const TimelineEvent*> chosen;
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (is_alert(**it) || (*it)->event == "recover") chosen.push_back(it->get());
    if (!events.empty() && (chosen.empty() || chosen.front() != events.back().get()))
        chosen.push_back(events.back().get());
    return chosen;
}

std::string capture_label(const TimelineEvent& event) {
    // Without a timestamp the label is plain "capture", so identical findings of several such
    // captures merge in the seen set.
    return event.ts.empty() ? "capture"
                            : fmt::format("`{}` `{}`", quote_capture_value(event.ts), quote_capture_value(event.event));
}

std::string hub_mr11_line(const std::string& label, const Json& hub) {
    return fmt::format("{}: MR11={} on {} ({})", label, quoted_json_text(hub, "mr11_hex", ""),
                       quoted_json_text(hub, "sysfs", ""), quoted_json_text(hub, "adapter", "i2c"));
}

// Adds the findings of one hub.json; returns whether a page-0 head was shown.
bool add_hub_findings(const std::string& label, const Json& hub, std::set<std::string>& seen,
                      std::vector<std::string>& lines) {
    if (!hub.is_object() || hub.empty()) return false;
    bool head_shown = false;

    const Json& dmesg_stuck = json_array(hub, "dmesg_stuck");
    if (!dmesg_stuck.empty()) {
        std::vector<std::string_view> addresses;
        // Non-text addresses are skipped; all remaining addresses go on one line.
        for (const Json& item : dmesg_stuck)
            if (item.is_string()) addresses.push_back(item.get_ref<const std::string&>());
        push_if_new(seen, lines,
                    fmt::format("{}: kernel spd5118 unbound at {} (16-bit addressing refused)", label,
                                quote_capture_list(addresses, ", ")));
    }

    const Json& stuck = json_array(hub, "stuck");
    // Each stuck hub gives its MR11 line and, when it has a page-0 head, that head grouped by
    // page0_head_groups, which also marks the head as shown.
    for (const Json& item : stuck) {
        push_if_new(seen, lines, hub_mr11_line(label, item));
        if (const std::string* head = json_nonempty_text(item, "spd_page0_head")) {
            push_if_new(seen, lines,
                        fmt::format("{}: SPD page-0 window (not full EEPROM) first 16 bytes: `{}`", label,
                                    page0_head_groups(*head)));
            head_shown = true;
        }
    }

    const Json& hubs = json_array(hub, "hubs");
    for (const Json& item : hubs) {
        // Hubs flagged stuck and those without an MR11 value are skipped here.
        if (!item.is_object() || json_is_true(item, "stuck") || !json_nonempty_text(item, "mr11_hex")) continue;
        push_if_new(seen, lines, hub_mr11_line(label, item));
    }

    // Failed probe attempts are reported only when neither a hub nor a stuck entry exists.
    if (hubs.empty() && stuck.empty()) {
        for (const Json& attempt : json_array(hub, "attempts")) {
            if (!attempt.is_object() || json_is_true(attempt, "ok")) continue;
            const std::string* errno_name = json_text(attempt, "errno_name");
            std::string reason = "failed";
            if (errno_name && !errno_name->empty())
                reason = *errno_name;
            else if (const std::string* error = json_text(attempt, "error"))
                reason = *error;
            // The reason is errno_name, else error, else "failed"; ENXIO and reasonless attempts
            // are dropped, so {"ok":false,"errno_name":"EIO"} gives a "failed (EIO)" line.
            if ((errno_name && *errno_name == "ENXIO") || reason == "failed") continue;
            push_if_new(seen, lines,
                        fmt::format("{}: probe {} failed ({})", label, quoted_json_text(attempt, "sysfs", "i2c"),
                                    quote_capture_value(reason)));
        }
    }
    return head_shown;
}

// The first non-blank lines of a kernel log, trimmed and cut for quoting.
// Many events may share one capture's log, so each log is looked at once.
using DmesgLines = std::map<const std::string*, std::vector<std::string>>;

// Keyed by the log string's address, not its text: events sharing one log object read it once, and
// the cache holds only while those strings live. An empty log caches an empty list.
const std::vector<std::string>& first_dmesg_lines(const std::string& dmesg, DmesgLines& known) {
    const auto [it, added] = known.try_emplace(&dmesg);
    std::vector<std::string>& shown = it->second;
    if (!added) return shown;
    // Only as far into the log as the lines shown.
    for_each_line_while(dmesg, [&](std::string_view raw) {
        const std::string_view line = trim_view(raw);
        if (!line.empty()) shown.push_back(quote_capture_value(line));
        // The walk stops once three non-blank lines are kept; blank lines do not count toward the
        // three.
        return shown.size() < kDmesgLinesShown;
    });
    return shown;
}

void add_dmesg_findings(const std::string& label, const std::vector<std::string>& dmesg, std::set<std::string>& seen,
                        std::vector<std::string>& lines) {
    for (const std::string& line : dmesg) push_if_new(seen, lines, fmt::format("{} dmesg: `{}`", label, line));
}

void add_page0_findings(const std::string& label, const TimelineEvent& event, std::set<std::string>& seen,
                        std::vector<std::string>& lines) {
    // Only the first 0000: line of each page is shown; lines before it are skipped and the walk
    // ends there.
    for (const auto& page : event.spd_page0()) {
        for_each_line_while(page.second, [&](std::string_view line) {
            if (!starts_with(line, "0000:")) return true;
            push_if_new(seen, lines,
                        fmt::format("{} {}: `{}`", label, quote_capture_value(page.first), quote_capture_value(line)));
            return false;
        });
    }
}

bool has_sign(const std::vector<std::string>& signs, std::string_view sign) {
    return std::find(signs.begin(), signs.end(), sign) != signs.end();
}

}  // namespace

void push_if_new(std::set<std::string>& seen, std::vector<std::string>& lines, std::string text) {
    // First appearance decides the order of lines; later duplicates are dropped.
    if (text.empty() || seen.count(text)) return;
    seen.insert(text);
    lines.push_back(std::move(text));
}

// A character is a lead byte plus the continuation bytes after it. A blank goes before every even
// index, so "0a1b2c" gives "0a 1b 2c".
std::string page0_head_groups(std::string_view head) {
    // Characters, not bytes, so a stray non-ASCII character is never split.
    std::vector<std::string_view> chars;
    for (std::size_t i = 0; i < head.size() && chars.size() < kPage0HeadChars;) {
        std::size_t end = i + 1;
        while (end < head.size() && continuation_byte(head[end])) ++end;
        chars.push_back(head.substr(i, end - i));
        i = end;
    }
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (i > 0 && i % 2 == 0) out += ' ';
        out += chars[i];
    }
    return out;
}

std::string hub_evidence(const EventList& events, const std::vector<Transition>& transitions) {
    std::set<std::string> seen;
    std::vector<std::string> lines;
    DmesgLines dmesg_lines;

    for (const TimelineEvent* event : chosen_captures(events)) {
        const std::string label = capture_label(*event);
        if (event->event == "recover") {
            const bool ok = json_is_true(event->recover(), "ok");
            push_if_new(seen, lines,
                        fmt::format("{}: in-band MR11 fix ok={} reason=`{}`", label, ok ? "true" : "false",
                                    quoted_json_text(event->recover(), "reason", "unknown")));
        }
        const bool head_shown = add_hub_findings(label, event->hub(), seen, lines);
        add_dmesg_findings(label, first_dmesg_lines(event->dmesg_spd5118(), dmesg_lines), seen, lines);
        // Page-0 dumps serve only captures whose hub.json showed no head.
        if (!head_shown) add_page0_findings(label, *event, seen, lines);
    }

    for (const Transition& transition : transitions)
        for (const DimmRecord& dimm : transition.anomalous_dimms)
            if (has_sign(ghost_signs(dimm), "ghost_page0"))
                push_if_new(seen, lines,
                            fmt::format("ghost page-0 serial `{}` on {} (empty part)", quoted_or(dimm, "serial", ""),
                                        quoted_or(dimm, "locator", "")));

    if (lines.empty()) return kNoEvidence;
    std::string out = "Evidence from this machine (corrupt captures kept even if identity later restored):";
    for (const std::string& line : lines) out += "\n- " + line;
    return out;
}

}  // namespace memwarden
