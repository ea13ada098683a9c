#pragma once
// The Status view: a short plain-text summary, every line ending with a line
// feed.
#include <string>

#include "analysis/analysis.hpp"
#include "report/live_facts.hpp"

namespace memwarden {

std::string status_text(const EventList& events, const Analysis& analysis, const LiveFacts& live);

}  // namespace memwarden
