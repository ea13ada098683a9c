#pragma once
// The Analyze view: one Markdown document explaining the timeline.
#include <string>
#include <string_view>

#include "analysis/analysis.hpp"
#include "report/live_facts.hpp"

namespace memwarden {

// Underscore emphasis of one line: group 1 is the text between the pair.
inline constexpr const char* EMPHASIS_PATTERN = "_([^_\n]+)_";

// Every match of EMPHASIS_PATTERN, left to right in one pass, replaced by its
// inner text.
std::string remove_emphasis(std::string_view text);

std::string analyze_report(const EventList& events, const Analysis& analysis, const LiveFacts& live);

}  // namespace memwarden
