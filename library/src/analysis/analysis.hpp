#pragma once
// The analysis of one loaded state folder: boots, healthy-to-corrupt
// transitions, the SPD verdict and the reproduction pattern.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records/schema.hpp"

namespace memwarden {

// One boot of the timeline, "unknown" for events without a boot id.
struct BootGroup {
    std::string boot_id;
    EventList events;  // timeline order
};

// Consecutive events of one list, shared with every other run of that list:
// a timeline whose alerts all walk back to its start costs no copy per alert.
class EventRun {
public:
    EventRun() = default;
    EventRun(EventList events)  // NOLINT: a list of its own
        : list_(std::make_shared<const EventList>(std::move(events))), begin_(0), end_(list_->size()) {}
    EventRun(std::initializer_list<EventPtr> events) : EventRun(EventList(events)) {}
    // Events [begin, end) of `list`.
    EventRun(std::shared_ptr<const EventList> list, std::size_t begin, std::size_t end)
        : list_(std::move(list)), begin_(begin), end_(end) {}

    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }
    const EventPtr* begin() const { return list_ ? list_->data() + begin_ : nullptr; }
    const EventPtr* end() const { return list_ ? list_->data() + end_ : nullptr; }
    const EventPtr& operator[](std::size_t i) const { return (*list_)[begin_ + i]; }

    friend bool operator==(const EventRun& run, const EventList& list) {
        return std::equal(run.begin(), run.end(), list.begin(), list.end());
    }

private:
    std::shared_ptr<const EventList> list_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// One healthy-to-corrupt transition.
struct Transition {
    EventPtr alert_event;
    std::string boot_kind;
    EventRun sequence;  // from where the walk back stopped up to the alert, alert last
    std::vector<std::string> stuck_hubs;
    std::vector<DimmRecord> anomalous_dimms;
    std::string mem_sleep;
    EventPtr healthy_before;  // null when absent
    std::uint64_t sleeps_before = 0;
};

struct Analysis {
    std::vector<BootGroup> boots;
    std::vector<Transition> transitions;
    Baseline baseline;
    std::string spd_now;  // "corrupted", "healthy" or "unknown"
    std::string pattern;
    std::string state_dir;
    EventPtr last_alert;    // null when absent
    EventPtr last_healthy;  // null when absent
    EventPtr latest;        // null when absent
    TextMap dmi;
    std::uint64_t recorded_suspends = 0;
    std::uint64_t alert_count = 0;
    // What the load left out (only the newest are read), so the reports can
    // say their counts start later. build_analysis sees only the events and
    // leaves it empty; the loader of a state folder sets it.
    LoadCuts cuts;
};

// Event names counted as a sleep anywhere in the analysis.
bool is_sleep_event(const std::string& name);

std::vector<BootGroup> group_by_boot(const EventList& events);
std::string derive_boot_kind(const EventList& events, std::size_t index);
// The same for `event` when `before` is the nearest earlier event whose raw
// boot id differs from its own (null when none): for a caller that already
// knows that event and must not scan back for it.
std::string derive_boot_kind(const TimelineEvent& event, const TimelineEvent* before);
std::string boot_kind_from_last_event(const std::string& event_name);

std::vector<Transition> find_transitions(const EventList& events);
// The same from the groups group_by_boot gave for these events, so that one
// analysis groups its timeline once.
std::vector<Transition> find_transitions(const EventList& events, const std::vector<BootGroup>& boots);
std::string reproduction_pattern(const std::vector<BootGroup>& boots, const std::vector<Transition>& transitions);

// The live DMI identity wins; otherwise the latest captured one.
TextMap effective_dmi(const EventList& events, const TextMap& live_dmi);

// `live_dmi` is the running system's DMI identity; the overload without it
// reads /sys/class/dmi/id.
Analysis build_analysis(const EventList& events, const std::string& state_dir, const TextMap& live_dmi);
Analysis build_analysis(const EventList& events, const std::string& state_dir);

}  // namespace memwarden
