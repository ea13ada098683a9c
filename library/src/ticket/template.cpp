#include <re2/re2.h>

#include "ticket/ticket.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

const RE2& template_key_pattern() {
    static const RE2 pattern(TEMPLATE_KEY_PATTERN);
    return pattern;
}

// Calls `piece` with each piece of the filled template in order: the text
// between placeholders, and each placeholder's value (or the placeholder
// itself when no value has its key). The scan goes on in the template after
// each match, so an inserted value is never looked at again.
template <typename Piece>
void for_each_filled_piece(std::string_view template_text, const TextMap& values, Piece piece) {
    const RE2& pattern = template_key_pattern();
    std::string_view rest = template_text;
    std::string key;
    while (true) {
        const char* before = rest.data();
        re2::StringPiece input(rest.data(), rest.size());
        re2::StringPiece match;
        if (!pattern.Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) break;
        const std::string_view placeholder(match.data(), match.size());
        piece(std::string_view(before, static_cast<std::size_t>(placeholder.data() - before)));
        key.assign(placeholder.substr(2, placeholder.size() - 4));
        const auto found = values.find(key);
        piece(found != values.end() ? std::string_view(found->second) : placeholder);
        rest.remove_prefix(static_cast<std::size_t>(placeholder.data() - before) + placeholder.size());
    }
    piece(rest);
}

}  // namespace

std::string fill_template(std::string_view template_text, const TextMap& values) {
    // Sized first: on a long timeline the values are megabytes, and a text
    // grown by doubling would hold up to twice them.
    std::size_t size = 0;
    for_each_filled_piece(template_text, values, [&size](std::string_view piece) { size += piece.size(); });
    std::string out;
    out.reserve(size);
    for_each_filled_piece(template_text, values, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

std::string ticket_report(const std::string& share_dir, const EventList& events, const Analysis& analysis,
                          const Config& config, const LiveFacts& live) {
    const std::string share = env_var("MEMWARDEN_SHARE").value_or(share_dir);
    const std::string template_text = read_text_or_empty(path_join(share, TICKET_TEMPLATE_PATH));
    const TextMap values = ticket_values(config, events, analysis, live);
    return fill_template(template_text, values);
}

std::string ticket_report(const std::string& share_dir, const EventList& events, const Analysis& analysis,
                          const Config& config) {
    return ticket_report(share_dir, events, analysis, config, gather_live_facts());
}

}  // namespace memwarden
