/*
 * Oracle versions of the JSON readers, built only on nlohmann's general parser. general_document
 * parses one whole document under the nesting limit; general_stream finds each value's lexical
 * extent by hand, hands that slice to general_document, keeps only objects and on failure resumes
 * at the next "{". typed renders results with number kinds and float bits spelled out, so tests
 * compare exact outputs as strings.
 */
#pragma once
// The JSON readers written plainly, with the general parser alone: what the
// quick roads must always agree with. Shared by the agreement tests and the
// differential fuzz target.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_stream.hpp"
#include "records/schema.hpp"

namespace memwarden::testing {

// The general parser with the nesting limit, as the readers define a document.
inline std::optional<Json> general_document(std::string_view text) {
    struct TooDeep {};
    // A leading UTF-8 byte order mark makes the document invalid here instead of being left to the
    // parser.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    // A container is refused when depth + 1 reaches kJsonNestingLimit; throwing TooDeep aborts the
    // whole parse, whereas returning false from the callback would only discard that one value.
    const Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth + 1 >= kJsonNestingLimit)
            throw TooDeep{};
        return true;
    };
    try {
        // With exceptions off, syntax errors come back as a discarded value; TooDeep still escapes
        // from the callback and is caught below.
        Json value = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const TooDeep&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

inline bool ends_scalar(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '"' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == ',' || c == ':';
}

// The stream reader written plainly: the lexical extent of each value, the
// general parse of that slice, and resynchronisation at the next brace.
inline std::vector<Json> general_stream(std::string_view text) {
    std::vector<Json> objects;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char first = text[pos];
        if (first == ' ' || first == '\t' || first == '\n' || first == '\f' || first == '\r') {
            ++pos;
            continue;
        }
        std::size_t length = 0;
        if (first == '{' || first == '[' || first == '"') {
            int depth = 0;
            bool in_string = false;
            // Brackets are counted without matching their kinds; the extent ends at the closer
            // that brings depth back to 0, e.g. {"a":[1]} goes through depth 1, 2, 1, 0 and gives
            // length 9. A backslash in a string skips the next byte. If the text ends first,
            // length stays 0.
            for (std::size_t i = pos; i < text.size() && length == 0; ++i) {
                const char c = text[i];
                if (in_string) {
                    if (c == '\\') {
                        ++i;
                    } else if (c == '"') {
                        in_string = false;
                        if (depth == 0) length = i + 1 - pos;
                    }
                } else if (c == '"') {
                    in_string = true;
                } else if (c == '{' || c == '[') {
                    // Reaching the limit leaves length 0, so the slice is not parsed and the scan
                    // resumes at the next brace.
                    if (++depth >= kJsonNestingLimit) break;
                } else if ((c == '}' || c == ']') && --depth <= 0) {
                    length = i + 1 - pos;
                }
            }
        } else if (first == '-' || (first >= '0' && first <= '9') || first == 't' || first == 'f' || first == 'n') {
            // A bare number or literal runs to the first structural or space character, so "12x"
            // is one slice that fails to parse.
            std::size_t end = pos;
            while (end < text.size() && !ends_scalar(text[end])) ++end;
            length = end - pos;
        }
        std::optional<Json> value;
        // Any valid value is stepped over whole, but only objects are kept: a top-level array of
        // objects yields nothing.
        if (length > 0) value = general_document(text.substr(pos, length));
        if (value) {
            if (value->is_object()) objects.push_back(std::move(*value));
            pos += length;
            continue;
        }
        // Searching from pos + 1 keeps a failed "{" at pos from being retried forever.
        const std::size_t next = text.find('{', pos + 1);
        if (next == std::string_view::npos) break;
        pos = next;
    }
    return objects;
}

// Compact JSON with every number's kind spelled out, so that 1, -1 and 1.0
// (equal to nlohmann's operator== across kinds) tell apart.
inline std::string typed(const Json& value) {
    // Signed and unsigned integers get i and u prefixes, and floats are printed with %a, which is
    // exact: 1.0 becomes "f0x1p+0".
    switch (value.type()) {
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer: {
            std::string out(value.is_number_unsigned() ? "u" : "i");
            out += value.dump();
            return out;
        }
        case Json::value_t::number_float: {
            char text[40];
            std::snprintf(text, sizeof text, "f%a", value.get<double>());
            return text;
        }
        case Json::value_t::array: {
            std::string out = "[";
            for (const Json& item : value) out += typed(item) + ",";
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            // Keys go through dump, so quotes and escapes inside them cannot blur the separators.
            for (const auto& [key, item] : value.items()) out += Json(key).dump() + ":" + typed(item) + ",";
            return out + "}";
        }
        default:
            // Strings with invalid UTF-8 print with replacement characters instead of throwing.
            return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

inline std::string typed(const std::optional<Json>& value) {
    // No rendering of a value begins with "(", so absence never reads as a value.
    return value ? typed(*value) : "(nothing)";
}

inline std::string typed(const std::vector<Json>& values) {
    std::string out;
    for (const Json& value : values) out += typed(value) + "\n";
    return out;
}

}  // namespace memwarden::testing
