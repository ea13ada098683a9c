/*
 * Builds the ticket's evidence and reproduction sections from one analysis. ticket_attachments
 * writes the capture-log pointer, then one note per load cut, then a present-or-missing line for
 * each name in ATTACHMENT_FILES and for each SPD page-0 dump in the chosen event folder.
 * repro_steps puts a fixed test loop after the analysis's pattern text.
 */
#include "ticket/attachments.hpp"

#include <sys/stat.h>

#include <vector>

#include <fmt/format.h>

#include "records/folder_listing.hpp"
#include "report/load_cuts.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// A file counts as present only when stat succeeds, it is a regular file and it holds at least one
// byte. stat follows symlinks, so a link to a non-empty regular file counts, while an empty
// capture is reported as missing.
bool non_empty_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

std::string ticket_attachments(const Analysis& analysis) {
    std::vector<std::string> lines{
        fmt::format("Capture logs: `{}` (timeline.jsonl, ALERTS.log, baseline.json, events/).",
                    utf8_lossy(analysis.state_dir)),
        "`memwarden package` builds a tarball of the same.",
    };
    // Beside the logs it names: the counts of the whole ticket cover less
    // than the timeline file holds.
    for (const LoadCutNote& note : load_cut_notes(analysis.cuts)) {
        lines.emplace_back();
        lines.push_back(
            fmt::format("_{} left out of this report: {} are read._", left_out_words(note), read_words(note)));
    }
    lines.emplace_back();
    lines.emplace_back("Files in the last corrupt (or latest) event directory:");
    // The last alert wins over the latest event. When neither exists, the folder is left empty.
    const EventPtr& chosen = analysis.last_alert ? analysis.last_alert : analysis.latest;
    const std::string folder = chosen ? chosen->dir : std::string();
    // Returning here skips both the per-file lines and the dump lines, so a missing folder gives
    // one line instead of nine "missing" entries.
    if (!is_directory(folder)) {
        lines.emplace_back("- _event directory missing_");
        return join(lines, "\n");
    }
    for (const char* name : ATTACHMENT_FILES) {
        lines.push_back(
            fmt::format("- `{}`: {}", name, non_empty_regular_file(path_join(folder, name)) ? "present" : "missing"));
    }
    const std::vector<std::string> dumps = spd_page0_files(folder);
    for (const std::string& dump : dumps) {
        lines.push_back(fmt::format("- `{}`: present", utf8_lossy(path_file_name(dump))));
    }
    // Dump names vary, so when none is found a single wildcard line stands for all of them.
    if (dumps.empty()) lines.emplace_back("- `spd-page0-*.txt`: missing");
    return join(lines, "\n");
}

std::string repro_steps(const Analysis& analysis) {
    return fmt::format(
        "{}\n\nSuggested loop: known-healthy boot → N suspend/resume cycles → warm reboot → inspect "
        "`memwarden status`.",
        analysis.pattern);
}

}  // namespace memwarden
