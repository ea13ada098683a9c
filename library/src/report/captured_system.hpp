#pragma once
// Whether the captures were taken on the firmware, board, kernel and OS that
// run now: the latest capture, its differences from the live system, and the
// last alert capture when it is another one.
#include <string>

#include "report/live_facts.hpp"
#include "records/schema.hpp"

namespace memwarden {

// Lines joined by line feeds, no final one; "_No captures yet._" without
// events. The live facts are read from `snapshot`, falling back to the uname
// release and OS name of `live`.
std::string captured_system_lines(const EventList& events, const Json& snapshot, const LiveFacts& live);

}  // namespace memwarden
