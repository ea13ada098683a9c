#include "records/dimm.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "util/record_count.hpp"
#include "util/text.hpp"
#include "util/text_slices.hpp"
#include "util/text_map.hpp"

namespace memwarden {
namespace {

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

constexpr std::size_t slot_of(std::string_view key) {
    std::size_t i = 0;
    while (kDmidecodeLabels[i].key != key) ++i;
    return i;
}

constexpr std::size_t kLocatorSlot = slot_of("locator");
constexpr std::size_t kSizeSlot = slot_of("size");
constexpr std::size_t kTypeSlot = slot_of("mem_type");
constexpr std::size_t kMfgIdSlot = slot_of(kMfgIdKey);

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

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
    return std::any_of(PAGE0_SERIALS.begin(), PAGE0_SERIALS.end(),
                       [&](std::string_view known) { return reduce_serial(known) == reduced; });
}

const RE2& jedec_id_pattern() {
    static const RE2 pattern{std::string(JEDEC_ID_PATTERN)};
    return pattern;
}

// is_populated for a record whose size and locator hold these values.
bool populated(std::string_view size_value, std::string_view locator_value) {
    const std::string size = trim(size_value);
    if (size.empty()) return false;
    if (contains(ascii_lower(size), "no module installed")) return false;
    if (std::none_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const std::string locator = ascii_lower(trim(locator_value));
    if (locator.empty()) return false;
    if (starts_with(locator, "locator:")) return false;
    // "P0 CHANNEL A" names a channel; only "... DIMM n" names a slot in it.
    if (contains(locator, "channel") && !contains(locator, "dimm")) return false;
    return true;
}

// resolve_manufacturer with the module manufacturer id given apart.
void resolve_manufacturer_with(DimmRecord& record, std::string_view mfg_id) {
    if (!is_placeholder(value_or(record, "manufacturer", ""))) return;
    const std::string id = ascii_lower(mfg_id);
    std::string byte;
    if (!RE2::PartialMatch(id, jedec_id_pattern(), &byte)) return;
    for (const auto& [code, maker] : JEDEC_MANUFACTURERS) {
        if (code == byte) {
            record["manufacturer"] = std::string(maker);
            return;
        }
    }
}

// What a trimmed dmidecode line does to the block being read.
enum class LineRole {
    device_handle,  // a memory-device handle: ends any block and opens one
    other_handle,   // another structure's handle: ends any block
    array,          // the memory array: ends any block
    device,         // names a memory device outside a handle: opens a block unless one is open
    value,          // anything else: a "Label: value" line of an open block, or nothing
};

LineRole role_of(std::string_view line) {
    const bool device = contains(line, "DMI type 17,");
    if (starts_with(line, "Handle ")) return device ? LineRole::device_handle : LineRole::other_handle;
    if (contains(line, "DMI type 16,")) return LineRole::array;
    return device ? LineRole::device : LineRole::value;
}

// Whether `text` opens more memory-device blocks than the budget. Each block
// is opened by a line naming "DMI type 17,", so counting those is enough
// whenever they are few; only a text of more of them than the budget is
// walked line by line, as the parser would, until its blocks pass it.
bool over_block_budget(std::string_view text) {
    if (count_occurrences_up_to(text, "DMI type 17,", kDmidecodeBlockBudget) <= kDmidecodeBlockBudget) return false;
    std::size_t blocks = 0;
    bool open = false;
    for_each_line_while(text, [&](std::string_view raw) {
        switch (role_of(trim_view(raw))) {
            case LineRole::device_handle:
                ++blocks;
                open = true;
                break;
            case LineRole::device:
                if (!open) ++blocks;
                open = true;
                break;
            case LineRole::other_handle:
            case LineRole::array:
                open = false;
                break;
            case LineRole::value:
                break;
        }
        return blocks <= kDmidecodeBlockBudget;
    });
    return blocks > kDmidecodeBlockBudget;
}

}  // namespace

std::vector<DimmRecord> parse_dmidecode_memory(std::string_view text) {
    std::vector<DimmRecord> out;
    if (over_block_budget(text)) return out;
    // The block being read, one value per label of kDmidecodeLabels; a label
    // that did not occur holds the empty text, as the record's key would.
    std::array<std::string, kDmidecodeLabels.size()> values;
    bool open = false;  // a memory-device block is being read into `values`

    const auto flush = [&] {
        // Only a populated block becomes a record, so only then is one built.
        if (open && populated(values[kSizeSlot], values[kLocatorSlot])) {
            DimmRecord record;
            for (std::size_t i = 0; i < kDmidecodeLabels.size(); ++i)
                if (i != kMfgIdSlot) record.emplace(kDmidecodeLabels[i].key, std::move(values[i]));
            resolve_manufacturer_with(record, values[kMfgIdSlot]);
            out.push_back(std::move(record));
        }
        open = false;
    };
    const auto open_record = [&] {
        for (std::string& value : values) value.clear();
        open = true;
    };

    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = trim_view(raw);
        switch (role_of(line)) {
            case LineRole::device_handle:
                flush();
                open_record();
                return;
            case LineRole::other_handle:
            case LineRole::array:
                flush();
                return;
            case LineRole::device:
                if (!open) open_record();
                return;
            case LineRole::value:
                break;
        }
        if (!open) return;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view label = trim_view(line.substr(0, colon));
        for (std::size_t i = 0; i < kDmidecodeLabels.size(); ++i) {
            if (kDmidecodeLabels[i].label != label) continue;
            const std::string_view value = trim_view(line.substr(colon + 1));
            // A "Type" value that reads like the detail line is no memory type.
            if (i == kTypeSlot && starts_with(ascii_lower(value), "detail")) break;
            values[i].assign(value);
            break;
        }
    });
    flush();
    return out;
}

std::vector<DimmRecord> parse_dimm_summary(std::string_view text) {
    std::vector<DimmRecord> out;
    if (count_pieces_holding_up_to(text, '=', "|\n", kSummaryPairBudget) > kSummaryPairBudget) return out;
    // Lines and pieces are looked at in place: a text of a great many lines
    // without a pair costs no copy of each.
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = trim_view(raw);
        if (line.empty() || line.find('=') == std::string_view::npos) return;
        DimmRecord record;
        for (std::size_t start = 0;;) {
            const std::size_t bar = line.find('|', start);
            const std::string_view piece =
                line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
            if (const std::size_t eq = piece.find('='); eq != std::string_view::npos)
                record.insert_or_assign(std::string(trim_view(piece.substr(0, eq))),
                                        std::string(trim_view(piece.substr(eq + 1))));
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
        resolve_manufacturer(record);
        out.push_back(std::move(record));
    });
    return out;
}

void resolve_manufacturer(DimmRecord& record) {
    resolve_manufacturer_with(record, value_or(record, std::string(kMfgIdKey), ""));
}

bool is_placeholder(std::string_view text) {
    const std::string lowered = ascii_lower(trim(text));
    return std::find(PLACEHOLDER_TEXTS.begin(), PLACEHOLDER_TEXTS.end(), lowered) != PLACEHOLDER_TEXTS.end();
}

bool is_populated(const DimmRecord& record) {
    return !record.empty() && populated(value_or(record, "size", ""), value_or(record, "locator", ""));
}

std::vector<std::string> ghost_signs(const DimmRecord& record) {
    std::vector<std::string> signs;
    if (!is_populated(record)) return signs;
    const bool unknown_part = is_placeholder(value_or(record, "part", ""));
    if (unknown_part) signs.emplace_back(GHOST_SIGNS[0]);
    if (contains(ascii_lower(value_or(record, "total_width", "")), "8 bit") ||
        contains(ascii_lower(value_or(record, "data_width", "")), "8 bit"))
        signs.emplace_back(GHOST_SIGNS[1]);
    if (unknown_part && is_page0_serial(value_or(record, "serial", ""))) signs.emplace_back(GHOST_SIGNS[2]);
    return signs;
}

DimmIdentity dimm_identity(const DimmRecord& record) {
    static const std::array<std::string, 7> kKeys = {
        "locator", "size", "total_width", "data_width", "manufacturer", "part", "serial",
    };
    DimmIdentity identity;
    for (std::size_t i = 0; i < kKeys.size(); ++i) identity[i] = trim(value_or(record, kKeys[i], ""));
    return identity;
}

bool same_dimm_identities(const std::vector<DimmRecord>& first, const std::vector<DimmRecord>& second) {
    if (first.empty() || first.size() != second.size()) return false;
    for (std::size_t i = 0; i < first.size(); ++i)
        if (dimm_identity(first[i]) != dimm_identity(second[i])) return false;
    return true;
}

}  // namespace memwarden
