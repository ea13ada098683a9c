#include "util/record_count.hpp"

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

}  // namespace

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
