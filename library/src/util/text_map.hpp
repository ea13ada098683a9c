#pragma once
// Reading one field of a text map (a DIMM record, the DMI fields, the
// configuration), with the text that stands in for a missing one.
#include <string>
#include <string_view>

#include "util/value_types.hpp"

namespace memwarden {

// The field as stored, or `fallback` when the map lacks it.
inline std::string value_or(const TextMap& map, const std::string& key, std::string_view fallback) {
    const auto it = map.find(key);
    return it == map.end() ? std::string(fallback) : it->second;
}

// Like value_or, but an empty field also gives `fallback`.
inline std::string nonempty_or(const TextMap& map, const std::string& key, std::string_view fallback) {
    const auto it = map.find(key);
    return it == map.end() || it->second.empty() ? std::string(fallback) : it->second;
}

}  // namespace memwarden
