/*
 * Turns dmidecode memory output, or the key=value summary, into one string map per module, fills
 * in a placeholder maker from the JEDEC id, and derives signs that a module's identity reads
 * wrong. parse_dmidecode_memory opens a record on each type 17 handle and fills only the known
 * labels. On the next handle, a type 16 line or the end of the text, it keeps the record only when
 * is_populated accepts it. ghost_signs and dimm_identity then read those maps by key, and a
 * missing key reads as empty text.
 */
#include "dimm.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "util/text.hpp"

namespace memwarden {
namespace {

// Pairs a dmidecode label, matched exactly after trimming, with the record key it fills.
struct LabelKey {
    std::string_view label;
    std::string_view key;
};

// The dmidecode labels we keep, with the record key each fills; "Module
// Manufacturer ID" only feeds the maker lookup and never leaves the parser.
constexpr std::array<LabelKey, 13> kDmidecodeLabels = {{
    {"Locator", "locator"},
    {"Size", "size"},
    {"Total Width", "total_width"},
    {"Data Width", "data_width"},
    {"Manufacturer", "manufacturer"},
    {"Serial Number", "serial"},
    {"Part Number", "part"},
    {"Configured Memory Speed", "speed"},
    {"Type", "mem_type"},
    {"Form Factor", "form_factor"},
    {"Rank", "rank"},
    {"Configured Voltage", "voltage"},
    {"Module Manufacturer ID", "mfg_id"},
}};

constexpr std::string_view kMfgIdKey = "mfg_id";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string value_of(const DimmRecord& record, const std::string& key) {
    const auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
}

DimmRecord empty_dmidecode_record() {
    DimmRecord record;
    // Every kept key starts empty, so a block that lacks a label still has the key; mfg_id is left
    // out, so it exists only when the block had it.
    for (const LabelKey& entry : kDmidecodeLabels)
        if (entry.key != kMfgIdKey) record.emplace(entry.key, "");
    return record;
}

// Drops ':' and ' ', lowers ASCII and drops '-': "AB:CD-12 34" gives "ABCD-1234", then
// "abcd-1234", then "abcd1234".
std::string reduce_serial(std::string_view serial) {
    std::string kept;
    for (char c : serial)
        if (c != ':' && c != ' ') kept += c;
    std::string lowered = ascii_lower(kept);
    lowered.erase(std::remove(lowered.begin(), lowered.end(), '-'), lowered.end());
    return lowered;
}

bool is_page0_serial(std::string_view serial) {
    const std::string reduced = reduce_serial(serial);
    // Each known serial is reduced the same way before comparison, so punctuation and case never
    // decide a match.
    return std::any_of(PAGE0_SERIALS.begin(), PAGE0_SERIALS.end(),
                       [&](std::string_view known) { return reduce_serial(known) == reduced; });
}

const RE2& jedec_id_pattern() {
    // Built once on first use; the initialisation of a function-local static is thread-safe.
    static const RE2 pattern{std::string(JEDEC_ID_PATTERN)};
    return pattern;
}

}  // namespace

std::vector<DimmRecord> parse_dmidecode_memory(std::string_view text) {
    std::vector<DimmRecord> out;
    DimmRecord record;
    bool open = false;  // a memory-device block is being read into `record`

    const auto flush = [&] {
        // Blocks that fail is_populated, such as empty slots, are dropped; the maker is resolved
        // while mfg_id is still present.
        if (open && is_populated(record)) {
            resolve_manufacturer(record);
            record.erase(std::string(kMfgIdKey));
            out.push_back(std::move(record));
        }
        record.clear();
        open = false;
    };
    const auto open_record = [&] {
        record = empty_dmidecode_record();
        open = true;
    };

    for (const std::string& raw : split_lines(text)) {
        const std::string line = trim(raw);
        // Checked before the "Handle " branch because the type sits on the handle line itself, as
        // in "Handle 0x0040, DMI type 17, 92 bytes".
        const bool device_handle = contains(line, "DMI type 17,");
        if (starts_with(line, "Handle ")) {
            flush();
            if (device_handle) open_record();
            continue;
        }
        // A type 16 line ends the open block without opening a new one.
        if (contains(line, "DMI type 16,")) {
            flush();
            continue;
        }
        // A type 17 mention on a line that does not start with "Handle " still opens a block,
        // unless one is already open.
        if (device_handle) {
            if (!open) open_record();
            continue;
        }
        // Lines outside a device block, and lines with no colon, carry nothing.
        if (!open) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string label = trim(std::string_view(line).substr(0, colon));
        std::string value = trim(std::string_view(line).substr(colon + 1));
        // Only the first label that matches is used; an unknown label is ignored, and a repeated
        // label overwrites the earlier value.
        for (const LabelKey& entry : kDmidecodeLabels) {
            if (entry.label != label) continue;
            // A "Type" value that reads like the detail line is no memory type.
            if (entry.key == "mem_type" && starts_with(ascii_lower(value), "detail")) break;
            record[std::string(entry.key)] = std::move(value);
            break;
        }
    }
    flush();
    return out;
}

std::vector<DimmRecord> parse_dimm_summary(std::string_view text) {
    std::vector<DimmRecord> out;
    for (const std::string& raw : split_lines(text)) {
        const std::string line = trim(raw);
        // Each non-empty line holding '=' is one module, such as "locator=DIMM A1 | size=16 GB",
        // split on '|' into trimmed keys and values; pieces without '=' are skipped.
        if (line.empty() || line.find('=') == std::string::npos) continue;
        DimmRecord record;
        for (const std::string& piece : split(line, '|')) {
            const std::size_t eq = piece.find('=');
            if (eq == std::string::npos) continue;
            record[trim(std::string_view(piece).substr(0, eq))] = trim(std::string_view(piece).substr(eq + 1));
        }
        // Unlike the dmidecode path, the record is kept whether or not it looks populated, and any
        // mfg_id key stays in it.
        resolve_manufacturer(record);
        out.push_back(std::move(record));
    }
    return out;
}

void resolve_manufacturer(DimmRecord& record) {
    // Only a placeholder maker is replaced; a real name is never overwritten.
    if (!is_placeholder(value_of(record, "manufacturer"))) return;
    const std::string id = ascii_lower(value_of(record, std::string(kMfgIdKey)));
    std::string byte;
    // The lowered id must contain a match of the pattern, whose first capture is the code looked
    // up in the table; no match or no table entry leaves the record unchanged.
    if (!RE2::PartialMatch(id, jedec_id_pattern(), &byte)) return;
    for (const auto& [code, maker] : JEDEC_MANUFACTURERS) {
        if (code == byte) {
            record["manufacturer"] = std::string(maker);
            return;
        }
    }
}

bool is_placeholder(std::string_view text) {
    // Comparison is on the trimmed, ASCII-lowered text, so case and surrounding spaces do not
    // matter.
    const std::string lowered = ascii_lower(trim(text));
    return std::find(PLACEHOLDER_TEXTS.begin(), PLACEHOLDER_TEXTS.end(), lowered) != PLACEHOLDER_TEXTS.end();
}

bool is_populated(const DimmRecord& record) {
    if (record.empty()) return false;
    const std::string size = trim(value_of(record, "size"));
    if (size.empty()) return false;
    if (contains(ascii_lower(size), "no module installed")) return false;
    // A size with no digit at all, such as "Unknown", means no module.
    if (std::none_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const std::string locator = ascii_lower(trim(value_of(record, "locator")));
    if (locator.empty()) return false;
    if (starts_with(locator, "locator:")) return false;
    // "P0 CHANNEL A" names a channel; only "... DIMM n" names a slot in it.
    if (contains(locator, "channel") && !contains(locator, "dimm")) return false;
    return true;
}

std::vector<std::string> ghost_signs(const DimmRecord& record) {
    std::vector<std::string> signs;
    if (!is_populated(record)) return signs;
    // Computed once because an unknown part is both a sign itself and the gate for the page-0
    // serial sign.
    const bool unknown_part = is_placeholder(value_of(record, "part"));
    if (unknown_part) signs.emplace_back(GHOST_SIGNS[0]);
    // Either width mentioning "8 bit" adds the width sign, and it is added once even when both do.
    if (contains(ascii_lower(value_of(record, "total_width")), "8 bit") ||
        contains(ascii_lower(value_of(record, "data_width")), "8 bit"))
        signs.emplace_back(GHOST_SIGNS[1]);
    if (unknown_part && is_page0_serial(value_of(record, "serial"))) signs.emplace_back(GHOST_SIGNS[2]);
    return signs;
}

DimmIdentity dimm_identity(const DimmRecord& record) {
    // The identity compares these seven trimmed fields by position; other keys, such as speed or
    // voltage, do not affect it.
    static const std::array<std::string, 7> kKeys = {
        "locator", "size", "total_width", "data_width", "manufacturer", "part", "serial",
    };
    DimmIdentity identity;
    for (std::size_t i = 0; i < kKeys.size(); ++i) identity[i] = trim(value_of(record, kKeys[i]));
    return identity;
}

bool same_dimm_identities(const std::vector<DimmRecord>& first, const std::vector<DimmRecord>& second) {
    // Two empty lists are never the same. Modules are compared in pairs in list order, so a
    // reordered but otherwise equal list differs.
    if (first.empty() || first.size() != second.size()) return false;
    for (std::size_t i = 0; i < first.size(); ++i)
        if (dimm_identity(first[i]) != dimm_identity(second[i])) return false;
    return true;
}

}  // namespace memwarden
