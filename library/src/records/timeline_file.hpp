#pragma once
// Reading a state folder's "timeline.jsonl": its newest records within the
// timeline's budgets, made into events, without holding a file of any size
// whole and without mapping it.
#include <cstddef>
#include <functional>
#include <string>

#include "records/json_stream.hpp"
#include "records/schema.hpp"
#include "util/text_window.hpp"

namespace memwarden {

// Timelines up to this size are read whole and walked in memory: a real one
// is a few megabytes. A larger one can only be made to be one, and is read a
// window at a time.
inline constexpr std::size_t kTimelineHeldWhole = std::size_t{32} << 20;

// Calls `reserve` with a likely bound of the events (at most the records the
// reader keeps), then `add` with each event of the timeline at `path`, in text
// order, the newest that fit `cost_budget`; nothing when the file is unusable:
// not a regular file within its cap, not UTF-8 throughout, or shorter than it
// was when opened by the time it was read (another process truncating it).
// The file is never mapped, so no change to it while it is read ends the
// process. A record is built from its bytes read again after the walk found
// it, and only when the stretch of the file they lie in (FileText::kStretch)
// still holds what the walk read there: the records of a stretch another
// process rewrote meanwhile are left out, as a record that does not fit is.
StreamRead for_each_timeline_event(const std::string& path, std::size_t cost_budget,
                                   const std::function<void(std::size_t)>& reserve,
                                   const std::function<void(TimelineEvent&&)>& add);

// The same over a timeline already opened to be read a window at a time,
// whatever its size: the road of a file over kTimelineHeldWhole.
StreamRead for_each_timeline_event(FileText& text, std::size_t cost_budget,
                                   const std::function<void(std::size_t)>& reserve,
                                   const std::function<void(TimelineEvent&&)>& add);

}  // namespace memwarden
