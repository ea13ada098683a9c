#pragma once
// Reading one field of a DIMM record (or any captured text map) for display,
// with the text a report shows in its place.
#include <string>

#include "records/schema.hpp"

namespace memwarden {

// The field as captured, or `fallback` when the record lacks it.
inline std::string value_or(const TextMap& record, const std::string& key, const char* fallback) {
    const auto it = record.find(key);
    return it == record.end() ? fallback : it->second;
}

// Like value_or, but an empty field also gives `fallback`.
inline std::string nonempty_or(const TextMap& record, const std::string& key, const char* fallback) {
    const auto it = record.find(key);
    return it == record.end() || it->second.empty() ? fallback : it->second;
}

}  // namespace memwarden
