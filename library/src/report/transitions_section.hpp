#pragma once
// Each healthy-to-corrupt transition for a ticket: the last healthy capture,
// how the boot started, the identity changes and the event sequence.
#include <cstddef>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"

namespace memwarden {

// How many transitions the reports describe, each in its own lines: a real
// year of use stays far below it, while tens of thousands of alerts without a
// boot id (each its own transition) made reports of tens of MB.
inline constexpr std::size_t TRANSITIONS_DESCRIBED = 1000;

// No trailing white space; an italic notice when there is no transition.
// Past TRANSITIONS_DESCRIBED transitions, a line counts the later ones.
std::string transitions_section(const std::vector<Transition>& transitions);

}  // namespace memwarden
