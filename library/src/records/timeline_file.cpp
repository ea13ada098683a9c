#include "records/timeline_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "util/files.hpp"
#include "util/record_count.hpp"

namespace memwarden {
namespace {

// A timeline larger than this is mapped, not read: only the newest records
// within the budgets are kept, and what lies before them is walked once and
// let go, so a timeline at its cap does not take its size in memory. A real
// one is a few megabytes; one this large can only be made to be one.
constexpr std::size_t kTimelineMapped = std::size_t{128} << 20;

}  // namespace

StreamRead for_each_timeline_event(const std::string& path, std::size_t cost_budget,
                                   const std::function<void(std::size_t)>& reserve,
                                   const std::function<void(TimelineEvent&&)>& add) {
    const auto read = [&](std::string_view text, const TextPassed& passed) {
        // Counting stops at the budget: a text of millions of lines is not
        // walked twice for a figure that is only a hint, nor is a mapped one.
        if (!passed) reserve(std::min(count_lines_up_to(text, kTimelineRecordBudget), kTimelineRecordBudget));
        return for_each_json_object(
            text,
            [&](Json&& object) {
                if (auto event = timeline_event_from_value(std::move(object))) add(std::move(*event));
            },
            kTimelineRecordBudget, cost_budget, passed);
    };
    // One bad byte anywhere spoils the whole file: read_text_file refuses it,
    // and so does map_text_file.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) > kTimelineMapped) {
        const std::optional<MappedText> mapped = map_text_file(path, kTimelineCap);
        if (!mapped) return {};
        return read(mapped->view(), [&](std::size_t offset) { mapped->release_before(offset); });
    }
    const std::optional<std::string> text = read_text_file(path, kTimelineCap);
    if (!text) return {};
    return read(*text, {});
}

}  // namespace memwarden
