#include "records/json_stream.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "util/text.hpp"

namespace memwarden {
namespace {

// Thrown from the parser callback to abandon a parse; never leaves this file.
struct ParseAbandoned {};

bool is_stream_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// What may follow a number or a literal; anything else ("12x") spoils it.
bool ends_scalar(char c) {
    switch (c) {
        case ' ':
        case '\n':
        case '\t':
        case '\r':
        case '"':
        case '[':
        case ']':
        case '{':
        case '}':
        case ',':
        case ':':
            return true;
        default:
            return false;
    }
}

bool starts_scalar(char c) {
    return c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

// Length of the text the value at `pos` would span, or 0 when it cannot be
// one whole value. Containers and strings end at their closing character,
// found lexically (escapes and strings respected); whether the slice is
// valid JSON is for the strict parser to say. Giving up at the nesting limit
// keeps a hostile run of brackets from being rescanned to the end of the text
// at every resynchronisation point.
std::size_t value_extent(std::string_view text, std::size_t pos) {
    const char first = text[pos];
    if (first == '{' || first == '[' || first == '"') {
        int depth = 0;
        bool in_string = false;
        for (std::size_t i = pos; i < text.size(); ++i) {
            const char c = text[i];
            if (in_string) {
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    in_string = false;
                    if (depth == 0) return i + 1 - pos;
                }
                continue;
            }
            if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                if (++depth >= kJsonNestingLimit) return 0;
            } else if (c == '}' || c == ']') {
                if (--depth <= 0) return i + 1 - pos;
            }
        }
        return 0;
    }
    if (!starts_scalar(first)) return 0;
    std::size_t end = pos;
    while (end < text.size() && !ends_scalar(text[end])) ++end;
    return end - pos;
}

// Bytes a string holds as they stand: printable ASCII but the quote and the
// backslash.
constexpr std::array<bool, 256> kPlainStringByte = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

// A strict parser for the everyday subset of JSON: structure, literals,
// integers of up to 18 digits and strings (escapes included). It builds the
// same tree as the general parser does for such a text, several times faster.
// Whatever lies outside the subset (fractions, exponents, longer integers,
// nesting at the limit) and every syntax error make it give up, so that the
// general parser decides exactly as before: this one only ever answers for
// texts that are valid JSON.
class QuickParser {
public:
    explicit QuickParser(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    // The one value of the whole text, white space around it; nothing when
    // this parser cannot vouch for the answer.
    std::optional<Json> parse() {
        skip_space();
        Json value;
        if (!value_at(value, 0)) return std::nullopt;
        skip_space();
        if (at_ != end_) return std::nullopt;
        return value;
    }

    // The object at the very start of the text and its length in bytes; what
    // follows it is not looked at. Nothing when this parser cannot vouch.
    std::optional<Json> leading_object(std::size_t& length) {
        const char* start = at_;
        Json value;
        if (!next_is('{') || !value_at(value, 0)) return std::nullopt;
        length = static_cast<std::size_t>(at_ - start);
        return value;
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

    // `open` is the number of containers around the value, as the nesting
    // limit counts them.
    bool value_at(Json& out, int open) {
        if (at_ == end_) return false;
        switch (*at_) {
            case '{':
                return open + 1 < kJsonNestingLimit && object_at(out, open + 1);
            case '[':
                return open + 1 < kJsonNestingLimit && array_at(out, open + 1);
            case '"': {
                std::string text;
                if (!string_at(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't':
                out = true;
                return literal("true");
            case 'f':
                out = false;
                return literal("false");
            case 'n':
                out = nullptr;
                return literal("null");
            default:
                return number_at(out);
        }
    }

    bool object_at(Json& out, int open) {
        ++at_;
        out = Json::object();
        auto& members = *out.get_ptr<Json::object_t*>();
        skip_space();
        if (next_is('}')) {
            ++at_;
            return true;
        }
        while (true) {
            std::string key;
            if (!next_is('"') || !string_at(key)) return false;
            skip_space();
            if (!next_is(':')) return false;
            ++at_;
            skip_space();
            Json value;
            if (!value_at(value, open)) return false;
            // A repeated key keeps its last value, as in the general parser.
            members.insert_or_assign(std::move(key), std::move(value));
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

    bool array_at(Json& out, int open) {
        ++at_;
        out = Json::array();
        auto& items = *out.get_ptr<Json::array_t*>();
        skip_space();
        if (next_is(']')) {
            ++at_;
            return true;
        }
        while (true) {
            Json value;
            if (!value_at(value, open)) return false;
            items.push_back(std::move(value));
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

    // Integers only: a fraction, an exponent or more than 18 digits (which
    // may not fit) is left to the general parser.
    bool number_at(Json& out) {
        const bool negative = next_is('-');
        if (negative) ++at_;
        const char* digits = at_;
        if (!next_is('0')) {
            while (at_ != end_ && is_digit(*at_)) ++at_;
        } else {
            ++at_;
        }
        const std::size_t count = static_cast<std::size_t>(at_ - digits);
        if (count == 0 || count > 18) return false;
        if (at_ != end_ && (is_digit(*at_) || *at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
        std::uint64_t value = 0;
        for (const char* d = digits; d != at_; ++d) value = value * 10 + static_cast<std::uint64_t>(*d - '0');
        if (negative)
            out = -static_cast<std::int64_t>(value);
        else
            out = value;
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

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The escape after a backslash (already passed).
    bool escape_into(std::string& out) {
        if (at_ == end_) return false;
        const char c = *at_++;
        switch (c) {
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '/':
                out += '/';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return false;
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

    // A string from its opening quote. Bytes pass through as they stand,
    // in runs between escapes; a run holding bytes above 0x7F must be valid
    // UTF-8 on its own, since no sequence can span a backslash.
    bool string_at(std::string& out) {
        ++at_;
        const char* run = at_;
        bool high = false;
        const auto take_run = [&] {
            const std::string_view bytes(run, static_cast<std::size_t>(at_ - run));
            if (high && !is_valid_utf8(bytes)) return false;
            out.append(bytes);
            high = false;
            return true;
        };
        while (at_ != end_) {
            if (kPlainStringByte[static_cast<unsigned char>(*at_)]) {
                ++at_;
                continue;
            }
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                if (!take_run()) return false;
                ++at_;
                return true;
            }
            if (c == '\\') {
                if (!take_run()) return false;
                ++at_;
                if (!escape_into(out)) return false;
                run = at_;
                continue;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) high = true;
            ++at_;
        }
        return false;
    }

    const char* at_;
    const char* end_;
};

// Whether no bracket of the text opens a container at the nesting limit, read
// lexically as value_extent does. On a valid document this is exactly the
// parser's nesting; on an invalid one the two agree up to the point where the
// parser gives up. Either way a text that passes can never trip the limit.
bool nesting_below_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth >= kJsonNestingLimit) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// The strict parse of a text whose nesting is known to stay below the limit:
// no callback is needed, and the parser's own tree builder is much quicker.
std::optional<Json> parse_shallow(std::string_view text) {
    try {
        Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// Follows a strict parse without building anything, giving up at the
// nesting limit as value_extent does.
class PrefixCheck {
public:
    using string_t = Json::string_t;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const string_t&) { return true; }
    bool string(string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return ++depth_ < kJsonNestingLimit; }
    bool key(string_t&) { return true; }
    bool end_object() { return --depth_, true; }
    bool start_array(std::size_t) { return ++depth_ < kJsonNestingLimit; }
    bool end_array() { return --depth_, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    int depth_ = 0;
};

// Whether the text starts with one whole JSON value (what follows it is not
// read) nested below the limit. A failed check costs only the bytes up to the
// first error, where a lexical extent scan may run to the end of the text; so
// a run of broken starts over the same bytes stays linear.
bool starts_with_value(std::string_view text) {
    PrefixCheck check;
    try {
        return Json::sax_parse(text.begin(), text.end(), &check, nlohmann::detail::input_format_t::json,
                               /*strict=*/false);
    } catch (const Json::exception&) {
        return false;
    }
}

}  // namespace

std::optional<Json> parse_json_document(std::string_view text, const JsonKeyCheck& key_check) {
    // The parser would skip a byte-order mark silently; for us it is not
    // white space, so the document is not one JSON value.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    if (!key_check) {
        if (std::optional<Json> value = QuickParser(text).parse()) return value;
        if (nesting_below_limit(text)) return parse_shallow(text);
    }
    const Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // `depth` counts the containers already open around this one.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth + 1 >= kJsonNestingLimit)
            throw ParseAbandoned{};
        if (event == Json::parse_event_t::key && key_check && !key_check(depth, parsed.get_ref<const std::string&>()))
            throw ParseAbandoned{};
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const ParseAbandoned&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

void for_each_json_object(std::string_view text, const std::function<void(Json&&)>& visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (is_stream_space(text[pos])) {
            ++pos;
            continue;
        }
        // An object the quick parser reads whole ends where value_extent
        // would end it: a valid object's brackets and strings are exactly
        // what the extent scanner sees, and both stop at the nesting limit.
        // So its value and length are those of the strict parse of the slice.
        if (text[pos] == '{') {
            std::size_t used = 0;
            if (std::optional<Json> object = QuickParser(text.substr(pos)).leading_object(used)) {
                visit(std::move(*object));
                pos += used;
                continue;
            }
        }
        // For a container or a string, value_extent spans exactly the value
        // the prefix check found, and no slice can parse where the check
        // fails; the check only keeps broken starts from scanning far.
        const char first = text[pos];
        const bool checked = first == '{' || first == '[' || first == '"';
        const std::size_t length = !checked || starts_with_value(text.substr(pos)) ? value_extent(text, pos) : 0;
        std::optional<Json> value;
        // value_extent gives up at the nesting limit, so a slice it returns is
        // shallow enough for the plain parse (and never starts with a BOM).
        if (length > 0) {
            const std::string_view slice = text.substr(pos, length);
            value = QuickParser(slice).parse();
            if (!value) value = parse_shallow(slice);
        }
        if (value) {
            if (value->is_object()) visit(std::move(*value));
            pos += length;
            continue;
        }
        // Resume at the next "{" after the failed start, even one nested in
        // the broken text: a line cut short loses only itself.
        const std::size_t next = text.find('{', pos + 1);
        if (next == std::string_view::npos) break;
        pos = next;
    }
}

}  // namespace memwarden
