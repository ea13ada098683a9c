#include "util/record_count.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace memwarden {
namespace {

// The first of `separators` at or after `from`, or the end of `text`.
std::size_t next_separator(std::string_view text, std::size_t from, std::string_view separators) {
    if (separators.size() == 1) {
        const void* at = std::memchr(text.data() + from, separators[0], text.size() - from);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : text.size();
    }
    const std::size_t at = text.find_first_of(separators, from);
    return at == std::string_view::npos ? text.size() : at;
}

// Occurrences of `byte` in `text` with no limit, eight bytes at a time and
// without a popcount instruction, which GCC would make a library call.
std::size_t count_byte(std::string_view text, char byte) {
    constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(byte);
    const char* at = text.data();
    const char* const end = at + text.size();
    std::size_t count = 0;
    for (; end - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        word ^= pattern;
        // The high bit of each byte that was `byte`, and of no other.
        const std::uint64_t found = ~(((word & kLows) + kLows) | word | kLows);
        // One in the low bit of each such byte, summed into the top byte.
        count += static_cast<std::size_t>(((found >> 7) * 0x0101010101010101ull) >> 56);
    }
    return count + static_cast<std::size_t>(std::count(at, end, byte));
}

}  // namespace

std::size_t count_byte_up_to(std::string_view text, char byte, std::size_t limit) {
    // In pieces, so a text far over the limit is not walked to its end.
    constexpr std::size_t kPiece = std::size_t{1} << 16;
    std::size_t count = 0;
    for (std::size_t from = 0; from < text.size() && count <= limit; from += kPiece)
        count += count_byte(text.substr(from, kPiece), byte);
    return std::min(count, limit + 1);
}

std::size_t count_bytes_of(std::string_view text, std::string_view bytes) {
    std::size_t count = 0;
    for (const char byte : bytes) count += count_byte(text, byte);
    return count;
}

std::size_t count_json_marks(std::string_view text) {
    // Strings are passed with memchr from quote to quote; only the bytes
    // between them are looked at one by one.
    const char* at = text.data();
    const char* const end = at + text.size();
    std::size_t count = 0;
    while (at != end) {
        const char c = *at++;
        if (c == '{' || c == '[' || c == ',') {
            ++count;
        } else if (c == '"') {
            while (true) {
                const auto* quote = static_cast<const char*>(std::memchr(at, '"', static_cast<std::size_t>(end - at)));
                if (!quote) return count;
                // A quote behind an odd run of backslashes is part of the string.
                const char* back = quote;
                while (back != at && back[-1] == '\\') --back;
                at = quote + 1;
                if ((quote - back) % 2 == 0) break;
            }
        }
    }
    return count;
}

std::size_t count_occurrences_up_to(std::string_view text, std::string_view needle, std::size_t limit) {
    std::size_t count = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (count <= limit) {
        const void* hit = ::memmem(at, static_cast<std::size_t>(end - at), needle.data(), needle.size());
        if (!hit) break;
        ++count;
        at = static_cast<const char*>(hit) + needle.size();
    }
    return count;
}

std::size_t count_pieces_holding_up_to(std::string_view text, char byte, std::string_view separators,
                                       std::size_t limit) {
    std::size_t count = 0;
    std::size_t from = 0;
    while (count <= limit && from < text.size()) {
        const void* hit = std::memchr(text.data() + from, byte, text.size() - from);
        if (!hit) break;
        ++count;
        // The rest of this piece cannot count again.
        from =
            next_separator(text, static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()), separators) + 1;
    }
    return count;
}

std::size_t count_lines_up_to(std::string_view text, std::size_t limit) {
    // Every line feed ends a line; text after the last one is one more.
    std::size_t count = 0;
    std::size_t from = 0;
    while (count <= limit && from < text.size()) {
        ++count;
        from = next_separator(text, from, "\n") + 1;
    }
    return count;
}

}  // namespace memwarden
