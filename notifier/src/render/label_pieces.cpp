#include "render/label_pieces.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "util/text.hpp"

namespace memwarden {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// The last cut at or before `limit` that does not split a character; a cut
// after a blank when `prefer_blank` and one lies in the second half. 0 when
// the text's first character does not end by `limit`. `limit` < text.size().
std::size_t cut_before(std::string_view text, std::size_t limit, bool prefer_blank) {
    if (prefer_blank)
        for (std::size_t i = limit; i > limit / 2; --i)
            if (blank(text[i - 1])) return i;
    return utf8_cut_before(text, limit);
}

// As cut_before, also never inside an entity ("&amp;", "&#x1F600;").
std::size_t markup_cut_before(std::string_view text, std::size_t limit, bool prefer_blank) {
    std::size_t cut = cut_before(text, limit, prefer_blank);
    constexpr std::size_t kLongestEntity = 12;
    const std::size_t from = cut > kLongestEntity ? cut - kLongestEntity : 0;
    const std::size_t amp = text.substr(from, cut - from).rfind('&');
    if (amp != std::string_view::npos && text.substr(from + amp, cut - from - amp).find(';') == std::string_view::npos)
        cut = from + amp;
    return cut;
}

// Where the piece that `run` adds to must end: none when all of the run fits
// in `room` bytes without a run of more than kUnbrokenBytes (`unbroken`
// counts the bytes since the piece's last blank, and goes on counting);
// else the length of the run the piece takes, which may be 0.
std::optional<std::size_t> piece_end(std::string_view run, std::size_t room, std::size_t& unbroken, bool markup) {
    const std::size_t scan = std::min(run.size(), room);
    std::size_t i = 0;
    for (; i < scan; ++i) {
        if (blank(run[i])) {
            unbroken = 0;
        } else if (++unbroken > kUnbrokenBytes) {
            break;
        }
    }
    if (i == run.size()) return std::nullopt;
    // Cut by a run too long to wrap, there; by the room left, after a blank
    // if one is near.
    const bool by_room = i == room;
    if (i == 0) return 0;
    return markup ? markup_cut_before(run, i, by_room) : cut_before(run, i, by_room);
}

std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !continuation_byte(c); }));
}

}  // namespace

std::size_t text_piece_length(std::string_view text, std::size_t limit) {
    std::size_t unbroken = 0;
    const std::optional<std::size_t> end = piece_end(text, std::max<std::size_t>(1, limit), unbroken, false);
    if (!end) return text.size();
    // A first character longer than the limit is taken whole: a piece must
    // take something for the cutting to end, and half a character would make
    // the piece no UTF-8, which a label refuses to show at all.
    return *end == 0 ? first_character(text) : *end;
}

std::vector<std::string_view> text_pieces(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> pieces;
    do {
        const std::size_t length = text_piece_length(text, limit);
        pieces.push_back(text.substr(0, length));
        text.remove_prefix(length);
    } while (!text.empty());
    return pieces;
}

std::string cut_with_mark(std::string_view text, std::size_t limit) {
    const std::size_t length = text_piece_length(text, limit);
    if (length == text.size()) return std::string(text);
    return fmt::format("{} … ({} more characters)", text.substr(0, length), characters(text.substr(length)));
}

std::vector<std::string> markup_pieces(std::string_view markup, std::size_t limit) {
    limit = std::max<std::size_t>(limit, 16);
    struct OpenTag {
        std::string_view tag;   // as written, attributes included
        std::string_view name;  // its element
    };
    std::vector<OpenTag> open;
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t text = 0;      // in the piece
    std::size_t unbroken = 0;  // since the piece's last blank
    auto cut = [&] {
        for (auto it = open.rbegin(); it != open.rend(); ++it)
            fmt::format_to(std::back_inserter(piece), "</{}>", it->name);
        pieces.push_back(std::move(piece));
        piece.clear();
        for (const OpenTag& tag : open) piece += tag.tag;
        text = 0;
        unbroken = 0;
    };
    std::size_t pos = 0;
    while (pos < markup.size()) {
        if (markup[pos] == '<') {
            // Attribute values are escaped, so the first '>' ends the tag.
            const std::size_t gt = markup.find('>', pos);
            const std::size_t end = gt == std::string_view::npos ? markup.size() : gt + 1;
            const std::string_view tag = markup.substr(pos, end - pos);
            const bool closing = tag.size() > 1 && tag[1] == '/';
            const std::size_t name_start = closing ? 2 : 1;
            const std::size_t name_end = std::min(tag.find_first_of(" />", name_start), tag.size());
            const std::string_view name = tag.substr(name_start, name_end - name_start);
            if (!closing) {
                open.push_back({tag, name});
            } else if (!open.empty()) {
                open.pop_back();
            }
            piece += tag;
            pos = end;
            continue;
        }
        const std::size_t run_end = std::min(markup.find('<', pos), markup.size());
        std::string_view run = markup.substr(pos, run_end - pos);
        while (!run.empty()) {
            const std::optional<std::size_t> end = piece_end(run, limit - text, unbroken, true);
            if (!end) {
                piece += run;
                text += run.size();
                break;
            }
            // When the run's first character does not fit in what is left of
            // the piece, the piece ends before the run: a fresh piece has room
            // for any character, and half of one would make the piece no
            // UTF-8, which GTK refuses as markup. A fresh piece always takes
            // something, so the cutting ends; with no room even there, which
            // the bounds rule out, it takes the whole character.
            const std::size_t take = *end == 0 && text == 0 ? first_character(run) : *end;
            piece += run.substr(0, take);
            run.remove_prefix(take);
            cut();
        }
        pos = run_end;
    }
    pieces.push_back(std::move(piece));
    return pieces;
}

}  // namespace memwarden
