#pragma once
// The SPD5118 hub probe document ("hub.json" of a capture, or the probe
// helper's answer): accessors that treat a member of the wrong JSON type as
// absent, and the plain-text summary the Probe view shows.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/schema.hpp"

namespace memwarden {

// Member accessors on any JSON value. A value that is not an object has no
// members; a member of another type than asked for counts as absent.

// The array member, or an empty array.
const Json& probe_array(const Json& object, std::string_view key);
// The text member, or null.
const std::string* probe_text(const Json& object, std::string_view key);
// The text member, or `fallback`.
std::string probe_text_or(const Json& object, std::string_view key, std::string_view fallback);
// Whether the member is the boolean true.
bool probe_is_true(const Json& object, std::string_view key);
// The integer member as a signed 64-bit number; nothing for any other value
// (text, fraction, null, missing, or an unsigned value that does not fit).
std::optional<std::int64_t> probe_integer(const Json& object, std::string_view key);
// probe_integer of "bus".
std::optional<std::int64_t> probe_bus_number(const Json& object);
// The compact JSON text of "bus": digits, a quoted text, "null" when missing.
std::string probe_bus_text(const Json& object);

// The hint shown after the errno name of a failed attempt ("" when none).
std::string_view errno_hint(std::string_view errno_name);

// "bus {} {} ({}) {}" for one hub object (of "hubs" or "stuck").
std::string hub_line(const Json& hub);

// The line of one probe attempt, two leading blanks.
std::string attempt_line(const Json& attempt);

// Host adapters (objects with "smbus" true) whose bus number (-1 when none) is
// not among `probed`, each as "bus {}", in order.
std::vector<std::string> unprobed_adapter_buses(const std::vector<const Json*>& host_adapters,
                                                const std::set<std::int64_t>& probed);

// The Probe view's text of one document, lines joined with "\n", no final
// line feed; "" when no line was made.
std::string hub_probe_summary(const Json& probe);

}  // namespace memwarden
