#pragma once
// Checking UTF-8 that arrives in pieces: a file read a window at a time, or a
// string scanned across two windows, may split a character anywhere.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace memwarden {

// The rules of is_valid_utf8 (RFC 3629: U+0000 is valid; overlongs,
// surrogates and code points above U+10FFFF are not), kept across pieces.
class Utf8Stream {
public:
    // One byte; false once the bytes so far are not UTF-8.
    bool take_byte(unsigned char byte) {
        if (need_ > 0) {
            if (byte < lo_ || byte > hi_) return false;
            --need_;
            lo_ = 0x80;
            hi_ = 0xBF;
            return true;
        }
        if (byte < 0x80) return true;
        if (byte >= 0xC2 && byte <= 0xDF) {
            need_ = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            need_ = 2;
            if (byte == 0xE0) lo_ = 0xA0;
            if (byte == 0xED) hi_ = 0x9F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            need_ = 3;
            if (byte == 0xF0) lo_ = 0x90;
            if (byte == 0xF4) hi_ = 0x8F;
        } else {
            return false;
        }
        return true;
    }

    // A piece; false once the bytes so far are not UTF-8. Runs of ASCII,
    // nearly all of any text we read, pass eight bytes at a time.
    bool take(std::string_view piece) {
        const char* at = piece.data();
        const char* const end = at + piece.size();
        while (at != end) {
            if (need_ == 0) {
                constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
                while (end - at >= 8) {
                    std::uint64_t word;
                    std::memcpy(&word, at, sizeof word);
                    if (word & kHighBits) break;
                    at += 8;
                }
                while (at != end && static_cast<unsigned char>(*at) < 0x80) ++at;
                if (at == end) break;
            }
            if (!take_byte(static_cast<unsigned char>(*at++))) return false;
        }
        return true;
    }

    // Whether the bytes so far end where a character does.
    bool complete() const { return need_ == 0; }

private:
    std::uint8_t need_ = 0;  // continuation bytes still to come
    // The range the next continuation byte must fall in.
    std::uint8_t lo_ = 0x80;
    std::uint8_t hi_ = 0xBF;
};

}  // namespace memwarden
