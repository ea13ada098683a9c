#pragma once
// The timeline's values checked a window at a time: the strict parser's
// grammar with its stack made explicit and every token resumable, so that a
// value of any size, cut anywhere by the end of a window, is read once and
// held nowhere. The same pass counts what the budgets need (values, and the
// marks that reckon a record's cost) and notes, for each open container, the
// first brace inside it that the resynchronising reader would have to try
// should the container fail: every other brace it passed fails at once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "records/json_stream.hpp"
#include "util/utf8_stream.hpp"

namespace memwarden {

// The object whose "{" is at `data`, when it lies whole before `end` and
// holds only what records mostly do: keys and strings without escapes or
// bytes above ASCII, integers, literals, and containers nested a few deep. Its
// end (past its "}"), with its values and marks counted as JsonScan counts
// them; null for anything else, which JsonScan decides. Millions of small
// records in a row each cost a few nanoseconds this way.
const char* plain_object_end(const char* data, const char* end, std::size_t& values, std::size_t& marks);

// A number read a byte at a time, with what its validity needs: the strict
// parser refuses one too large to be a finite double, and that is decided by
// its order of magnitude and, at the very edge, by its leading digits.
class NumberScan {
public:
    void reset() { *this = NumberScan(); }

    // How many of the `size` bytes at `data` go on the number; it stops at
    // the first that cannot.
    std::size_t take(const char* data, std::size_t size);

    // Whether what was taken is a whole number.
    bool complete() const {
        return state_ == State::Zero || state_ == State::Int || state_ == State::Frac || state_ == State::Exp;
    }

    // Whether the whole number is too large for a double, as the strict
    // parser finds it.
    bool overflows() const;

private:
    enum class State : std::uint8_t { Start, Sign, Zero, Int, Dot, Frac, E, ESign, Exp };

    void digit(char c);

    // The largest double is below 1e309: only a number of that order needs
    // its digits, and only as many as that order has.
    static constexpr std::size_t kEdgeDigits = 309;

    State state_ = State::Start;
    bool int_nonzero_ = false;  // the integer part is not "0"
    bool nonzero_ = false;      // a digit other than 0 was seen
    bool exp_negative_ = false;
    std::uint16_t kept_ = 0;
    std::uint64_t int_digits_ = 0;
    // Zeros after the point before the first other digit, when the integer
    // part is "0".
    std::uint64_t frac_zeros_ = 0;
    std::int64_t exponent_ = 0;
    std::array<char, kEdgeDigits> digits_{};  // the first significant digits
};

// One value of the stream from its first byte ("{", "[" or '"'), fed the text
// a piece at a time.
class JsonScan {
public:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    enum class Status : std::uint8_t { More, Closed, Failed };

    struct Frame {
        std::size_t start = 0;          // its opening byte
        std::size_t values_before = 0;  // values counted before it opened
        std::size_t marks_before = 0;   // marks counted before it opened
        // The first "{" after `start` that a reader resynchronising after a
        // failure of this container would try and not refuse at once; kNone
        // when there is none up to where the scan stands.
        std::size_t first_brace = kNone;
        bool object = false;
    };

    // A scan of the value at `offset`, whose first byte is `first`.
    void start(std::size_t offset, char first);

    // Goes on over `size` bytes of the text at `data`, the bytes from at()
    // on; More when it took them all and the value is still open.
    Status run(const char* data, std::size_t size);

    // The text ends at at(): the value is not whole.
    Status finish();

    // Where the scan stands: past the value once closed; at the byte it could
    // not take once failed (the end of the text when that ended it).
    std::size_t at() const { return at_; }
    // Whether it failed at the nesting limit: the containers inside the
    // outermost may still close, which drop_outermost() and run() find out.
    // Where the first brace inside the outermost opens the next object
    // still open, the scan drops the containers before it and goes on by
    // itself: the value it then checks is that object.
    bool too_deep() const { return too_deep_; }

    // The containers open where the scan stands, outermost first.
    std::size_t open() const { return count_; }
    const Frame& frame(std::size_t i) const { return ring_[(bottom_ + i) % ring_.size()]; }
    void drop_outermost();

    // The value last closed: its start, its values and its marks (its "{",
    // "[" and "," outside strings), for the budgets.
    std::size_t closed_start() const { return closed_start_; }
    std::size_t closed_values() const { return closed_values_; }
    std::size_t closed_marks() const { return closed_marks_; }
    // For a scan of a string: the first brace in it not refused at once.
    std::size_t string_first_brace() const { return string_first_; }

private:
    enum class Expect : std::uint8_t { FirstKey, Key, Colon, Value, FirstItem, CommaOrClose };
    enum class Token : std::uint8_t { None, String, Number, Literal };
    enum class Escape : std::uint8_t { None, Backslash, Hex, LowBackslash, LowU, LowHex };

    Frame& frame_at(std::size_t i) { return ring_[(bottom_ + i) % ring_.size()]; }
    // Whether some container (or the string scanned alone) still has no
    // first brace: only then do braces in strings matter.
    bool tracking() const { return lacking_ < count_ || (string_root_ && string_first_ == kNone); }
    void note_brace(std::size_t offset);
    // How many of the `count` containers open lie before the next object
    // that the check goes on as, once the outermost fails at the nesting
    // limit; 0 when the check cannot go on.
    std::size_t next_object(std::size_t count) const;
    // The brace at `brace` inside a string, bytes up to `end` at hand.
    void brace_in_string(const char* brace, const char* end, std::size_t offset);

    // Goes on with the string in progress from `p`; More with `p` at `end`.
    Status string_on(const char*& p, const char* end, const char* data);
    Status literal_on(const char*& p, const char* end);
    // Goes on with the token in progress, then takes the state after it.
    Status token_on(const char*& p, const char* end, const char* data);
    // The state after a token ends, or Closed for a string scanned alone.
    Status after_token();
    Status fail(const char* p, const char* data, bool too_deep = false);

    std::array<Frame, kJsonNestingLimit> ring_{};
    std::size_t bottom_ = 0;
    std::size_t count_ = 0;
    // Containers from this one (counted from the outermost) on have no first
    // brace yet.
    std::size_t lacking_ = 0;
    std::size_t at_ = 0;
    std::size_t values_ = 0;
    std::size_t marks_ = 0;
    std::size_t closed_start_ = 0;
    std::size_t closed_values_ = 0;
    std::size_t closed_marks_ = 0;
    std::size_t string_first_ = kNone;
    bool string_root_ = false;
    bool too_deep_ = false;
    Expect expect_ = Expect::Value;
    // A token the end of the last piece cut, and where it stood.
    Token token_ = Token::None;
    Escape escape_ = Escape::None;
    std::uint8_t hex_digits_ = 0;
    std::uint32_t unit_ = 0;
    const char* literal_ = nullptr;
    std::uint8_t literal_at_ = 0;
    Utf8Stream utf8_;
    NumberScan number_;
};

}  // namespace memwarden
