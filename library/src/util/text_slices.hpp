#pragma once
// Views into a text for readers that look at many short pieces of it (lines,
// labels, values): the same answers as the copying helpers, without a copy.
#include <cstddef>
#include <string_view>

namespace memwarden {

// The part of `text` that trim() keeps.
std::string_view trim_view(std::string_view text);

// Calls `visit` with each line split_lines() gives, as a view into `text`.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            visit(text.substr(start));
            return;
        }
        std::size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        visit(text.substr(start, end - start));
        start = nl + 1;
    }
}

}  // namespace memwarden
