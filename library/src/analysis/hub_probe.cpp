#include "analysis/hub_probe.hpp"

#include <limits>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "util/text.hpp"

namespace memwarden {
namespace {

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() ? &*it : nullptr;
}

constexpr std::string_view kStuckLabel = "STUCK MR11=0x08";
constexpr std::string_view kNoI2cDevices = "No /dev/i2c-* devices (need the i2c-dev module).";
constexpr std::string_view kNoHostAdapter = "No host SMBus adapter matched (PIIX4 / I801 / FCH / AMD SMBus).";
constexpr std::string_view kNoHubs = "No spd5118 hub devices in sysfs on host SMBus adapters.";
constexpr std::string_view kMr11Unreadable = "spd5118 hubs found, but MR11 could not be read.";
constexpr std::string_view kNeedRoot = "spd5118 hubs found, but /dev/i2c-* could not be opened (need root).";

std::string adapter_line(const Json& adapter, std::string_view indent) {
    return fmt::format("{}bus {} {}", indent, probe_bus_text(adapter), probe_text_or(adapter, "name", "?"));
}

bool is_permission_failure(const Json& attempt) {
    const std::string* name = probe_text(attempt, "errno_name");
    return name != nullptr && (*name == "EPERM" || *name == "EACCES");
}

}  // namespace

const Json& probe_array(const Json& object, std::string_view key) {
    static const Json empty = Json::array();
    const Json* value = member(object, key);
    return value != nullptr && value->is_array() ? *value : empty;
}

const std::string* probe_text(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::string probe_text_or(const Json& object, std::string_view key, std::string_view fallback) {
    const std::string* text = probe_text(object, key);
    return text != nullptr ? *text : std::string(fallback);
}

bool probe_is_true(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> probe_integer(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> probe_bus_number(const Json& object) {
    return probe_integer(object, "bus");
}

std::string probe_bus_text(const Json& object) {
    const Json* value = member(object, "bus");
    if (value == nullptr) return "null";
    return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string_view errno_hint(std::string_view errno_name) {
    if (errno_name == "EIO") return " (transfer failed)";
    if (errno_name == "ENXIO") return " (no ACK)";
    if (errno_name == "EBUSY") return " (kernel driver holds the address)";
    if (errno_name == "EPERM" || errno_name == "EACCES") return " (need root to open /dev/i2c-*)";
    return {};
}

std::string hub_line(const Json& hub) {
    std::string label = probe_is_true(hub, "stuck") ? std::string(kStuckLabel)
                                                    : fmt::format("MR11={}", probe_text_or(hub, "mr11_hex", "?"));
    return fmt::format("bus {} {} ({}) {}", probe_bus_text(hub), probe_text_or(hub, "addr_hex", "?"),
                       probe_text_or(hub, "sysfs", "?"), label);
}

std::string attempt_line(const Json& attempt) {
    const std::string addr = probe_text_or(attempt, "addr_hex", "?");
    const std::string dev = probe_text_or(attempt, "sysfs", "?");
    std::string extras;
    if (const std::string* driver = probe_text(attempt, "driver")) extras = fmt::format(" driver={}", *driver);
    if (probe_is_true(attempt, "forced")) extras += " (forced)";

    if (probe_is_true(attempt, "ok")) {
        // A stuck attempt is told by the MR11 value itself, not by its hex text.
        std::string label = probe_integer(attempt, "mr11") == 8
                                ? std::string(kStuckLabel)
                                : fmt::format("MR11={}", probe_text_or(attempt, "mr11_hex", "?"));
        return fmt::format("  {} ({}) {}{}", addr, dev, label, extras);
    }
    const std::string* errno_name = probe_text(attempt, "errno_name");
    std::string err;
    if (errno_name != nullptr)
        err = *errno_name;
    else if (const std::string* error = probe_text(attempt, "error"))
        err = *error;
    else
        err = "failed";
    std::string_view hint = errno_name != nullptr ? errno_hint(*errno_name) : std::string_view();
    return fmt::format("  {} ({}) {}{}{}", addr, dev, err, hint, extras);
}

std::vector<std::string> unprobed_adapter_buses(const std::vector<const Json*>& host_adapters,
                                                const std::set<std::int64_t>& probed) {
    std::vector<std::string> buses;
    for (const Json* adapter : host_adapters) {
        if (!probed.count(probe_bus_number(*adapter).value_or(-1)))
            buses.push_back(fmt::format("bus {}", probe_bus_text(*adapter)));
    }
    return buses;
}

std::string hub_probe_summary(const Json& probe) {
    std::vector<std::string> lines;

    const Json& dmesg_stuck = probe_array(probe, "dmesg_stuck");
    if (!dmesg_stuck.empty()) {
        std::vector<std::string> texts;
        for (const Json& item : dmesg_stuck) {
            if (item.is_string()) texts.push_back(item.get<std::string>());
        }
        lines.push_back(fmt::format("dmesg stuck: {}", join(texts, ", ")));
    }

    const Json& hubs = probe_array(probe, "hubs");
    const Json& adapters = probe_array(probe, "adapters");
    const Json& attempts = probe_array(probe, "attempts");
    const Json* stuck = member(probe, "stuck");
    if (stuck != nullptr && !stuck->is_array()) stuck = nullptr;

    if (adapters.empty()) {
        if (!hubs.empty()) {
            std::unordered_set<std::string> seen(lines.begin(), lines.end());
            for (const Json& hub : hubs) {
                lines.push_back(hub_line(hub));
                seen.insert(lines.back());
            }
            if (stuck != nullptr) {
                for (const Json& hub : *stuck) {
                    std::string line = hub_line(hub);
                    if (seen.insert(line).second) lines.push_back(std::move(line));
                }
            }
        } else if (stuck != nullptr && !stuck->empty()) {
            for (const Json& hub : *stuck) lines.push_back(hub_line(hub));
        } else if (attempts.empty()) {
            lines.emplace_back(kNoI2cDevices);
        }
        return join(lines, "\n");
    }

    std::vector<const Json*> host_adapters;
    for (const Json& adapter : adapters) {
        if (probe_is_true(adapter, "smbus")) host_adapters.push_back(&adapter);
    }
    if (host_adapters.empty()) {
        lines.emplace_back(kNoHostAdapter);
        for (const Json& adapter : adapters) lines.push_back(adapter_line(adapter, "  "));
        return join(lines, "\n");
    }

    if (attempts.empty()) {
        if (!hubs.empty()) {
            for (const Json& hub : hubs) lines.push_back(hub_line(hub));
        } else {
            lines.emplace_back(kNoHubs);
            for (const Json* adapter : host_adapters) lines.push_back(adapter_line(*adapter, "  "));
        }
        return join(lines, "\n");
    }

    if (hubs.empty()) {
        bool need_root = false;
        for (const Json& attempt : attempts) {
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
    std::map<std::optional<std::int64_t>, std::vector<const Json*>> attempts_by_bus;
    for (const Json& attempt : attempts) {
        std::optional<std::int64_t> bus = probe_bus_number(attempt);
        if (bus) probed.insert(*bus);
        attempts_by_bus[bus].push_back(&attempt);
    }
    for (const Json* adapter : host_adapters) {
        std::optional<std::int64_t> bus = probe_bus_number(*adapter);
        if (!probed.count(bus.value_or(-1))) continue;
        lines.push_back(adapter_line(*adapter, ""));
        auto it = attempts_by_bus.find(bus);
        if (it == attempts_by_bus.end()) continue;
        for (const Json* attempt : it->second) lines.push_back(attempt_line(*attempt));
    }
    std::vector<std::string> unprobed = unprobed_adapter_buses(host_adapters, probed);
    if (!unprobed.empty())
        lines.push_back(fmt::format("SMBus adapters not probed (no spd5118 devices): {}", join(unprobed, ", ")));
    return join(lines, "\n");
}

}  // namespace memwarden
