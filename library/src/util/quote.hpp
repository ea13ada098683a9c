#pragma once
// The one cut every report applies to a text it quotes from a capture folder,
// the timeline or another file of the state folder: however long one value
// is, the Status, Analyze, Report and Probe texts stay small.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/value_types.hpp"

namespace memwarden {

// Far beyond any real value: the kernel's own log lines stay under 1 KiB, and
// board names, part numbers and hub fields are a few dozen bytes.
inline constexpr std::size_t QUOTED_VALUE_BYTES = 2000;

// `value` itself when it holds at most QUOTED_VALUE_BYTES bytes. Otherwise its
// first bytes up to that bound, cut back to the start of a UTF-8 character,
// followed by "… (cut: 8,388,000 more bytes)". The mark holds no "|", "`", "_",
// "*" or "[", so it stays plain text in a Markdown table cell, a code span or a
// code block.
std::string quote_capture_value(std::string_view value);

// A list a capture holds (hub addresses, say) as one value: the items joined
// by `separator`, cut as quote_capture_value cuts the joined text, without
// joining more of them than is shown.
std::string quote_capture_list(const std::vector<std::string_view>& items, std::string_view separator);

// quote_capture_value of the field, or `fallback` when the map lacks it.
std::string quoted_or(const TextMap& map, const std::string& key, std::string_view fallback);

// The same, `fallback` also for an empty field.
std::string quoted_nonempty_or(const TextMap& map, const std::string& key, std::string_view fallback);

// quote_capture_value of a JSON object's text member, or `fallback` when it is
// missing or no text.
std::string quoted_json_text(const Json& object, std::string_view key, std::string_view fallback);

}  // namespace memwarden
