#pragma once
// Views into a text for readers that look at many short pieces of it (lines,
// labels, values): the same answers as the copying helpers, without a copy.
#include <cstddef>
#include <string_view>

namespace memwarden {

// The part of `text` that trim() keeps.
std::string_view trim_view(std::string_view text);

// Calls `visit` with each line of `text` as a view into it, the lines being
// those split_lines() gives (split at LF, one CR before it dropped, no empty
// line after a final LF), and stops as soon as `visit` answers false; answers
// whether every line was visited. A reader that wants only the first lines of
// a long text looks at no more of it than those.
template <typename Visit>
bool for_each_line_while(std::string_view text, Visit visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) return visit(text.substr(start));
        std::size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        if (!visit(text.substr(start, end - start))) return false;
        start = nl + 1;
    }
    return true;
}

// for_each_line_while for a visitor that answers nothing: every line.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    for_each_line_while(text, [&](std::string_view line) {
        visit(line);
        return true;
    });
}

}  // namespace memwarden
