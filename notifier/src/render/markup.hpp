#pragma once
// Pango markup for report text: escaping, keyword colours, the e820 line
// classes, per-label tag balancing and the link schemes a report may open.
#include <optional>
#include <string>
#include <string_view>

#include "render/palette.hpp"

namespace memwarden {

// g_markup_escape_text of the text. Invalid UTF-8 is replaced by U+FFFD first,
// so the result always parses as markup.
std::string escape_markup(std::string_view text);

// Escapes a text and colours the memory-diagnosis keywords ("system ram",
// "corrupted", "healthy", ...) with <span foreground="...">.
std::string colorize(std::string_view text);

// Whether colorize gives something else than the text itself.
bool colorize_changes(std::string_view text);

struct E820Style {
    const char* css_class;  // "e820-ram", "e820-nvs", ...
    const char* colour;     // from the report palette, for the theme in force
};

// What marks an e820 line; none when the line is not one (it must hold
// "BIOS-e820", "[mem 0x" or "[mem 0X").
std::optional<ReportColour> e820_colour(std::string_view line);

// The class of an e820 line of that colour, and the colour for the theme in
// force.
E820Style e820_style_of(ReportColour colour);

// The class and colour of an e820 line; none when the line is not one.
std::optional<E820Style> e820_style(std::string_view line);
std::optional<std::string> e820_class(std::string_view line);

// Closes the tags left open at the end of a label's markup and drops closing
// tags that have no opener, so a tag split across two labels never makes
// either unparsable. Text between tags is kept as it is.
std::string balance_markup_tags(std::string_view markup);

// Links in rendered reports open only http and https (scheme case ignored).
bool link_opens(std::string_view uri);

}  // namespace memwarden
