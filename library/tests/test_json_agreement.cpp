// The JSON readers take a quick road for everyday texts and leave the rest to
// the general parser. Whatever road a text takes, the answer must be the one
// the general parser alone gives: these tests compare both on texts at every
// edge of the quick road, and on many broken variants of realistic texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/json_stream.hpp"
#include "records/schema.hpp"
#include "support/json_objects.hpp"
#include "support/json_reference.hpp"

namespace memwarden {
namespace {

using testing::general_document;
using testing::general_stream;
using testing::parse_json_stream;
using testing::typed;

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
        // doubles out of range: an overflow fails, an underflow is a zero of its sign
        "1e-400",
        "-1e-400",
        "2.4703282292062327e-324",
        "2.4703282292062328e-324",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "0.0000000000000000000000000000000000000000001e-300",
        "-0.0e99999999999999999999999",
        "1e-99999999999999999999999",
        "1e99999999999999999999999",
        std::string(400, '9'),
        "-" + std::string(400, '9'),
        "0." + std::string(400, '0') + "1",
        "[1e-400,1e400]",
        "{\"a\":-1e-400}",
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
        std::string("{\"a\":1} \0x", 10),
        std::string("[1,\0]", 6),
        std::string("\0", 1),
        std::string("7\0", 2),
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

// The key check sees every key with the depth the general parser's callback
// gives it, in text order, and a refused key fails the document.
TEST(JsonAgreement, KeyChecksSeeWhatTheGeneralParserSees) {
    using Keys = std::vector<std::pair<int, std::string>>;
    for (const std::string& text : edge_texts()) {
        Keys seen;
        const auto record = [&](int depth, const std::string& key) {
            seen.emplace_back(depth, key);
            return true;
        };
        const auto document = parse_json_document(text, record);
        EXPECT_EQ(typed(document), typed(general_document(text))) << text;
        if (!document) continue;
        Keys expected;
        const Json::parser_callback_t keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
            if (event == Json::parse_event_t::key) expected.emplace_back(depth, parsed.get<std::string>());
            return true;
        };
        const Json parsed_again = Json::parse(text.begin(), text.end(), keys, /*allow_exceptions=*/false);
        EXPECT_FALSE(parsed_again.is_discarded()) << text;
        EXPECT_EQ(seen, expected) << text;
        if (!expected.empty()) {
            const auto [depth, key] = expected.back();
            const auto refuse_last = [&](int d, const std::string& k) { return d != depth || k != key; };
            EXPECT_FALSE(parse_json_document(text, refuse_last).has_value()) << text;
        }
    }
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
