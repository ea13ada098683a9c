#include "records/timeline_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "util/files.hpp"
#include "util/record_count.hpp"

namespace memwarden {
namespace {

std::function<void(Json&&)> adding(const std::function<void(TimelineEvent&&)>& add) {
    return [&add](Json&& object) {
        if (auto event = timeline_event_from_value(std::move(object))) add(std::move(*event));
    };
}

}  // namespace

StreamRead for_each_timeline_event(FileText& text, std::size_t cost_budget,
                                   const std::function<void(std::size_t)>& reserve,
                                   const std::function<void(TimelineEvent&&)>& add) {
    return for_each_json_object(text, adding(add), kTimelineRecordBudget, cost_budget, reserve);
}

StreamRead for_each_timeline_event(const std::string& path, std::size_t cost_budget,
                                   const std::function<void(std::size_t)>& reserve,
                                   const std::function<void(TimelineEvent&&)>& add) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) > kTimelineHeldWhole) {
        const std::unique_ptr<FileText> file = FileText::open(path, kTimelineCap);
        if (!file) return {};
        return for_each_timeline_event(*file, cost_budget, reserve, add);
    }
    // One bad byte anywhere spoils the whole file: read_text_file refuses it.
    const std::optional<std::string> text = read_text_file(path, kTimelineCap);
    if (!text) return {};
    // Counting stops at the budget: a text of millions of lines is not walked
    // twice for a figure that is only a hint.
    reserve(std::min(count_lines_up_to(*text, kTimelineRecordBudget), kTimelineRecordBudget));
    return for_each_json_object(*text, adding(add), kTimelineRecordBudget, cost_budget);
}

}  // namespace memwarden
