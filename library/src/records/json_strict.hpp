#pragma once
// The strict JSON parser behind the documents and the timeline reader: it can
// build a value, only check one, or also count the values it passes.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "records/json_stream.hpp"
#include "util/text.hpp"
#include "util/value_types.hpp"

namespace memwarden::json_detail {

// Bytes a string holds as they stand: printable ASCII but the quote and the
// backslash.
inline constexpr std::array<bool, 256> kPlainStringByte = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

// The first byte from `at` on that is not plain string text, eight bytes at a
// time: a huge string value costs what a memchr over it does.
inline const char* skip_plain_string(const char* at, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    while (end - at >= 8) {
        std::uint64_t w;
        std::memcpy(&w, at, sizeof w);
        // Any byte below 0x20, the quote, the backslash or a high byte.
        const std::uint64_t special =
            ((w - kOnes * 0x20) & ~w) | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) | w;
        if (special & kHighs) break;
        at += 8;
    }
    while (at != end && kPlainStringByte[static_cast<unsigned char>(*at)]) ++at;
    return at;
}

// A strict JSON parser: the same answer as the general parser with the
// nesting limit, on every text. With `Build` it makes the value; without, it
// only says whether there is one, holding nothing of it, so a broken or a
// skipped value of any size costs no memory. It stops at the first byte that
// cannot continue a value, so a failed start never reads past its first error.
// With `Count` it also fails at the first value past `budget` (every value
// counts: the outermost, each member value and each array item), so a value
// of millions of tiny ones costs a short read to refuse.
template <bool Build, bool Count = false>
class StrictParser {
public:
    explicit StrictParser(std::string_view text, std::size_t budget = 0)
        : at_(text.data()), end_(text.data() + text.size()), values_left_(budget) {}

    // Whether the last parse failed because the values passed the budget.
    bool over_budget() const { return over_budget_; }

    // Asks `check` about every object key as it is read, with the number of
    // containers open around it (1 for the keys of the outermost object); a
    // key it refuses fails the parse.
    void check_keys(const JsonKeyCheck* check) { key_check_ = check; }

    // The one value of the whole text, white space around it. As in the
    // general parser, a NUL byte where a token could start ends the text.
    bool document(Json* out) {
        skip_space();
        if (!value_at(out, 0)) return false;
        skip_space();
        return at_ == end_ || *at_ == '\0';
    }

    // The value at the very start of the text and its length in bytes; what
    // follows it is not looked at.
    bool leading(Json* out, std::size_t& length) {
        const char* start = at_;
        if (!value_at(out, 0)) return false;
        length = static_cast<std::size_t>(at_ - start);
        return true;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void skip_space() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\t' || *at_ == '\r')) ++at_;
    }

    bool next_is(char c) const { return at_ != end_ && *at_ == c; }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    template <typename T>
    static void set(Json* out, T&& value) {
        if constexpr (Build) *out = std::forward<T>(value);
    }

    // `open` is the number of containers around the value, as the nesting
    // limit counts them.
    bool value_at(Json* out, int open) {
        if (at_ == end_) return false;
        if constexpr (Count) {
            if (values_left_ == 0) {
                over_budget_ = true;
                return false;
            }
            --values_left_;
        }
        switch (*at_) {
            case '{':
                return open + 1 < kJsonNestingLimit && object_at(out, open + 1);
            case '[':
                return open + 1 < kJsonNestingLimit && array_at(out, open + 1);
            case '"': {
                if constexpr (Build) {
                    std::string text;
                    if (!string_at(&text)) return false;
                    *out = std::move(text);
                    return true;
                } else {
                    return string_at(nullptr);
                }
            }
            case 't':
                set(out, true);
                return literal("true");
            case 'f':
                set(out, false);
                return literal("false");
            case 'n':
                set(out, nullptr);
                return literal("null");
            default:
                return number_at(out);
        }
    }

    bool object_at(Json* out, int open) {
        ++at_;
        Json::object_t* members = nullptr;
        if constexpr (Build) {
            *out = Json::object();
            members = out->get_ptr<Json::object_t*>();
        }
        skip_space();
        if (next_is('}')) {
            ++at_;
            return true;
        }
        while (true) {
            std::string key;
            if (!next_is('"') || !string_at(Build ? &key : nullptr)) return false;
            if (Build && key_check_ != nullptr && !(*key_check_)(open, key)) return false;
            skip_space();
            if (!next_is(':')) return false;
            ++at_;
            skip_space();
            Json value;
            if (!value_at(&value, open)) return false;
            // A repeated key keeps its last value, as in the general parser.
            if constexpr (Build) members->insert_or_assign(std::move(key), std::move(value));
            skip_space();
            if (next_is(',')) {
                ++at_;
                skip_space();
                continue;
            }
            if (!next_is('}')) return false;
            ++at_;
            return true;
        }
    }

    bool array_at(Json* out, int open) {
        ++at_;
        Json::array_t* items = nullptr;
        if constexpr (Build) {
            *out = Json::array();
            items = out->get_ptr<Json::array_t*>();
        }
        skip_space();
        if (next_is(']')) {
            ++at_;
            return true;
        }
        while (true) {
            Json value;
            if (!value_at(&value, open)) return false;
            if constexpr (Build) items->push_back(std::move(value));
            skip_space();
            if (next_is(',')) {
                ++at_;
                skip_space();
                continue;
            }
            if (!next_is(']')) return false;
            ++at_;
            return true;
        }
    }

    // The digits from `at_` on; how many.
    std::size_t digits() {
        const char* first = at_;
        while (at_ != end_ && is_digit(*at_)) ++at_;
        return static_cast<std::size_t>(at_ - first);
    }

    // A number as the general parser reads it: an integer that fits 64 bits
    // (unsigned without a sign) stays one, anything else is a double, and a
    // double too large to be finite is an error. One that is too small to be
    // anything but zero is a zero of its sign.
    bool number_at(Json* out) {
        const char* start = at_;
        const bool negative = next_is('-');
        if (negative) ++at_;
        const char* int_digits = at_;
        if (next_is('0')) {
            ++at_;
        } else if (digits() == 0) {
            return false;
        }
        const std::size_t int_count = static_cast<std::size_t>(at_ - int_digits);
        const char* frac_digits = nullptr;
        if (next_is('.')) {
            ++at_;
            frac_digits = at_;
            if (digits() == 0) return false;
        }
        const char* frac_end = at_;
        bool integer = frac_digits == nullptr;
        if (next_is('e') || next_is('E')) {
            integer = false;
            ++at_;
            if (next_is('+') || next_is('-')) ++at_;
            if (digits() == 0) return false;
        }
        if (integer) {
            if (negative) {
                std::int64_t value = 0;
                if (std::from_chars(start, at_, value).ec == std::errc()) {
                    set(out, value);
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(start, at_, value).ec == std::errc()) {
                    set(out, value);
                    return true;
                }
            }
        }
        double value = 0;
        const std::errc error = std::from_chars(start, at_, value).ec;
        if (error == std::errc()) {
            set(out, value);
            return true;
        }
        if (error != std::errc::result_out_of_range) return false;
        // Out of range: an overflow fails, an underflow is a zero. The two lie
        // hundreds of decimal orders apart, so the order of the leading digit
        // tells them apart; the exponent saturates far beyond either.
        std::int64_t order = 0;
        if (*int_digits != '0') {
            order = static_cast<std::int64_t>(int_count) - 1;
        } else if (frac_digits != nullptr) {
            const char* first = frac_digits;
            while (first != frac_end && *first == '0') ++first;
            order = -static_cast<std::int64_t>(first - frac_digits) - 1;
        }
        if (frac_end != at_) {
            const char* e = frac_end + 1;
            const bool exp_negative = *e == '-';
            if (*e == '-' || *e == '+') ++e;
            std::int64_t exponent = 0;
            for (; e != at_ && exponent < (std::int64_t{1} << 50); ++e) exponent = exponent * 10 + (*e - '0');
            order += exp_negative ? -exponent : exponent;
        }
        if (order >= 0) return false;
        set(out, negative ? -0.0 : 0.0);
        return true;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; -1 when they are not there.
    int code_unit() {
        if (end_ - at_ < 4) return -1;
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(at_[i]);
            if (digit < 0) return -1;
            unit = unit * 16 + digit;
        }
        at_ += 4;
        return unit;
    }

    static void append_utf8(std::string* out, std::uint32_t cp) {
        if constexpr (Build) {
            if (cp < 0x80) {
                *out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                *out += static_cast<char>(0xC0 | (cp >> 6));
                *out += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                *out += static_cast<char>(0xE0 | (cp >> 12));
                *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                *out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                *out += static_cast<char>(0xF0 | (cp >> 18));
                *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                *out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
    }

    static char escaped(char c) {
        switch (c) {
            case '"':
            case '\\':
            case '/':
                return c;
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            default:
                return 0;
        }
    }

    // The escape after a backslash (already passed).
    bool escape_into(std::string* out) {
        if (at_ == end_) return false;
        const char c = *at_++;
        if (c != 'u') {
            const char byte = escaped(c);
            if (byte == 0) return false;
            if constexpr (Build) *out += byte;
            return true;
        }
        const int first = code_unit();
        if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return false;
        std::uint32_t cp = static_cast<std::uint32_t>(first);
        if (first >= 0xD800 && first <= 0xDBFF) {
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
            at_ += 2;
            const int second = code_unit();
            if (second < 0xDC00 || second > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    // Where the string whose text starts at `from` closes, read lexically (an
    // escape skips the byte after it); `end_` when it never does.
    const char* lexical_string_end(const char* from) const {
        for (const char* p = from; (p = skip_plain_string(p, end_)) != end_; ++p) {
            if (*p == '"') return p;
            if (*p == '\\' && ++p == end_) break;
        }
        return end_;
    }

    // A string from its opening quote. Bytes pass through as they stand,
    // in runs between escapes; a run holding bytes above 0x7F must be valid
    // UTF-8 on its own, since no sequence can span a backslash.
    bool string_at(std::string* out) {
        ++at_;
        const char* run = at_;
        bool high = false;
        bool reserved = false;
        const auto take_run = [&] {
            const std::string_view bytes(run, static_cast<std::size_t>(at_ - run));
            if (high && !is_valid_utf8(bytes)) return false;
            if constexpr (Build) out->append(bytes);
            high = false;
            return true;
        };
        while ((at_ = skip_plain_string(at_, end_)) != end_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                if (!take_run()) return false;
                ++at_;
                return true;
            }
            if (c == '\\') {
                // A string of many escapes would grow by doubling: room for
                // all of it at once (escapes only ever shrink), when it ends.
                if (Build && !reserved) {
                    reserved = true;
                    const char* close = lexical_string_end(at_);
                    if (close == end_) return false;
                    out->reserve(static_cast<std::size_t>(close - run));
                }
                if (!take_run()) return false;
                ++at_;
                if (!escape_into(out)) return false;
                run = at_;
                continue;
            }
            if (c < 0x20) return false;
            high = true;
            ++at_;
        }
        return false;
    }

    const char* at_;
    const char* end_;
    std::size_t values_left_;
    bool over_budget_ = false;
    const JsonKeyCheck* key_check_ = nullptr;
};

// No JSON text shorter than this holds more values than the budget: each value
// takes a byte at least (an empty container two) and each value but the
// outermost a comma or a container's byte besides, so n values take 2n - 1
// bytes at least.
inline constexpr std::size_t kShortestOverBudget = 2 * (kJsonValueBudget + 1) - 1;

// Whether the value at the start of `text` (one whole value, checked already)
// holds more values than the budget. A text too short to hold that many is
// not looked at.
inline bool value_over_budget(std::string_view text) {
    if (text.size() < kShortestOverBudget) return false;
    StrictParser<false, true> counter(text, kJsonValueBudget);
    std::size_t length = 0;
    return !counter.leading(nullptr, length) && counter.over_budget();
}

}  // namespace memwarden::json_detail
