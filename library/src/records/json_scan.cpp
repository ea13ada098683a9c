#include "records/json_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/json_strict.hpp"

namespace memwarden {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_json_space(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_simple_escape(char c) {
    switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        default:
            return false;
    }
}

// The end of the integer of a few digits at `p` when the byte after it is at
// hand and ends it (as it does not a fraction or an exponent); null for any
// other number, left to NumberScan.
const char* plain_integer_end(const char* p, const char* end) {
    const char* q = p;
    while (q != end && is_digit(*q)) ++q;
    if (q == p || q == end || q - p > 15 || (*p == '0' && q - p > 1)) return nullptr;
    return *q == '.' || *q == 'e' || *q == 'E' ? nullptr : q;
}

// Whether `c` ends a run of plain string bytes: the quote, the backslash, a
// control byte, a byte above 0x7F, and with `braces` the opening brace.
bool string_special(unsigned char c, bool braces) {
    return c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || (braces && c == '{');
}

// The first byte from `at` on that string_special finds, sixteen at a time
// where the machine can: a huge string value costs what a memchr does.
const char* next_string_special(const char* at, const char* end, bool braces) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Without braces the quote stands in for it, which changes nothing.
    const __m128i brace = _mm_set1_epi8(braces ? '{' : '"');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - at >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // A signed compare finds both the control bytes and the high ones.
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, brace), _mm_cmplt_epi8(v, space)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return at + __builtin_ctz(static_cast<unsigned>(mask));
        at += 16;
    }
#endif
    while (at != end && !string_special(static_cast<unsigned char>(*at), braces)) ++at;
    return at;
}

// The closing quote of a string whose text starts at `from` when it comes
// within sixteen bytes, none of them special (keys, mostly); null otherwise,
// for the string machinery to read. A byte at a time: most keys are a few
// bytes long.
const char* short_string_end(const char* from, const char* end, bool braces) {
    for (const char* const near = from + std::min<std::ptrdiff_t>(end - from, 16); from != near; ++from) {
        const auto c = static_cast<unsigned char>(*from);
        if (c == '"') return from;
        if (c < 0x20 || c >= 0x80 || c == '\\' || (braces && c == '{')) return nullptr;
    }
    return nullptr;
}

// Which of sixteen bytes are commas, digits and zeros: bit n for byte n.
struct ItemBytes {
    unsigned comma = 0;
    unsigned digit = 0;
    unsigned zero = 0;
};

ItemBytes item_bytes(const char* at) {
    ItemBytes bytes;
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    bytes.comma = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
    bytes.zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('0'))));
    // Signed compares: a byte above 0x7F is below '0'.
    bytes.digit = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)))));
#else
    for (unsigned n = 0; n < 16; ++n) {
        bytes.comma |= static_cast<unsigned>(at[n] == ',') << n;
        bytes.zero |= static_cast<unsigned>(at[n] == '0') << n;
        bytes.digit |= static_cast<unsigned>(is_digit(at[n])) << n;
    }
#endif
    return bytes;
}

unsigned bits_set(unsigned x) {
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}

// From the comma after an integer item of an array, at `p`: how far the
// items that follow are plain integers, checked sixteen bytes at a time. It
// gives the comma it stopped at (`p` itself when it vouches for nothing), and
// in `items` how many whole items lie before it. Sixteen bytes it takes hold
// only digits and commas, at least one comma (so no integer it passes runs
// past thirty digits, far from what a double holds), no two commas in a row
// and no integer with a leading zero: an array of millions of small numbers
// costs little more than reading it.
const char* integer_items_end(const char* p, const char* end, std::size_t& items) {
    const char* last_comma = p;
    std::size_t commas = 0;
    unsigned after_comma = 0;  // the byte before the sixteen is a comma
    for (const char* at = p; end - at > 16; at += 16) {
        const ItemBytes bytes = item_bytes(at);
        if ((bytes.comma | bytes.digit) != 0xFFFFu || bytes.comma == 0) break;
        const unsigned starts = ((bytes.comma << 1) | after_comma) & 0xFFFFu;
        if (bytes.comma & starts) break;
        const unsigned next_digit = (bytes.digit >> 1) | (is_digit(at[16]) ? 0x8000u : 0);
        if (bytes.zero & starts & next_digit) break;
        commas += bits_set(bytes.comma);
        last_comma = at + (31 - __builtin_clz(bytes.comma));
        after_comma = bytes.comma >> 15;
    }
    items = commas == 0 ? 0 : commas - 1;
    return last_comma;
}

}  // namespace

const char* plain_object_end(const char* p, const char* end, std::size_t& values_out, std::size_t& marks_out) {
    // Far below the nesting limit, so that nothing this passes is too deep.
    constexpr int kDeepest = 32;
    static_assert(kDeepest < kJsonNestingLimit);
    enum class Expect : std::uint8_t { FirstKey, Key, Colon, Value, FirstItem, CommaOrClose };
    const auto string_end = [end](const char* from) -> const char* {
        if (const char* close = short_string_end(from, end, false)) return close + 1;
        const char* const close = next_string_special(from, end, false);
        return close != end && *close == '"' ? close + 1 : nullptr;
    };
    std::uint32_t objects = 1;  // bit n: the container n deep is an object
    int depth = 1;
    std::size_t values = 1;
    std::size_t marks = 1;
    Expect expect = Expect::FirstKey;
    ++p;
    while (true) {
        while (p != end && is_json_space(*p)) ++p;
        if (p == end) return nullptr;
        const char c = *p;
        const bool object = (objects >> (depth - 1)) & 1;
        switch (expect) {
            case Expect::FirstKey:
                if (c == '}') break;
                [[fallthrough]];
            case Expect::Key:
                if (c != '"' || (p = string_end(p + 1)) == nullptr) return nullptr;
                expect = Expect::Colon;
                continue;
            case Expect::Colon:
                if (c != ':') return nullptr;
                ++p;
                expect = Expect::Value;
                continue;
            case Expect::FirstItem:
                if (c == ']') break;
                [[fallthrough]];
            case Expect::Value:
                ++values;
                expect = Expect::CommaOrClose;
                if (c == '{' || c == '[') {
                    if (depth == kDeepest) return nullptr;
                    objects = (objects & ((1u << depth) - 1)) | (c == '{' ? 1u << depth : 0);
                    ++depth;
                    ++marks;
                    ++p;
                    expect = c == '{' ? Expect::FirstKey : Expect::FirstItem;
                } else if (c == '"') {
                    if ((p = string_end(p + 1)) == nullptr) return nullptr;
                } else if (c == '-' || is_digit(c)) {
                    if ((p = plain_integer_end(p + (c == '-'), end)) == nullptr) return nullptr;
                    if (!object && *p == ',') {
                        std::size_t items = 0;
                        p = integer_items_end(p, end, items);
                        marks += items;
                        values += items;
                    }
                } else {
                    const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                    if (static_cast<std::size_t>(end - p) < word.size() ||
                        std::memcmp(p, word.data(), word.size()) != 0)
                        return nullptr;
                    p += word.size();
                }
                continue;
            case Expect::CommaOrClose:
                if (c == ',') {
                    ++marks;
                    ++p;
                    expect = object ? Expect::Key : Expect::Value;
                    continue;
                }
                if (c != (object ? '}' : ']')) return nullptr;
                break;
        }
        // `c` closes the innermost container.
        ++p;
        if (--depth == 0) {
            values_out = values;
            marks_out = marks;
            return p;
        }
        expect = Expect::CommaOrClose;
    }
}

std::size_t NumberScan::take(const char* data, std::size_t size) {
    std::size_t i = 0;
    for (; i < size; ++i) {
        const char c = data[i];
        switch (state_) {
            case State::Start:
                if (c == '-') {
                    state_ = State::Sign;
                    continue;
                }
                [[fallthrough]];
            case State::Sign:
                if (c == '0') {
                    state_ = State::Zero;
                    ++int_digits_;
                    continue;
                }
                if (c < '1' || c > '9') return i;
                state_ = State::Int;
                int_nonzero_ = true;
                digit(c);
                continue;
            case State::Int:
                if (is_digit(c)) {
                    digit(c);
                    continue;
                }
                [[fallthrough]];
            case State::Zero:
                if (c == '.') {
                    state_ = State::Dot;
                    continue;
                }
                if (c != 'e' && c != 'E') return i;
                state_ = State::E;
                continue;
            case State::Dot:
            case State::Frac:
                if (is_digit(c)) {
                    state_ = State::Frac;
                    if (!nonzero_ && c == '0') {
                        ++frac_zeros_;
                    } else {
                        digit(c);
                    }
                    continue;
                }
                if (state_ == State::Dot || (c != 'e' && c != 'E')) return i;
                state_ = State::E;
                continue;
            case State::E:
                if (c == '+' || c == '-') {
                    exp_negative_ = c == '-';
                    state_ = State::ESign;
                    continue;
                }
                [[fallthrough]];
            case State::ESign:
            case State::Exp:
                if (!is_digit(c)) return i;
                state_ = State::Exp;
                // The exponent saturates far beyond any order that matters.
                if (exponent_ < (std::int64_t{1} << 50)) exponent_ = exponent_ * 10 + (c - '0');
                continue;
        }
    }
    return i;
}

void NumberScan::digit(char c) {
    if (state_ == State::Int) ++int_digits_;
    nonzero_ = nonzero_ || c != '0';
    if (kept_ < kEdgeDigits) digits_[kept_++] = c;
}

bool NumberScan::overflows() const {
    if (!nonzero_) return false;
    const std::int64_t lead =
        int_nonzero_ ? static_cast<std::int64_t>(int_digits_) - 1 : -static_cast<std::int64_t>(frac_zeros_) - 1;
    const std::int64_t order = lead + (exp_negative_ ? -exponent_ : exponent_);
    if (order != static_cast<std::int64_t>(kEdgeDigits) - 1) return order >= static_cast<std::int64_t>(kEdgeDigits);
    // At the edge the number is as large as its leading digits read as a
    // whole number of that order; the digits past them add less than one to
    // it, and the edge is a whole number. The strict parser decides that one.
    std::array<char, kEdgeDigits> whole;
    whole.fill('0');
    std::copy_n(digits_.begin(), kept_, whole.begin());
    return !json_detail::StrictParser<false>(std::string_view(whole.data(), whole.size())).document(nullptr);
}

void JsonScan::start(std::size_t offset, char first) {
    bottom_ = 0;
    count_ = 0;
    lacking_ = 0;
    at_ = offset + 1;
    values_ = 1;
    marks_ = 0;
    string_first_ = kNone;
    string_root_ = first == '"';
    closed_start_ = offset;
    too_deep_ = false;
    token_ = Token::None;
    if (string_root_) {
        token_ = Token::String;
        escape_ = Escape::None;
        utf8_ = Utf8Stream();
        return;
    }
    const bool object = first == '{';
    ring_[0] = Frame{offset, 0, 0, kNone, object};
    count_ = 1;
    marks_ = 1;
    expect_ = object ? Expect::FirstKey : Expect::FirstItem;
}

void JsonScan::drop_outermost() {
    bottom_ = (bottom_ + 1) % ring_.size();
    --count_;
    if (lacking_ > 0) --lacking_;
}

std::size_t JsonScan::next_object(std::size_t count) const {
    // The reader would try the outermost container, see it fail at the
    // limit, and go on at the first brace inside it: when that opens the
    // next object still open here, nothing lies between to read, and that
    // object's check is this one with the outer containers dropped.
    const std::size_t first = frame(0).first_brace;
    for (std::size_t i = 1; i < count; ++i) {
        if (!frame(i).object) continue;
        return frame(i).start == first ? i : 0;
    }
    return 0;
}

void JsonScan::note_brace(std::size_t offset) {
    for (std::size_t i = lacking_; i < count_; ++i) frame_at(i).first_brace = offset;
    lacking_ = count_;
    if (string_root_ && string_first_ == kNone) string_first_ = offset;
}

void JsonScan::brace_in_string(const char* brace, const char* end, std::size_t offset) {
    // As the reader tries a brace: white space, then a key or the close. A
    // brace whose answer lies past what is at hand, or past a byte that ends
    // the string (a line feed), counts as one to try.
    const char* p = brace + 1;
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    if (p != end && *p != '"' && *p != '}' && *p != '\n' && *p != '\r') return;
    note_brace(offset);
}

JsonScan::Status JsonScan::fail(const char* p, const char* data, bool too_deep) {
    at_ += static_cast<std::size_t>(p - data);
    too_deep_ = too_deep;
    token_ = Token::None;
    return Status::Failed;
}

JsonScan::Status JsonScan::finish() {
    token_ = Token::None;
    too_deep_ = false;
    return Status::Failed;
}

JsonScan::Status JsonScan::string_on(const char*& p, const char* end, const char* data) {
    // The scan's offset is that of `data` until the piece is done.
    const std::size_t base = at_;
    while (true) {
        switch (escape_) {
            case Escape::None:
                break;
            case Escape::Backslash:
                if (p == end) return Status::More;
                if (*p == 'u') {
                    escape_ = Escape::Hex;
                    hex_digits_ = 0;
                    unit_ = 0;
                    ++p;
                    continue;
                }
                if (!is_simple_escape(*p)) return Status::Failed;
                escape_ = Escape::None;
                ++p;
                break;
            case Escape::Hex:
            case Escape::LowHex:
                while (hex_digits_ < 4) {
                    if (p == end) return Status::More;
                    const int digit = hex_value(*p);
                    if (digit < 0) return Status::Failed;
                    unit_ = unit_ * 16 + static_cast<std::uint32_t>(digit);
                    ++hex_digits_;
                    ++p;
                }
                if (escape_ == Escape::Hex) {
                    // A low surrogate alone is no character; a high one
                    // needs its low one at once.
                    if (unit_ >= 0xDC00 && unit_ <= 0xDFFF) return Status::Failed;
                    escape_ = unit_ >= 0xD800 && unit_ <= 0xDBFF ? Escape::LowBackslash : Escape::None;
                } else {
                    if (unit_ < 0xDC00 || unit_ > 0xDFFF) return Status::Failed;
                    escape_ = Escape::None;
                }
                hex_digits_ = 0;
                unit_ = 0;
                continue;
            case Escape::LowBackslash:
            case Escape::LowU:
                if (p == end) return Status::More;
                if (*p != (escape_ == Escape::LowBackslash ? '\\' : 'u')) return Status::Failed;
                escape_ = escape_ == Escape::LowBackslash ? Escape::LowU : Escape::LowHex;
                ++p;
                continue;
        }
        // Plain bytes, and the characters above ASCII, which must be whole
        // before anything else may follow them.
        while (!utf8_.complete()) {
            if (p == end) return Status::More;
            if (!utf8_.take_byte(static_cast<unsigned char>(*p))) return Status::Failed;
            ++p;
        }
        const bool braces = tracking();
        p = next_string_special(p, end, braces);
        if (p == end) return Status::More;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            return Status::Closed;
        }
        if (c == '\\') {
            escape_ = Escape::Backslash;
            ++p;
            continue;
        }
        if (c == '{') {
            brace_in_string(p, end, base + static_cast<std::size_t>(p - data));
            ++p;
            continue;
        }
        if (c < 0x20 || !utf8_.take_byte(c)) return Status::Failed;
        ++p;
    }
}

JsonScan::Status JsonScan::literal_on(const char*& p, const char* end) {
    while (literal_[literal_at_] != '\0') {
        if (p == end) return Status::More;
        if (*p != literal_[literal_at_]) return Status::Failed;
        ++literal_at_;
        ++p;
    }
    return Status::Closed;
}

JsonScan::Status JsonScan::after_token() {
    token_ = Token::None;
    if (count_ == 0) return Status::Closed;  // a string scanned alone
    expect_ = expect_ == Expect::Key || expect_ == Expect::FirstKey ? Expect::Colon : Expect::CommaOrClose;
    return Status::More;
}

JsonScan::Status JsonScan::token_on(const char*& p, const char* end, const char* data) {
    Status status = Status::Failed;
    switch (token_) {
        case Token::None:
            return Status::More;
        case Token::String:
            status = string_on(p, end, data);
            break;
        case Token::Literal:
            status = literal_on(p, end);
            break;
        case Token::Number: {
            const std::size_t taken = number_.take(p, static_cast<std::size_t>(end - p));
            p += taken;
            if (p == end) return Status::More;
            status = number_.complete() && !number_.overflows() ? Status::Closed : Status::Failed;
            break;
        }
    }
    if (status != Status::Closed) return status;
    return after_token();
}

JsonScan::Status JsonScan::run(const char* data, std::size_t size) {
    const char* p = data;
    const char* const end = data + size;
    const auto more = [&] {
        at_ += static_cast<std::size_t>(p - data);
        return Status::More;
    };
    if (token_ != Token::None) {
        const Status status = token_on(p, end, data);
        if (status == Status::Failed) return fail(p, data);
        if (status == Status::Closed) {
            at_ += static_cast<std::size_t>(p - data);
            return status;
        }
        if (token_ != Token::None) return more();
    }
    std::size_t count = count_;
    std::size_t values = values_;
    std::size_t marks = marks_;
    Expect expect = expect_;
    bool object = count > 0 && frame_at(count - 1).object;
    // The state goes back to the members whenever a token or a brace needs
    // them, and comes out again after.
    const auto store = [&] {
        count_ = count;
        values_ = values;
        marks_ = marks;
        expect_ = expect;
    };
    const auto load = [&] {
        count = count_;
        values = values_;
        marks = marks_;
        expect = expect_;
    };
    const auto in_token = [&](Token token) {
        store();
        token_ = token;
        const Status status = token_on(p, end, data);
        load();
        return status;
    };
    while (true) {
        while (p != end && is_json_space(*p)) ++p;
        if (p == end) {
            store();
            return more();
        }
        const char c = *p;
        switch (expect) {
            case Expect::FirstKey:
                if (c == '}') break;
                [[fallthrough]];
            case Expect::Key: {
                if (c != '"') {
                    store();
                    return fail(p, data);
                }
                ++p;
                if (const char* close = short_string_end(p, end, lacking_ < count)) {
                    p = close + 1;
                    expect = Expect::Colon;
                    continue;
                }
                escape_ = Escape::None;
                utf8_ = Utf8Stream();
                const Status status = in_token(Token::String);
                if (status == Status::Failed) return fail(p, data);
                if (token_ != Token::None) {
                    store();
                    return more();
                }
                continue;
            }
            case Expect::Colon:
                if (c != ':') {
                    store();
                    return fail(p, data);
                }
                ++p;
                expect = Expect::Value;
                continue;
            case Expect::FirstItem:
                if (c == ']') break;
                [[fallthrough]];
            case Expect::Value: {
                if (c == '{' || c == '[') {
                    if (count + 1 >= kJsonNestingLimit) {
                        // A chain deeper than the limit comes here at every
                        // level: the drop is made in place.
                        const std::size_t next = next_object(count);
                        if (next == 0) {
                            store();
                            return fail(p, data, true);
                        }
                        bottom_ = (bottom_ + next) % ring_.size();
                        count -= next;
                        lacking_ -= std::min(lacking_, next);
                        continue;
                    }
                    const std::size_t offset = at_ + static_cast<std::size_t>(p - data);
                    if (c == '{' && lacking_ < count) {
                        count_ = count;
                        note_brace(offset);
                    }
                    if (end - p >= 2 && p[1] == (c == '{' ? '}' : ']')) {
                        // An empty one closes at once, and an array of them
                        // goes on item after item here: the first noted the
                        // brace that any of them would.
                        ++values;
                        ++marks;
                        p += 2;
                        while (!object && end - p >= 3 && p[0] == ',' && p[1] == c && p[2] == (c == '{' ? '}' : ']')) {
                            marks += 2;
                            ++values;
                            p += 3;
                        }
                        expect = Expect::CommaOrClose;
                        continue;
                    }
                    object = c == '{';
                    frame_at(count++) = Frame{offset, values, marks, kNone, object};
                    ++values;
                    ++marks;
                    expect = object ? Expect::FirstKey : Expect::FirstItem;
                    ++p;
                    continue;
                }
                ++values;
                Token token = Token::None;
                if (c == '"') {
                    ++p;
                    if (const char* close = short_string_end(p, end, lacking_ < count)) {
                        p = close + 1;
                        expect = Expect::CommaOrClose;
                        continue;
                    }
                    escape_ = Escape::None;
                    utf8_ = Utf8Stream();
                    token = Token::String;
                } else if (c == '-' || is_digit(c)) {
                    // Most numbers are a few digits ended at once, and an
                    // array of them goes on item after item here.
                    if (const char* q = plain_integer_end(p, end)) {
                        p = q;
                        while (!object && end - p >= 2 && *p == ',') {
                            std::size_t items = 0;
                            p = integer_items_end(p, end, items);
                            marks += items;
                            values += items;
                            const char* const next = plain_integer_end(p + 1, end);
                            if (next == nullptr) break;
                            ++marks;
                            ++values;
                            p = next;
                        }
                        expect = Expect::CommaOrClose;
                        continue;
                    }
                    number_.reset();
                    token = Token::Number;
                } else if (c == 't' || c == 'f' || c == 'n') {
                    literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
                    literal_at_ = 0;
                    token = Token::Literal;
                } else {
                    store();
                    return fail(p, data);
                }
                const Status status = in_token(token);
                if (status == Status::Failed) return fail(p, data);
                if (token_ != Token::None) {
                    store();
                    return more();
                }
                continue;
            }
            case Expect::CommaOrClose:
                if (c == ',') {
                    ++marks;
                    ++p;
                    expect = object ? Expect::Key : Expect::Value;
                    continue;
                }
                if (c != (object ? '}' : ']')) {
                    store();
                    return fail(p, data);
                }
                break;
        }
        // `c` closes the innermost container.
        ++p;
        const Frame& closed = frame_at(--count);
        if (lacking_ > count) lacking_ = count;
        if (count == 0) {
            closed_start_ = closed.start;
            closed_values_ = values - closed.values_before;
            closed_marks_ = marks - closed.marks_before;
            store();
            at_ += static_cast<std::size_t>(p - data);
            return Status::Closed;
        }
        object = frame_at(count - 1).object;
        expect = Expect::CommaOrClose;
    }
}

}  // namespace memwarden
