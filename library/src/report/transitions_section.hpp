#pragma once
// Each healthy-to-corrupt transition for a ticket: the last healthy capture,
// how the boot started, the identity changes and the event sequence.
#include <string>
#include <vector>

#include "analysis/analysis.hpp"

namespace memwarden {

// No trailing white space; an italic notice when there is no transition.
std::string transitions_section(const std::vector<Transition>& transitions);

}  // namespace memwarden
