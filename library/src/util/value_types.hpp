#pragma once
// The two value types every layer passes around: a JSON value, and a map of
// texts (DMI fields, KEY=VALUE files, DIMM records). Kept apart from the
// readers so that a header needing only the types does not pull a reader in.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace memwarden {

// Objects are std::map: keys in byte order, the last duplicate wins.
using Json = nlohmann::json;
using TextMap = std::map<std::string, std::string>;

}  // namespace memwarden
