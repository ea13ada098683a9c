#pragma once
// What a load left out to keep within its budgets, as the reports name it
// beside their counts: those counts cover less than the files hold.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/schema.hpp"

namespace memwarden {

struct LoadCutNote {
    std::string_view what;  // "timeline record(s)" or "capture folder(s)"
    std::size_t left_out;
    std::size_t read;
    bool older;  // every one left out is older than every one read
};

// One note for each part of the load that left something out; none when
// nothing was.
std::vector<LoadCutNote> load_cut_notes(const LoadCuts& cuts);

// The note's two counts as every report words them: "N earlier timeline
// record(s)" and "the newest M" only when what was left out is all older
// than what was read, "N timeline record(s)" and "M" otherwise, since an
// item too large for the budget may be a new one.
std::string left_out_words(const LoadCutNote& note);
std::string read_words(const LoadCutNote& note);

}  // namespace memwarden
