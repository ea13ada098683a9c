/*
 * Shortens quoted texts for reports. A value within QUOTED_VALUE_BYTES is returned whole. A longer
 * one goes to cut_text, which keeps a prefix cut at a UTF-8 boundary and appends the digit-grouped
 * count of dropped bytes.
 */
#include "util/quote.hpp"

#include "util/json_members.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// "8388000" as "8,388,000".
std::string grouped(std::size_t number) {
    std::string digits = std::to_string(number);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it: for 8388000
        // (seven digits) that is before i=1 and i=4, giving 8,388,000.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The cut of a text `total` bytes long (more than the bound) of which `head`
// holds at least the first QUOTED_VALUE_BYTES + 1.
std::string cut_text(std::string_view head, std::size_t total) {
    const std::size_t cut = utf8_cut_before(head, QUOTED_VALUE_BYTES);
    std::string out(head.substr(0, cut));
    // Counted against the full length, not against head: with total 5000 and cut 2000, the mark
    // reads 3,000 more bytes.
    const std::size_t left_out = total - cut;
    out += "… (cut: ";
    out += grouped(left_out);
    out += left_out == 1 ? " more byte)" : " more bytes)";
    return out;
}

}  // namespace

std::string quote_capture_value(std::string_view value) {
    if (value.size() <= QUOTED_VALUE_BYTES) return std::string(value);
    return cut_text(value, value.size());
}

std::string quote_capture_list(const std::vector<std::string_view>& items, std::string_view separator) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) total += (i > 0 ? separator.size() : 0) + items[i].size();
    std::string head;
    // Joining stops once head passes the bound, and each item adds at most bound + 1 bytes. Head
    // stays near what cut_text needs, while total above still counts every item and separator.
    for (std::size_t i = 0; i < items.size() && head.size() <= QUOTED_VALUE_BYTES; ++i) {
        if (i > 0) head += separator;
        head += items[i].substr(0, QUOTED_VALUE_BYTES + 1);
    }
    // When the joined text fits, head holds all of it uncut.
    return total <= QUOTED_VALUE_BYTES ? head : cut_text(head, total);
}

std::string quoted_or(const TextMap& map, const std::string& key, std::string_view fallback) {
    const auto it = map.find(key);
    return it == map.end() ? std::string(fallback) : quote_capture_value(it->second);
}

std::string quoted_nonempty_or(const TextMap& map, const std::string& key, std::string_view fallback) {
    const auto it = map.find(key);
    return it == map.end() || it->second.empty() ? std::string(fallback) : quote_capture_value(it->second);
}

std::string quoted_json_text(const Json& object, std::string_view key, std::string_view fallback) {
    const std::string* text = json_text(object, key);
    return text ? quote_capture_value(*text) : std::string(fallback);
}

}  // namespace memwarden
