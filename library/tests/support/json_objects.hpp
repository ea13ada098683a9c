#pragma once
// The timeline reader's objects collected into a list, for tests to compare;
// the program itself visits them one by one.
#include <string_view>
#include <utility>
#include <vector>

#include "records/json_stream.hpp"

namespace memwarden::testing {

// Every top-level object of a JSON-lines text, skipping what does not parse
// and resynchronising at the next "{", as for_each_json_object does.
inline std::vector<Json> parse_json_stream(std::string_view text) {
    std::vector<Json> objects;
    for_each_json_object(text, [&](Json&& object) { objects.push_back(std::move(object)); });
    return objects;
}

}  // namespace memwarden::testing
