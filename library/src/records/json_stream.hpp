#pragma once
// Strict JSON documents with a nesting limit, and the tolerant reader that
// walks a stream of JSON values (the timeline) object by object.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/text_window.hpp"
#include "util/value_types.hpp"

namespace memwarden {

// Arrays and objects nested this many levels deep (the outermost counts as
// one) are a parse error.
inline constexpr int kJsonNestingLimit = 128;

// Called for every object key with its depth (1 for the keys of the outermost
// object); returning false fails the parse.
using JsonKeyCheck = std::function<bool(int depth, const std::string& key)>;

// Exactly one JSON value with only space, tab, line feed or carriage return
// around it; nothing on any error (a byte-order mark included).
std::optional<Json> parse_json_document(std::string_view text, const JsonKeyCheck& key_check = {});

// A JSON document (a capture file, the baseline) or one object of the
// timeline holding more values than this is unusable, as an over-cap file is:
// real ones hold a few hundred at most.
inline constexpr std::size_t kJsonValueBudget = 100'000;

// The timeline's records (its objects, one per line as the suite writes them)
// read at most: the newest ones, so that what happened last is never what is
// lost. About eight years of a busy machine's captures.
inline constexpr std::size_t kTimelineRecordBudget = 50'000;

// The memory one record of the stream is reckoned to take once built, from
// its text: an event, its text, and a tree node for each value past the first
// few keys. A string costs its bytes, whatever punctuation it holds: only the
// "{", "[" and "," outside strings make values. Never less than what the
// record takes, within a small factor.
std::size_t json_record_cost(std::string_view record);
// The same from the record's length and those marks of it.
std::size_t json_record_cost(std::size_t length, std::size_t marks);

// What a walk over a stream of records read.
struct StreamRead {
    std::size_t read = 0;      // records visited
    std::size_t left_out = 0;  // records not visited
    std::size_t cost = 0;      // json_record_cost of those visited
    // Whether every record left out is older than every one visited.
    bool left_out_older = true;
};

// Calls `visit` for every top-level object of the stream, in text order,
// skipping what does not parse and resynchronising at the next "{". Only the
// newest records are visited: from the newest back, each whose
// json_record_cost fits in what is left of `cost_budget` (one that does not
// is left out on its own, and older ones that fit are still read), at most
// `record_budget` of them. The reckoning looks back over the newest
// 4 × `record_budget` records at most: only a text made for it leaves out that
// many for their size, and anything older is left out.
StreamRead for_each_json_object(std::string_view text, const std::function<void(Json&&)>& visit,
                                std::size_t record_budget = kTimelineRecordBudget,
                                std::size_t cost_budget = static_cast<std::size_t>(-1));

// The same over a text read a window at a time (a file too large to hold);
// `building`, when given, is called with the number of records about to be
// visited. A text that turns out not usable (a file that is not UTF-8 or
// shrank while read) visits nothing and reads as empty. A record whose bytes
// cannot be had again as the walk saw them (TextSource::bytes) is left out.
StreamRead for_each_json_object(TextSource& text, const std::function<void(Json&&)>& visit,
                                std::size_t record_budget = kTimelineRecordBudget,
                                std::size_t cost_budget = static_cast<std::size_t>(-1),
                                const std::function<void(std::size_t)>& building = {});

}  // namespace memwarden
