#include "records/load_budget.hpp"

#include "util/record_count.hpp"

namespace memwarden {
namespace {

// A string's header with its allocation, or a tree node of a parsed value:
// roughly what the allocator hands out for the smallest of them.
constexpr std::size_t kNode = 64;
// A map entry: the tree node, its two strings and the allocator's header.
constexpr std::size_t kPair = 128;

}  // namespace

std::size_t kept_text_cost(std::string_view text) {
    return kNode + text.size();
}

std::size_t kept_json_cost(std::string_view text) {
    // Every value past the outermost follows a comma or opens a container;
    // what a string holds makes no value of its own.
    return kNode + text.size() + kNode * count_json_marks(text);
}

std::size_t kept_map_cost(const TextMap& map) {
    std::size_t cost = kNode;
    for (const auto& [key, value] : map) cost += kPair + key.size() + value.size();
    return cost;
}

std::size_t kept_dimms_cost(const std::vector<DimmRecord>& dimms) {
    std::size_t cost = kNode;
    for (const DimmRecord& dimm : dimms) cost += kept_map_cost(dimm);
    return cost;
}

std::size_t kept_page_cost(std::string_view name, std::string_view text) {
    return kPair + name.size() + text.size();
}

std::size_t kept_capture_cost(const CaptureData& capture) {
    std::size_t cost = kCaptureCost + kept_dimms_cost(capture.dimms.get()) + kept_map_cost(capture.meta) +
                       kept_map_cost(capture.dmi.get()) + kept_json_cost(capture.hub.text()) +
                       kept_json_cost(capture.recover.text()) + kept_json_cost(capture.system.text()) +
                       kept_text_cost(capture.e820_text.get()) + kept_text_cost(capture.dmesg_spd5118.get());
    for (const auto& [name, text] : capture.spd_page0.get()) cost += kept_page_cost(name, text);
    return cost;
}

}  // namespace memwarden
