#pragma once
// The SPD5118 hub probe document ("hub.json" of a capture, or the probe
// helper's answer): the plain-text summary the Probe view shows. Its members
// are read with util/json_members, which treats a wrong JSON type as absent.
#include <string>

#include "util/value_types.hpp"

namespace memwarden {

// "bus {} {} ({}) {}" for one hub object (of "hubs" or "stuck").
std::string hub_line(const Json& hub);

// The Probe view's text of one document, lines joined with "\n", no final
// line feed; "" when no line was made.
std::string hub_probe_summary(const Json& probe);

}  // namespace memwarden
