/*
 * first_word takes the shortest prefix that white space follows, else the whole trimmed text;
 * parse_decimal_i64 checks sign and digits itself and leaves conversion and overflow to
 * std::from_chars.
 */
#include "util/words.hpp"

#include <re2/re2.h>

#include <charconv>

#include "util/text.hpp"

namespace memwarden {

std::string first_word(std::string_view text) {
    static const RE2 word_re(std::string("(.*?)") + kSpaceClass);
    const std::string rest = trim_start(text);
    std::string word;
    // No match means no white space follows, so "ab" comes back whole, while " ab cd" gives "ab".
    if (RE2::PartialMatch(rest, word_re, &word)) return word;
    return rest;
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const bool negative = !digits.empty() && digits.front() == '-';
    // Rejects "+-5": the "+" was stripped only because from_chars accepts no plus sign.
    if (negative && text.front() == '+') return std::nullopt;
    const std::string_view unsigned_part = negative ? digits.substr(1) : digits;
    if (unsigned_part.empty()) return std::nullopt;
    for (char c : unsigned_part)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace memwarden
