#pragma once
// The Markdown bullets describing the machine now, for the ticket.
#include <string>

#include "report/live_facts.hpp"
#include "records/schema.hpp"

namespace memwarden {

// Joined by line feeds, no final one. Reads "SPD_NOW" and "NOTICE" of
// `state_dir`; the running system's facts come from `live`.
std::string current_state_bullets(const std::string& state_dir, const EventList& events, const Baseline& baseline,
                                  const LiveFacts& live);

}  // namespace memwarden
