#include "report/details_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "util/quote.hpp"
#include "util/text.hpp"
#include "util/text_slices.hpp"

namespace memwarden {
namespace {

// Longer than the module placeholder list: boards also say "Default string"
// and spell the OEM text several ways.
constexpr std::array<std::string_view, 10> kDmiPlaceholders = {
    "",
    "n/a",
    "none",
    "unknown",
    "not provided",
    "not specified",
    "default string",
    "to be filled by oem",
    "to be filled by o.e.m",
    "to be filled by o.e.m.",
};

std::string clean_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return trim(out);
}

}  // namespace

bool is_dmi_placeholder(std::string_view text) {
    const std::string lowered = ascii_lower(trim(text));
    return std::find(kDmiPlaceholders.begin(), kDmiPlaceholders.end(), lowered) != kDmiPlaceholders.end();
}

std::string details_table(const std::vector<SystemRow>& rows) {
    std::string out = "| Item | Details |\n|---|---|";
    bool any = false;
    for (const SystemRow& row : rows) {
        // Cut before escaping, so the mark counts the value's own bytes. A cut
        // value is longer than any placeholder, and trimming first changes
        // nothing that cleaning keeps.
        const std::string value = clean_value(quote_capture_value(trim_view(row.value)));
        if (value.empty() || is_dmi_placeholder(value)) continue;
        out += fmt::format("\n| {} | {} |", row.label, value);
        any = true;
    }
    return any ? out : "_No system details available._";
}

}  // namespace memwarden
