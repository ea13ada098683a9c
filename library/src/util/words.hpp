#pragma once
// Small word and number helpers for line-oriented system and session files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace memwarden {

// The text up to the first Unicode white space, after skipping leading white
// space; "" when there is no word.
std::string first_word(std::string_view text);

// An optional "+" or "-" followed by decimal digits only, as a signed 64-bit
// number; nothing when it does not parse or overflows.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

}  // namespace memwarden
