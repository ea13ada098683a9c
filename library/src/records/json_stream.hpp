#pragma once
// Strict JSON documents with a nesting limit, and the tolerant reader that
// walks a stream of JSON values (the timeline) object by object.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Calls `visit` for every top-level object of the stream, in text order,
// skipping what does not parse and resynchronising at the next "{". Only the
// newest `record_budget` records are visited; returns how many earlier ones
// were left out.
std::size_t for_each_json_object(std::string_view text, const std::function<void(Json&&)>& visit,
                                 std::size_t record_budget = kTimelineRecordBudget);

}  // namespace memwarden
