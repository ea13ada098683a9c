/*
 * Turns report text into Pango markup. escape_markup turns any bytes into escaped, valid UTF-8.
 * colorize scans a lower-cased copy for the keyword table, escaping the text between matches and
 * wrapping each match, in its own case, in a span coloured for the tone in force. colorize_changes
 * tells whether colorize would alter a text, and builds the markup only when some byte needs
 * escaping. e820_colour sorts memory-map lines, the style functions turn that colour into a
 * palette class and colour, and balance_markup_tags and link_opens check label markup and link
 * schemes.
 */
#include "render/markup.hpp"

#include <glib.h>

#include <fmt/format.h>

#include <vector>

#include "render/palette.hpp"
#include "util/text.hpp"

namespace memwarden {

namespace {

struct Keyword {
    std::string_view word;
    ReportColour colour;
};

// Tried in this order at every position: the longer "corrupted" must win over
// "corrupt".
constexpr Keyword kKeywordColours[] = {
    {"system ram", ReportColour::Ram},    {"acpi nvs", ReportColour::AcpiNvs}, {"acpi data", ReportColour::Acpi},
    {"bios-e820", ReportColour::Other},   {"corrupted", ReportColour::Bad},    {"healthy", ReportColour::Ram},
    {"reserved", ReportColour::Reserved}, {"unknown", ReportColour::Bad},      {"corrupt", ReportColour::Bad},
};

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// The keyword that starts at `pos` of a lower-cased text and ends a word.
const Keyword* keyword_at(std::string_view folded, std::size_t pos) {
    // Only the end of a match is checked for a following letter or digit, not its start. The first
    // byte is compared before the substring so most keywords are skipped at once; pos must be
    // below folded.size().
    for (const Keyword& keyword : kKeywordColours) {
        if (folded[pos] != keyword.word[0] || folded.substr(pos, keyword.word.size()) != keyword.word) continue;
        const std::size_t end = pos + keyword.word.size();
        if (end < folded.size() && is_ascii_alnum(folded[end])) continue;
        return &keyword;
    }
    return nullptr;
}

}  // namespace

std::string escape_markup(std::string_view text) {
    // Valid text is escaped straight from the view; only invalid text is copied through
    // utf8_lossy.
    const std::string lossy = is_valid_utf8(text) ? std::string() : utf8_lossy(text);
    const std::string_view valid = lossy.empty() ? text : std::string_view(lossy);
    g_autofree char* escaped = g_markup_escape_text(valid.data(), static_cast<gssize>(valid.size()));
    return std::string(escaped);
}

std::string colorize(std::string_view text) {
    if (text.empty()) return {};
    // Positions found in the lower-cased copy index the original text, so ascii_lower must keep
    // the byte length; matches are written out in the text's own case.
    const std::string lower = ascii_lower(text);
    const std::string_view folded(lower);
    std::string out;
    std::size_t run = 0;  // where the text since the last keyword starts
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Keyword* hit = keyword_at(folded, pos);
        if (hit == nullptr) {
            // Keywords are ASCII, so stepping by byte never splits a match
            // inside a multi-byte character.
            ++pos;
            continue;
        }
        // The run since the previous match is escaped first, then the match itself: "RAM is
        // healthy" gives "RAM is " escaped, then "healthy" in a span with the Ram colour.
        out += escape_markup(text.substr(run, pos - run));
        out += fmt::format("<span foreground=\"{}\">{}</span>", report_colour(hit->colour),
                           escape_markup(text.substr(pos, hit->word.size())));
        pos += hit->word.size();
        run = pos;
    }
    out += escape_markup(text.substr(run));
    return out;
}

bool colorize_changes(std::string_view text) {
    for (const char c : text) {
        // What escaping changes: the five markup characters, control
        // characters, and anything not ASCII (invalid UTF-8 included).
        const auto u = static_cast<unsigned char>(c);
        // Without such a byte, escaping keeps the text, so only a keyword can make colorize differ
        // and the keyword scan below decides. With one, the markup is built and compared: "a<b"
        // becomes "a&lt;b" and gives true.
        if (u < 0x20 || u >= 0x7f || c == '&' || c == '<' || c == '>' || c == '\'' || c == '"')
            return colorize(text) != text;
    }
    const std::string lower = ascii_lower(text);
    for (std::size_t pos = 0; pos < lower.size(); ++pos)
        if (keyword_at(lower, pos) != nullptr) return true;
    return false;
}

std::optional<ReportColour> e820_colour(std::string_view line) {
    // The markers neither start nor end with a blank: trimming the line
    // first would find the same ones.
    if (!contains(line, "BIOS-e820") && !contains(line, "[mem 0x") && !contains(line, "[mem 0X")) return std::nullopt;
    // Markers are matched in the line's own case, the type words in any case. The order settles
    // lines with several words: "acpi nvs" wins over "acpi", and a line saying "usable" is Ram
    // even if it also says "reserved". Bad is never returned.
    const std::string lower = ascii_lower(line);
    if (contains(lower, "system ram") || contains(lower, "usable")) return ReportColour::Ram;
    if (contains(lower, "acpi nvs")) return ReportColour::AcpiNvs;
    if (contains(lower, "acpi")) return ReportColour::Acpi;
    if (contains(lower, "reserved")) return ReportColour::Reserved;
    if (contains(lower, "persistent") || contains(lower, "pmem")) return ReportColour::Pmem;
    return ReportColour::Other;
}

// The colour follows the theme in force when the line is styled.
E820Style e820_style_of(ReportColour colour) {
    return {palette_e820_class(colour), report_colour(colour)};
}

std::optional<E820Style> e820_style(std::string_view line) {
    if (const auto colour = e820_colour(line)) return e820_style_of(*colour);
    return std::nullopt;
}

std::optional<std::string> e820_class(std::string_view line) {
    // css_class is non-null here, because e820_colour never gives Bad, the only palette entry
    // without a class.
    if (const auto style = e820_style(line)) return std::string(style->css_class);
    return std::nullopt;
}

std::string balance_markup_tags(std::string_view markup) {
    std::string out;
    out.reserve(markup.size());
    // Names of the open tags, innermost last. A closing tag is kept only when it matches the
    // innermost, so "<b><i>x</b>" drops the "</b>" and ends as "<b><i>x</i></b>".
    std::vector<std::string> open;
    std::size_t pos = 0;
    while (pos < markup.size()) {
        const std::size_t lt = markup.find('<', pos);
        if (lt == std::string_view::npos) {
            out.append(markup.substr(pos));
            break;
        }
        out.append(markup.substr(pos, lt - pos));
        // Attribute values are escaped, so the first '>' ends the tag.
        const std::size_t gt = markup.find('>', lt);
        if (gt == std::string_view::npos) {
            out.append(markup.substr(lt));
            break;
        }
        const std::string_view tag = markup.substr(lt, gt - lt + 1);
        const bool closing = tag.size() > 1 && tag[1] == '/';
        const std::size_t name_start = closing ? 2 : 1;
        std::size_t name_end = name_start;
        while (name_end < tag.size() && tag[name_end] != ' ' && tag[name_end] != '>' && tag[name_end] != '/')
            ++name_end;
        const std::string name(tag.substr(name_start, name_end - name_start));
        if (!closing) {
            open.push_back(name);
            out.append(tag);
        } else if (!open.empty() && open.back() == name) {
            open.pop_back();
            out.append(tag);
        }
        pos = gt + 1;
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it) out += "</" + *it + ">";
    return out;
}

bool link_opens(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string scheme = ascii_lower(uri.substr(0, colon));
    return scheme == "http" || scheme == "https";
}

}  // namespace memwarden
