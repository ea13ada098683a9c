#include "report/load_cuts.hpp"

namespace memwarden {

std::vector<LoadCutNote> load_cut_notes(const LoadCuts& cuts) {
    std::vector<LoadCutNote> notes;
    if (cuts.timeline_left_out > 0) notes.push_back({"timeline record(s)", cuts.timeline_left_out, cuts.timeline_read});
    if (cuts.folders_left_out > 0) notes.push_back({"capture folder(s)", cuts.folders_left_out, cuts.folders_read});
    return notes;
}

}  // namespace memwarden
