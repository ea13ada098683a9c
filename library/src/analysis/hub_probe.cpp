/*
 * Turns an SPD5118 hub probe document into the summary lines of the Probe view. hub_probe_summary
 * first notes any text entries of "dmesg_stuck", then takes one of four branches: no adapters
 * listed, no adapter flagged "smbus", host adapters without attempts, or host adapters with
 * attempts. Each branch appends to the same line list, which is joined with "\n" at the end.
 * ProbeParts carries the arrays every branch reads, and the line helpers format hubs, adapters and
 * attempts through the quoting helpers.
 */
#include "analysis/hub_probe.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "util/quote.hpp"
#include "util/json_members.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

constexpr std::string_view kStuckLabel = "STUCK MR11=0x08";
constexpr std::string_view kNoI2cDevices = "No /dev/i2c-* devices (need the i2c-dev module).";
constexpr std::string_view kNoHostAdapter = "No host SMBus adapter matched (PIIX4 / I801 / FCH / AMD SMBus).";
constexpr std::string_view kNoHubs = "No spd5118 hub devices in sysfs on host SMBus adapters.";
constexpr std::string_view kMr11Unreadable = "spd5118 hubs found, but MR11 could not be read.";
constexpr std::string_view kNeedRoot = "spd5118 hubs found, but /dev/i2c-* could not be opened (need root).";

// A "bus" that is missing or not an integer gives no number; callers then fall back to -1 or to
// the empty key.
std::optional<std::int64_t> bus_number(const Json& object) {
    return json_integer(object, "bus");
}

// The compact JSON text of "bus": digits, a quoted text, "null" when missing.
std::string bus_text(const Json& object) {
    const Json* value = json_member(object, "bus");
    if (value == nullptr) return "null";
    // A string bus is dumped with its quotes and a number as its digits. Invalid UTF-8 is replaced
    // rather than raising, and the result is then quoted for display.
    return quote_capture_value(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string adapter_line(const Json& adapter, std::string_view indent) {
    return fmt::format("{}bus {} {}", indent, bus_text(adapter), quoted_json_text(adapter, "name", "?"));
}

// Either errno name means the open was refused. One such attempt is enough for add_attempt_lines
// to choose the need-root message.
bool is_permission_failure(const Json& attempt) {
    const std::string* name = json_text(attempt, "errno_name");
    return name != nullptr && (*name == "EPERM" || *name == "EACCES");
}

// The hint shown after the errno name of a failed attempt ("" when none).
std::string_view errno_hint(std::string_view errno_name) {
    if (errno_name == "EIO") return " (transfer failed)";
    if (errno_name == "ENXIO") return " (no ACK)";
    if (errno_name == "EBUSY") return " (kernel driver holds the address)";
    if (errno_name == "EPERM" || errno_name == "EACCES") return " (need root to open /dev/i2c-*)";
    return {};
}

// The line of one probe attempt, two leading blanks.
std::string attempt_line(const Json& attempt) {
    const std::string addr = quoted_json_text(attempt, "addr_hex", "?");
    const std::string dev = quoted_json_text(attempt, "sysfs", "?");
    std::string extras;
    if (const std::string* driver = json_text(attempt, "driver"))
        extras = fmt::format(" driver={}", quote_capture_value(*driver));
    if (json_is_true(attempt, "forced")) extras += " (forced)";

    if (json_is_true(attempt, "ok")) {
        // A stuck attempt is told by the MR11 value itself, not by its hex text.
        std::string label = json_integer(attempt, "mr11") == 8
                                ? std::string(kStuckLabel)
                                : fmt::format("MR11={}", quoted_json_text(attempt, "mr11_hex", "?"));
        return fmt::format("  {} ({}) {}{}", addr, dev, label, extras);
    }
    // A failed attempt shows its errno name, else its error text, else "failed". A hint follows
    // only when an errno name is present and errno_hint knows it.
    const std::string* errno_name = json_text(attempt, "errno_name");
    std::string err;
    if (errno_name != nullptr)
        err = quote_capture_value(*errno_name);
    else if (const std::string* error = json_text(attempt, "error"))
        err = quote_capture_value(*error);
    else
        err = "failed";
    std::string_view hint = errno_name != nullptr ? errno_hint(*errno_name) : std::string_view();
    return fmt::format("  {} ({}) {}{}{}", addr, dev, err, hint, extras);
}

// Host adapters whose bus number (-1 when none) is not among `probed`, each
// as "bus {}", in order.
std::vector<std::string> unprobed_adapter_buses(const std::vector<const Json*>& host_adapters,
                                                const std::set<std::int64_t>& probed) {
    std::vector<std::string> buses;
    for (const Json* adapter : host_adapters) {
        // An adapter without an integer bus is looked up as -1, so it is reported as not probed
        // unless some attempt recorded bus -1.
        if (!probed.count(bus_number(*adapter).value_or(-1)))
            buses.push_back(fmt::format("bus {}", bus_text(*adapter)));
    }
    return buses;
}

// The parts of a probe document each branch of the summary reads.
struct ProbeParts {
    const Json& hubs;
    const Json& adapters;
    const Json& attempts;
    const Json* stuck;  // null unless an array
};

// No adapter was listed: the hubs the document names, else the stuck ones,
// else why nothing was probed.
void add_lines_without_adapters(const ProbeParts& probe, std::vector<std::string>& lines) {
    if (!probe.hubs.empty()) {
        // seen starts with the lines already made, such as the dmesg stuck line. A stuck hub whose
        // line repeats one of those or a listed hub is dropped, while listed hubs are all added
        // even when they repeat.
        std::unordered_set<std::string> seen(lines.begin(), lines.end());
        for (const Json& hub : probe.hubs) {
            lines.push_back(hub_line(hub));
            seen.insert(lines.back());
        }
        if (probe.stuck != nullptr) {
            for (const Json& hub : *probe.stuck) {
                std::string line = hub_line(hub);
                if (seen.insert(line).second) lines.push_back(std::move(line));
            }
        }
    } else if (probe.stuck != nullptr && !probe.stuck->empty()) {
        for (const Json& hub : *probe.stuck) lines.push_back(hub_line(hub));
    } else if (probe.attempts.empty()) {
        // With no hubs, no stuck hubs and no attempts, missing i2c devices is reported. With
        // attempts but no hubs, this branch adds no line at all.
        lines.emplace_back(kNoI2cDevices);
    }
}

// Host adapters were found but none was probed.
void add_lines_without_attempts(const ProbeParts& probe, const std::vector<const Json*>& host_adapters,
                                std::vector<std::string>& lines) {
    // Listed hubs replace both the no-hubs message and the adapter list.
    if (!probe.hubs.empty()) {
        for (const Json& hub : probe.hubs) lines.push_back(hub_line(hub));
        return;
    }
    lines.emplace_back(kNoHubs);
    for (const Json* adapter : host_adapters) lines.push_back(adapter_line(*adapter, "  "));
}

// Each probed host adapter with its attempts, then the adapters not probed.
void add_attempt_lines(const ProbeParts& probe, const std::vector<const Json*>& host_adapters,
                       std::vector<std::string>& lines) {
    // No hub was listed although attempts were made, so a reason line comes first: need-root if
    // any attempt hit a permission error, else MR11 unreadable.
    if (probe.hubs.empty()) {
        bool need_root = false;
        for (const Json& attempt : probe.attempts) {
            if (is_permission_failure(attempt)) {
                need_root = true;
                break;
            }
        }
        lines.emplace_back(need_root ? kNeedRoot : kMr11Unreadable);
    }

    // Attempts by bus number (none for an attempt without an integer bus), in
    // order, so each adapter finds its attempts without rescanning them all.
    std::set<std::int64_t> probed;
    // Each attempt list keeps document order. Attempts without an integer bus sit under the empty
    // key and are never counted as probed.
    std::map<std::optional<std::int64_t>, std::vector<const Json*>> attempts_by_bus;
    for (const Json& attempt : probe.attempts) {
        std::optional<std::int64_t> bus = bus_number(attempt);
        if (bus) probed.insert(*bus);
        attempts_by_bus[bus].push_back(&attempt);
    }
    for (const Json* adapter : host_adapters) {
        std::optional<std::int64_t> bus = bus_number(*adapter);
        // An adapter with no integer bus passes only if some attempt's bus is -1. It then shows
        // the attempts that have no bus, if there are any.
        if (!probed.count(bus.value_or(-1))) continue;
        lines.push_back(adapter_line(*adapter, ""));
        auto it = attempts_by_bus.find(bus);
        if (it == attempts_by_bus.end()) continue;
        for (const Json* attempt : it->second) lines.push_back(attempt_line(*attempt));
    }
    // Adapters that no attempt named are gathered onto one line after the probed ones.
    std::vector<std::string> unprobed = unprobed_adapter_buses(host_adapters, probed);
    if (!unprobed.empty())
        lines.push_back(fmt::format("SMBus adapters not probed (no spd5118 devices): {}", join(unprobed, ", ")));
}

}  // namespace

// A hub flagged "stuck" shows the fixed stuck label instead of its MR11 hex, whereas attempt_line
// tests the integer MR11 value. A missing text member shows as "?".
std::string hub_line(const Json& hub) {
    std::string label = json_is_true(hub, "stuck") ? std::string(kStuckLabel)
                                                   : fmt::format("MR11={}", quoted_json_text(hub, "mr11_hex", "?"));
    return fmt::format("bus {} {} ({}) {}", bus_text(hub), quoted_json_text(hub, "addr_hex", "?"),
                       quoted_json_text(hub, "sysfs", "?"), label);
}

std::string hub_probe_summary(const Json& probe) {
    std::vector<std::string> lines;

    // Only string entries are quoted into the line. A non-empty array holding no strings still
    // produces the "dmesg stuck:" line.
    const Json& dmesg_stuck = json_array(probe, "dmesg_stuck");
    if (!dmesg_stuck.empty()) {
        std::vector<std::string_view> texts;
        for (const Json& item : dmesg_stuck) {
            if (item.is_string()) texts.push_back(item.get_ref<const std::string&>());
        }
        lines.push_back(fmt::format("dmesg stuck: {}", quote_capture_list(texts, ", ")));
    }

    const Json* stuck = json_member(probe, "stuck");
    const ProbeParts parts{json_array(probe, "hubs"), json_array(probe, "adapters"), json_array(probe, "attempts"),
                           stuck != nullptr && stuck->is_array() ? stuck : nullptr};

    if (parts.adapters.empty()) {
        add_lines_without_adapters(parts, lines);
        return join(lines, "\n");
    }

    std::vector<const Json*> host_adapters;
    for (const Json& adapter : parts.adapters) {
        if (json_is_true(adapter, "smbus")) host_adapters.push_back(&adapter);
    }
    // Adapters exist but none is flagged smbus, so every adapter is listed under the
    // no-host-adapter message.
    if (host_adapters.empty()) {
        lines.emplace_back(kNoHostAdapter);
        for (const Json& adapter : parts.adapters) lines.push_back(adapter_line(adapter, "  "));
    } else if (parts.attempts.empty()) {
        add_lines_without_attempts(parts, host_adapters, lines);
    } else {
        add_attempt_lines(parts, host_adapters, lines);
    }
    return join(lines, "\n");
}

}  // namespace memwarden
