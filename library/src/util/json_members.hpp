#pragma once
// Reading members of JSON documents we did not write (captures, the probe
// helper's answers): a value that is not an object has no members, and a
// member of another JSON type than asked for counts as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/value_types.hpp"

namespace memwarden {

// The member of an object, or null.
const Json* json_member(const Json& object, std::string_view key);

// The text member, or null.
const std::string* json_text(const Json& object, std::string_view key);

// The text member when it is not empty, or null.
const std::string* json_nonempty_text(const Json& object, std::string_view key);

// The text member, or `fallback` when it is missing or not a text.
std::string json_text_or(const Json& object, std::string_view key, std::string_view fallback);

// The array member, or an empty array.
const Json& json_array(const Json& object, std::string_view key);

// Whether the member is the boolean true.
bool json_is_true(const Json& object, std::string_view key);

// The integer member as a signed 64-bit number; nothing for any other value
// (text, fraction, null, missing, or an unsigned value that does not fit).
std::optional<std::int64_t> json_integer(const Json& object, std::string_view key);

}  // namespace memwarden
