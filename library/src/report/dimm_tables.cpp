/*
 * Formats a snapshot's memory modules three ways: a Markdown table, a one-line slot map and
 * indented bullets. Every value goes through quoted_or or quoted_nonempty_or, so a missing key
 * shows a fixed word, and the nonempty variant also replaces an empty value. The bullets are
 * normalised after formatting, so empty fields leave no doubled blanks.
 */
#include "report/dimm_tables.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <set>

#include "util/quote.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// Keeps the two leading blanks; every run of white space after them becomes
// one blank, and none is left at the end.
std::string normalize_bullet(const std::string& bullet) {
    // kSpaceClass plus "+" matches a run of white space; the regex is built once and reused.
    static const RE2 space_run(std::string(kSpaceClass) + "+");
    // Every bullet from dimm_bullets starts with two blanks, so those two bytes are cut off before
    // collapsing and put back afterwards. An empty speed turns "·  ·" into "· ·".
    std::string rest = bullet.substr(2);
    RE2::GlobalReplace(&rest, space_run, " ");
    return "  " + trim_end(rest);
}

}  // namespace

std::string dimm_table(const std::vector<DimmRecord>& dimms) {
    // An empty module list gives this notice instead of a header with no rows.
    if (dimms.empty()) return "_No populated DIMM summary captured (SMBIOS/dmidecode may have been unavailable)._";
    std::string out =
        "| Locator | Size | Width | Speed | Type | Manufacturer | Part | Serial |\n"
        "|---|---|---|---|---|---|---|---|";
    // The Width cell joins total and data width as "total / data". Speed and type use the nonempty
    // variant, so an empty value also shows "?".
    for (const DimmRecord& dimm : dimms)
        out += fmt::format("\n| {} | {} | {} / {} | {} | {} | {} | {} | {} |", quoted_or(dimm, "locator", "?"),
                           quoted_or(dimm, "size", "?"), quoted_or(dimm, "total_width", "?"),
                           quoted_or(dimm, "data_width", "?"), quoted_nonempty_or(dimm, "speed", "?"),
                           quoted_nonempty_or(dimm, "mem_type", "?"), quoted_or(dimm, "manufacturer", "?"),
                           quoted_or(dimm, "part", "?"), quoted_or(dimm, "serial", "?"));
    return out;
}

std::string slot_map(const std::vector<DimmRecord>& dimms) {
    if (dimms.empty()) return "no populated DIMMs";
    std::vector<std::string> locators;
    std::vector<std::string> sizes;
    for (const DimmRecord& dimm : dimms) {
        locators.push_back(quoted_or(dimm, "locator", "?"));
        sizes.push_back(quoted_or(dimm, "size", "?"));
    }
    // When every size is the same, the compact form is used: two "16 GB" modules in A1 and B1 give
    // "2×16 GB in A1+B1", and a single module gives "1×…".
    if (std::set<std::string>(sizes.begin(), sizes.end()).size() == 1)
        return fmt::format("{}×{} in {}", dimms.size(), sizes.front(), join(locators, "+"));
    std::vector<std::string> items;
    // Otherwise sizes and locators are paired by index, since both were filled in module order.
    for (std::size_t i = 0; i < dimms.size(); ++i) items.push_back(fmt::format("{} in {}", sizes[i], locators[i]));
    return join(items, "; ");
}

std::string dimm_bullets(const std::vector<DimmRecord>& dimms) {
    if (dimms.empty()) return "  - no DIMM snapshot";
    std::vector<std::string> bullets;
    for (const DimmRecord& dimm : dimms)
        bullets.push_back(normalize_bullet(fmt::format(
            "  - **{}:** {} · {}/{} · {} {} · {} · serial {}", quoted_or(dimm, "locator", "?"),
            quoted_or(dimm, "size", "?"), quoted_or(dimm, "total_width", "?"), quoted_or(dimm, "data_width", "?"),
            quoted_nonempty_or(dimm, "manufacturer", "Unknown"), quoted_nonempty_or(dimm, "part", "empty"),
            quoted_or(dimm, "speed", ""), quoted_or(dimm, "serial", "?"))));
    return join(bullets, "\n");
}

}  // namespace memwarden
