/*
 * Every accessor starts from json_member, which gives null for a value that is not an object or
 * lacks the key. It then checks the member's JSON type and treats a mismatch as absent: pointers
 * come back null, json_array falls back to a shared empty array, json_text_or copies the fallback,
 * and json_integer gives nothing.
 */
#include "util/json_members.hpp"

namespace memwarden {

const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    // The pointer is to the member inside `object` itself, so it is usable only while `object`
    // lives.
    return it == object.end() ? nullptr : &*it;
}

const std::string* json_text(const Json& object, std::string_view key) {
    const Json* member = json_member(object, key);
    return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

const std::string* json_nonempty_text(const Json& object, std::string_view key) {
    const std::string* text = json_text(object, key);
    return text && !text->empty() ? text : nullptr;
}

std::string json_text_or(const Json& object, std::string_view key, std::string_view fallback) {
    const std::string* text = json_text(object, key);
    return text ? *text : std::string(fallback);
}

const Json& json_array(const Json& object, std::string_view key) {
    // A single static empty array, so the reference returned for a missing member outlives the
    // call.
    static const Json empty = Json::array();
    const Json* member = json_member(object, key);
    return member && member->is_array() ? *member : empty;
}

bool json_is_true(const Json& object, std::string_view key) {
    const Json* member = json_member(object, key);
    return member && member->is_boolean() && member->get<bool>();
}

std::optional<std::int64_t> json_integer(const Json& object, std::string_view key) {
    const Json* member = json_member(object, key);
    if (member == nullptr) return std::nullopt;
    if (member->is_number_unsigned()) {
        const auto number = member->get<std::uint64_t>();
        // An unsigned value above the int64 maximum, such as 9223372036854775808, cannot be held
        // signed and counts as absent.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (member->is_number_integer()) return member->get<std::int64_t>();
    return std::nullopt;
}

}  // namespace memwarden
