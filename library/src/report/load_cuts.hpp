#pragma once
// What a load left out to keep within its budgets, as the reports name it
// beside their counts: those counts start later than the files do.
#include <cstddef>
#include <string_view>
#include <vector>

#include "records/schema.hpp"

namespace memwarden {

struct LoadCutNote {
    std::string_view what;  // "timeline record(s)" or "capture folder(s)"
    std::size_t left_out;
    std::size_t read;
};

// One note for each part of the load that left something out; none when
// nothing was.
std::vector<LoadCutNote> load_cut_notes(const LoadCuts& cuts);

}  // namespace memwarden
