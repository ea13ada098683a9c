// Where a Markdown text may be cut into pieces that the parser reads as it
// reads the whole: between top-level blocks, and inside a long table or
// fenced code block, whose opening lines the next piece repeats.
#include "render/markdown.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>

namespace memwarden {

namespace {

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Leading blanks, a tab counting as enough to make the line indented code.
std::size_t indent_of(std::string_view line) {
    std::size_t n = 0;
    for (const char c : line) {
        if (c == '\t') return 4;
        if (c != ' ') break;
        ++n;
    }
    return n;
}

struct Fence {
    char mark = 0;
    std::size_t length = 0;
};

// A code fence at the start of `rest`: three or more backticks or tildes;
// backticks only when no backtick follows on the line.
std::optional<Fence> fence_of(std::string_view rest) {
    if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return std::nullopt;
    const std::size_t length = rest.find_first_not_of(rest[0]);
    const std::size_t run = length == std::string_view::npos ? rest.size() : length;
    if (run < 3) return std::nullopt;
    if (rest[0] == '`' && rest.find('`', run) != std::string_view::npos) return std::nullopt;
    return Fence{rest[0], run};
}

bool closes(const Fence& open, std::string_view rest) {
    std::size_t run = 0;
    while (run < rest.size() && rest[run] == open.mark) ++run;
    return run >= open.length && blank(rest.substr(run));
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (g_ascii_tolower(text[i]) != prefix[i]) return false;
    return true;
}

bool contains_nocase(std::string_view text, std::string_view needle) {
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (starts_with_nocase(text.substr(i), needle)) return true;
    return false;
}

// The end marker of a raw-HTML block that a blank line does not end (script
// and the like, comments, processing instructions, declarations, CDATA);
// empty when `rest` opens none.
std::string_view html_end_of(std::string_view rest) {
    if (rest.empty() || rest[0] != '<') return {};
    constexpr std::string_view kTags[][2] = {
        {"script", "</script>"}, {"pre", "</pre>"}, {"style", "</style>"}, {"textarea", "</textarea>"}};
    for (const auto& [name, end] : kTags) {
        if (!starts_with_nocase(rest.substr(1), name)) continue;
        const std::string_view after = rest.substr(1 + name.size());
        if (after.empty() || after[0] == ' ' || after[0] == '\t' || after[0] == '>' || after[0] == '\r') return end;
    }
    if (rest.substr(0, 4) == "<!--") return "-->";
    if (rest.substr(0, 2) == "<?") return "?>";
    if (rest.substr(0, 9) == "<![CDATA[") return "]]>";
    if (rest.size() > 2 && rest[1] == '!' && g_ascii_isalpha(rest[2])) return ">";
    return {};
}

// A line at the left margin that a list before a blank line could take as
// its next item, or that the parser may read differently at the start of a
// document (a byte order mark).
bool may_continue(std::string_view line) {
    const char c = line[0];
    if (c == '-' || c == '+' || c == '*') return true;
    if (g_ascii_isdigit(c)) return true;
    return static_cast<unsigned char>(c) >= 0x80;
}

// The cells of a table row as the table extension counts them: pipes split
// cells, a leading and a trailing pipe open and close the row. None when the
// count could depend on more than the pipes (a backslash may escape one).
std::optional<std::size_t> row_cells(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t");
    if (first == std::string_view::npos || line.find('\\') != std::string_view::npos) return std::nullopt;
    const std::string_view row = line.substr(first, last - first + 1);
    const auto pipes = static_cast<std::size_t>(std::count(row.begin(), row.end(), '|'));
    const std::size_t edges = (row.front() == '|' ? 1 : 0) + (row.size() > 1 && row.back() == '|' ? 1 : 0);
    if (pipes + 1 <= edges) return std::nullopt;
    return pipes + 1 - edges;
}

// A delimiter row: cells of an optional colon, dashes, an optional colon.
bool delimiter_row(std::string_view line) {
    std::size_t dashes = 0;
    bool in_cell = false;  // after a cell's dashes or colon
    bool closed = false;   // a cell's closing colon or blanks after its dashes
    for (const char c : line) {
        if (c == '|') {
            if (in_cell && dashes == 0) return false;
            in_cell = closed = false;
            dashes = 0;
        } else if (c == ' ' || c == '\t') {
            if (in_cell) closed = true;
        } else if (closed) {
            return false;
        } else if (c == '-') {
            in_cell = true;
            ++dashes;
        } else if (c == ':') {
            if (dashes > 0) closed = true;
            in_cell = true;
        } else {
            return false;
        }
    }
    return !in_cell || dashes > 0;
}

// A line that may start a link reference definition: after blanks, block
// quote markers and list markers, an opening bracket.
bool may_define_link(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '>') {
            ++i;
        } else if ((c == '-' || c == '+' || c == '*') && i + 1 < line.size() &&
                   (line[i + 1] == ' ' || line[i + 1] == '\t')) {
            i += 2;
        } else if (g_ascii_isdigit(c)) {
            std::size_t j = i;
            while (j < line.size() && g_ascii_isdigit(line[j])) ++j;
            if (j + 1 >= line.size() || (line[j] != '.' && line[j] != ')')) return false;
            i = j + 1;
        } else {
            return c == '[';
        }
    }
    return false;
}

// Link references may be defined anywhere and used anywhere: a text that may
// define one is parsed whole.
bool may_define_links(std::string_view text) {
    if (text.find("]:") == std::string_view::npos) return false;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        if (may_define_link(text.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

std::string_view line_at(std::string_view text, std::size_t start) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// A table the parts may cut between body rows: its opening lines, and where
// its body starts.
struct CutTable {
    std::string_view head;  // header and delimiter rows, line ends included
    std::size_t body = 0;
    std::size_t cells = 0;
};

// The table a line after a blank one opens when every row spells out the
// header's cells with pipes: a row of another count is padded or cut by the
// parser, which may then end the table where a piece would not.
std::optional<CutTable> table_at(std::string_view text, std::size_t start, std::size_t next) {
    const std::string_view header = line_at(text, start);
    if (header.empty() || header[0] != '|' || next >= text.size()) return std::nullopt;
    const std::string_view delimiter = line_at(text, next);
    if (delimiter.empty() || delimiter[0] != '|' || !delimiter_row(delimiter)) return std::nullopt;
    const std::optional<std::size_t> cells = row_cells(header);
    if (!cells || row_cells(delimiter) != cells) return std::nullopt;
    const std::size_t body = std::min(text.find('\n', next), text.size() - 1) + 1;
    return CutTable{text.substr(start, body - start), body, *cells};
}

}  // namespace

std::vector<MarkdownPiece> markdown_parts(std::string_view text, std::size_t piece_bytes, bool cut_blocks) {
    const std::vector<MarkdownPiece> whole{{{}, text}};
    if (text.size() <= piece_bytes || may_define_links(text)) return whole;
    std::vector<MarkdownPiece> pieces;
    std::size_t piece_start = 0;
    std::string_view piece_head;  // of the piece being made
    auto cut = [&](std::size_t at, std::string_view next_head) {
        pieces.push_back({piece_head, text.substr(piece_start, at - piece_start)});
        piece_start = at;
        piece_head = next_head;
    };
    std::optional<Fence> fence;
    std::string_view fence_head;  // the line opening the fence
    std::optional<CutTable> table;
    std::string_view html_end;  // of the raw-HTML block open
    bool after_blank = true;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos) return whole;
        const std::size_t indent = indent_of(line);
        const std::string_view rest = line.substr(std::min(indent, line.size()));
        const bool long_piece = start - piece_start >= piece_bytes;
        if (fence) {
            if (indent < 4 && closes(*fence, rest)) {
                fence.reset();
            } else if (cut_blocks && long_piece) {
                cut(start, fence_head);
            }
        } else if (!html_end.empty()) {
            if (contains_nocase(line, html_end)) html_end = {};
        } else if (!blank(line)) {
            if (table && start >= table->body) {
                // A body row, or a line that may end the table: cut no more.
                if (line[0] == '|' && row_cells(line) == table->cells) {
                    if (cut_blocks && long_piece) cut(start, table->head);
                } else {
                    table.reset();
                }
            }
            // Where a fence or an HTML block may be read as something else (a
            // list item's content, a table row, a paragraph's line), the
            // tracking here could go wrong: parse the whole text.
            const std::optional<Fence> opens = indent < 4 ? fence_of(rest) : std::nullopt;
            const std::string_view html = indent < 4 ? html_end_of(rest) : std::string_view();
            if ((opens || !html.empty()) && (indent > 0 || !after_blank)) return whole;
            if (after_blank && indent == 0 && !may_continue(line)) {
                if (long_piece) cut(start, {});
                table = table_at(text, start, next);
            }
            if (opens) {
                fence = opens;
                fence_head = text.substr(start, next - start);
            } else if (!html.empty() && !contains_nocase(line, html)) {
                html_end = html;
            }
        } else {
            table.reset();
        }
        after_blank = blank(line);
        start = next;
    }
    pieces.push_back({piece_head, text.substr(piece_start)});
    return pieces;
}

std::vector<std::string_view> markdown_pieces(std::string_view text, std::size_t piece_bytes) {
    std::vector<std::string_view> bodies;
    for (const MarkdownPiece& piece : markdown_parts(text, piece_bytes, false)) bodies.push_back(piece.body);
    return bodies;
}

}  // namespace memwarden
