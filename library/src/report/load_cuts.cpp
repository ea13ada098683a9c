/*
 * Turns the load's cut counts into notes and into the words that reports place around them.
 */
#include "report/load_cuts.hpp"

#include <fmt/format.h>

namespace memwarden {

std::vector<LoadCutNote> load_cut_notes(const LoadCuts& cuts) {
    std::vector<LoadCutNote> notes;
    // A zero count adds no note; when both parts were cut, the timeline note comes first.
    if (cuts.timeline_left_out > 0)
        notes.push_back(
            {"timeline record(s)", cuts.timeline_left_out, cuts.timeline_read, cuts.timeline_left_out_older});
    if (cuts.folders_left_out > 0)
        notes.push_back({"capture folder(s)", cuts.folders_left_out, cuts.folders_read, cuts.folders_left_out_older});
    return notes;
}

std::string left_out_words(const LoadCutNote& note) {
    if (note.older) return fmt::format("{} earlier {}", note.left_out, note.what);
    return fmt::format("{} {}", note.left_out, note.what);
}

std::string read_words(const LoadCutNote& note) {
    // With 200 read and older set this gives "the newest 200".
    if (note.older) return fmt::format("the newest {}", note.read);
    return std::to_string(note.read);
}

}  // namespace memwarden
