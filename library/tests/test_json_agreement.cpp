// The JSON readers take a quick road for everyday texts and leave the rest to
// the general parser. Whatever road a text takes, the answer must be the one
// the general parser alone gives: these tests compare both on texts at every
// edge of the quick road, and on many broken variants of realistic texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_stream.hpp"
#include "records/schema.hpp"

namespace memwarden {
namespace {

// The general parser with the nesting limit, as the readers define a document.
std::optional<Json> general_document(std::string_view text) {
    struct TooDeep {};
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    const Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth + 1 >= kJsonNestingLimit)
            throw TooDeep{};
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const TooDeep&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

bool ends_scalar(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '"' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == ',' || c == ':';
}

// The stream reader written plainly: the lexical extent of each value, the
// general parse of that slice, and resynchronisation at the next brace.
std::vector<Json> general_stream(std::string_view text) {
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
                    if (++depth >= kJsonNestingLimit) break;
                } else if ((c == '}' || c == ']') && --depth <= 0) {
                    length = i + 1 - pos;
                }
            }
        } else if (first == '-' || (first >= '0' && first <= '9') || first == 't' || first == 'f' || first == 'n') {
            std::size_t end = pos;
            while (end < text.size() && !ends_scalar(text[end])) ++end;
            length = end - pos;
        }
        std::optional<Json> value;
        if (length > 0) value = general_document(text.substr(pos, length));
        if (value) {
            if (value->is_object()) objects.push_back(std::move(*value));
            pos += length;
            continue;
        }
        const std::size_t next = text.find('{', pos + 1);
        if (next == std::string_view::npos) break;
        pos = next;
    }
    return objects;
}

// Compact JSON with every number's kind spelled out, so that 1, -1 and 1.0
// (equal to nlohmann's operator== across kinds) tell apart.
std::string typed(const Json& value) {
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
            for (const auto& [key, item] : value.items()) out += Json(key).dump() + ":" + typed(item) + ",";
            return out + "}";
        }
        default:
            return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

std::string typed(const std::optional<Json>& value) {
    return value ? typed(*value) : "(nothing)";
}

std::string typed(const std::vector<Json>& values) {
    std::string out;
    for (const Json& value : values) out += typed(value) + "\n";
    return out;
}

std::string nested(int levels, std::string_view open, std::string_view inner, std::string_view close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

// Texts at the edges of the quick road, each a document on its own.
std::vector<std::string> edge_texts() {
    std::vector<std::string> texts = {
        // numbers: kinds, lengths around 18 digits, fractions, exponents, bad forms
        "0",
        "-0",
        "[-0]",
        "7",
        "-7",
        "01",
        "-01",
        "00",
        "1.5",
        "-1.5",
        "1.",
        ".5",
        "1e5",
        "1E+2",
        "-1e-2",
        "1e",
        "123456789012345678",
        "-123456789012345678",
        "999999999999999999",
        "-999999999999999999",
        "1234567890123456789",
        "-1234567890123456789",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e400",
        "-",
        "--1",
        "+1",
        "1x",
        "[1true]",
        "[1 2]",
        // literals
        "true",
        "false",
        "null",
        "tru",
        "truex",
        "nul",
        "nulll",
        "True",
        " null",
        "null ",
        "\t\n\r null \r\n",
        "\fnull",
        "\vnull",
        "null\f",
        // structure
        "{}",
        "[]",
        "[[],{}]",
        "{ \"a\" : [ 1 , 2 ] , \"b\" : { } }",
        "[1,]",
        "{\"a\":1,}",
        "{,}",
        "[,]",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\" 1}",
        "{1:2}",
        "{\"a\":1 \"b\":2}",
        "[",
        "]",
        "{",
        "}",
        "{\"a\":1}}",
        "{\"a\":1} {\"b\":2}",
        "",
        " ",
        "{\"k\":1,\"k\":\"x\"}",
        "{\"k\":{\"a\":1},\"k\":[2]}",
        "{\"b\":1,\"a\":2,\"B\":3}",
        // strings: escapes
        "\"abc\"",
        "\"a\\\"b\"",
        "\"\\\\\\/\\b\\f\\n\\r\\t\"",
        "\"\\u0000\"",
        "\"\\u00e9\\u20AC\\u07ff\\u0800\"",
        "\"\\uD83D\\uDE00\"",
        "\"\\ud83d\\ude00\"",
        "\"\\uD83D\"",
        "\"\\uDE00\"",
        "\"\\uD83Dx\"",
        "\"\\uD83D\\u0041\"",
        "\"\\uD83D\\uD83D\"",
        "\"\\uDBFF\\uDFFF\"",
        "\"\\u12\"",
        "\"\\u12G4\"",
        "\"\\x\"",
        "\"\\'\"",
        "\"\\",
        "\"\\u",
        // strings: raw bytes
        "\"\xC3\xA9\"",
        "\"\xE2\x82\xAC\xF0\x9F\x98\x80\"",
        "\"\xC3\"",
        "\"\xC3\x28\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xC0\xAF\"",
        "\"\xE2\x82\\u00AC\"",
        "\"\xC3\\u00A9\"",
        "\"a\x01b\"",
        "\"a\tb\"",
        "\"\x7F\"",
        std::string("\"a\0b\"", 5),
        std::string("{\"a\":1}\0", 8),
        "\"abc",
        "\xFF",
        "\xEF{}",
        "\xEF\xBB\xBF{}",
        "\xEF\xBB{}",
        // keys carry the same string rules
        "{\"\\u00e9\":1}",
        "{\"\xC3\":1}",
        "{\"\\uD800\":1}",
        // nesting around the limit
        nested(126, "[", "", "]"),
        nested(127, "[", "", "]"),
        nested(128, "[", "", "]"),
        nested(126, "{\"a\":", "[]", "}"),
        nested(127, "{\"a\":", "[]", "}"),
        nested(127, "[", "1.5", "]"),
        nested(127, "[", "", "]") + "x",
        nested(200, "[", "", ""),
    };
    return texts;
}

// Realistic texts to break in every way a byte can break them.
std::vector<std::string> seed_texts() {
    return {
        R"({"ts": "2025-01-01T09:00:00+01:00", "adapters": [{"bus": 0, "name": "SMBus PIIX4", "smbus": true}],)"
        R"( "attempts": [{"ok": false, "errno_name": "ENXIO", "mr11": -8, "x": null}], "stuck": ["0-0053"]})",
        "{\n  \"dmi\": {\"a\": \"b\\\"c\", \"\\u00e9\": \"\xC3\xA9\"},\n"
        "  \"n\": [1, -0, 12.5, 3e2, 184467440737095516150]\n}\n",
        R"({"ts":"t","event":"boot","dir":"/x/e","alert":false,"memtotal_kb":65786214}{"a":[{"b":{}}]})",
    };
}

TEST(JsonAgreement, DocumentsAtTheEdgesOfTheQuickRoad) {
    for (const std::string& text : edge_texts())
        EXPECT_EQ(typed(parse_json_document(text)), typed(general_document(text))) << text;
}

TEST(JsonAgreement, StreamsAtTheEdgesOfTheQuickRoad) {
    std::vector<std::string> texts = edge_texts();
    // Objects that the quick road gives up on part way, in streams.
    texts.push_back(R"({"a":1.5}{"b":2})");
    texts.push_back(R"({"a":[{"n":1},{"m":2.5}]} {"c":3})");
    texts.push_back(R"({"a":[{"n":1},{"m":2}] {"c":3})");
    texts.push_back(R"({"a":"\u00e9"}x{"b":"\uD800"}{"c":1})");
    texts.push_back(nested(127, "{\"a\":", "{}", "}") + nested(126, "{\"a\":", "{}", "}"));
    texts.push_back("{\"a\":1}12x{\"b\":2}-{\"c\":3}");
    for (const std::string& text : texts)
        EXPECT_EQ(typed(parse_json_stream(text)), typed(general_stream(text))) << text;
}

TEST(JsonAgreement, BrokenVariantsOfRealisticTexts) {
    const std::string replacements =
        "\"\\{}[],: 0-.eEu\x01\xC3\xFF"
        "x";
    int disagreements = 0;
    for (const std::string& seed : seed_texts()) {
        std::vector<std::string> variants;
        for (std::size_t i = 0; i <= seed.size(); ++i) {
            variants.push_back(seed.substr(0, i));
            if (i == seed.size()) break;
            variants.push_back(seed.substr(0, i) + seed.substr(i + 1));
            for (char c : replacements) {
                std::string changed = seed;
                changed[i] = c;
                variants.push_back(changed);
            }
        }
        for (const std::string& text : variants) {
            const bool document = typed(parse_json_document(text)) == typed(general_document(text));
            const bool stream = typed(parse_json_stream(text)) == typed(general_stream(text));
            if ((!document || !stream) && ++disagreements <= 5)
                ADD_FAILURE() << (document ? "stream" : "document") << " differs for: " << text;
        }
    }
    EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace memwarden
