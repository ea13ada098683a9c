#pragma once
// Every piece of SPD5118 hub and module identity evidence the captures hold,
// one Markdown bullet per distinct finding.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.hpp"

namespace memwarden {

// Appends `text` to `lines` unless it is empty or already in `seen`.
void push_if_new(std::set<std::string>& seen, std::vector<std::string>& lines, std::string text);

// The first 32 characters of a page-0 head in groups of two, joined by blanks.
std::string page0_head_groups(std::string_view head);

// The heading and the bullets, or the paragraph telling how to capture such
// evidence; no final line feed.
std::string hub_evidence(const EventList& events, const std::vector<Transition>& transitions);

}  // namespace memwarden
