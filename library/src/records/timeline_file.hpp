#pragma once
// Reading a state folder's "timeline.jsonl": its newest records within the
// timeline's budgets, made into events, without holding a file of any size
// whole.
#include <cstddef>
#include <functional>
#include <string>

#include "records/json_stream.hpp"
#include "records/schema.hpp"

namespace memwarden {

// Calls `reserve` with a likely bound of the events (at most the records the
// reader keeps), then `add` with each event of the timeline at `path`, in text
// order, the newest that fit `cost_budget`; nothing when the file is unusable
// or not UTF-8 throughout.
StreamRead for_each_timeline_event(const std::string& path, std::size_t cost_budget,
                                   const std::function<void(std::size_t)>& reserve,
                                   const std::function<void(TimelineEvent&&)>& add);

}  // namespace memwarden
