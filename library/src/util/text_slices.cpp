#include "util/text_slices.hpp"

#include "util/text.hpp"

namespace memwarden {
namespace {

// The ASCII members of Unicode White_Space: U+0009-000D and U+0020.
bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

}  // namespace

std::string_view trim_view(std::string_view text) {
    // Nearly every piece ends in plain ASCII: strip ASCII white space, and
    // when an ASCII byte that is no space stands at each new end, that is
    // where trim stops too. A byte above 0x7F there may belong to a Unicode
    // space, so trim itself decides then.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_ascii_space(text[begin])) ++begin;
    while (end > begin && is_ascii_space(text[end - 1])) --end;
    if (begin == end) return {};
    if (is_ascii(text[begin]) && is_ascii(text[end - 1])) return text.substr(begin, end - begin);
    const std::size_t skipped = text.size() - trim_start(text).size();
    return text.substr(skipped, trim(text).size());
}

}  // namespace memwarden
