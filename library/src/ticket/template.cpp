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

}  // namespace

std::string fill_template(std::string_view template_text, const TextMap& values) {
    const RE2& pattern = template_key_pattern();
    std::string out;
    out.reserve(template_text.size());
    std::string_view rest = template_text;
    std::string key;
    // The scan goes on in the template after each match, so an inserted value
    // is never looked at again.
    while (true) {
        const char* before = rest.data();
        re2::StringPiece input(rest.data(), rest.size());
        re2::StringPiece match;
        if (!pattern.Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) break;
        const std::string_view placeholder(match.data(), match.size());
        out.append(before, static_cast<std::size_t>(placeholder.data() - before));
        key.assign(placeholder.substr(2, placeholder.size() - 4));
        const auto found = values.find(key);
        if (found != values.end()) {
            out += found->second;
        } else {
            out.append(placeholder);
        }
        rest.remove_prefix(static_cast<std::size_t>(placeholder.data() - before) + placeholder.size());
    }
    out.append(rest);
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
