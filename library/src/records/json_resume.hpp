#pragma once
// Checks whether the object at a "{" of the timeline is one whole value, and
// remembers where a failed check stopped, so that the starts nested in the
// failed object need not be checked again from their own beginning. Without
// that, a chain of objects that never closes costs a descent to the nesting
// limit at every one of its braces.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/json_stream.hpp"

namespace memwarden {

class ObjectResumer {
public:
    // The length of the string, number or literal at the start of `rest`, as
    // the strict parser reads it; 0 when there is none.
    using ScalarLength = std::size_t (*)(std::string_view rest);

    enum class Verdict { Unknown, Valid, Broken };

    ObjectResumer(std::string_view text, ScalarLength scalar) : text_(text), scalar_(scalar) {}

    // What the last failed check tells of the object at `start`; starts must
    // come in increasing order. A start that was still open where that check
    // stopped at a wrong byte or at the end of the text stops there too. One
    // that was open where it stopped at the nesting limit is one level less
    // deep there, so the check goes on from that point. Valid gives the
    // length; Broken gives in `length` how far the starts reach that follow
    // with no other "{" between them and are known to fail too (0 if none).
    Verdict known(std::size_t start, std::size_t& length);

    // Checks the object at `start` from its beginning; its length when valid.
    bool check(std::size_t start, std::size_t& length);

private:
    enum class Expect : std::uint8_t { FirstKey, Key, Colon, Value, FirstItem, CommaOrClose };

    struct Frame {
        std::size_t start = 0;
        bool object = false;
    };

    // The containers open at the scan point, outermost first, in a ring so
    // that dropping the outermost costs nothing. All but the innermost are
    // past a value and expect a comma or their close; the innermost expects
    // `expect`.
    struct Scan {
        std::array<Frame, kJsonNestingLimit> ring;
        std::size_t bottom = 0;
        std::size_t count = 0;
        std::size_t at = 0;
        Expect expect = Expect::Value;
        bool too_deep = false;

        Frame& frame(std::size_t i) { return ring[(bottom + i) % ring.size()]; }
        void drop_outermost() {
            bottom = (bottom + 1) % ring.size();
            --count;
        }
    };

    // Drops the containers of `scan` before the next object in it when only
    // white space, keys and "[" lie between that and `last`; whether it did.
    bool next_object_follows(Scan& scan, std::size_t last) const;

    // Runs `scan` on until its outermost container closes (true) or the text
    // cannot go on (false; `too_deep` says whether the nesting limit did it).
    bool run(Scan& scan);

    std::string_view text_;
    ScalarLength scalar_;
    // The failed check whose open containers are still ahead, and room for a
    // check of a start that is not one of them.
    Scan held_;
    Scan scratch_;
    // A start after a run of failed ones that closed while the run was
    // checked, and its length.
    std::size_t valid_start_ = 0;
    std::size_t valid_length_ = 0;
};

}  // namespace memwarden
