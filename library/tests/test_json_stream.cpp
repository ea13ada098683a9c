#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "records/json_stream.hpp"
#include "records/schema.hpp"
#include "support/json_objects.hpp"
#include "support/json_reference.hpp"

namespace memwarden {
namespace {

using testing::parse_json_stream;

// The objects of a stream, each as compact JSON text.
std::vector<std::string> stream_dumps(std::string_view text) {
    std::vector<std::string> dumps;
    for (const Json& object : parse_json_stream(text)) dumps.push_back(object.dump());
    return dumps;
}

std::string nested(int levels, std::string_view open, std::string_view inner, std::string_view close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

using Dumps = std::vector<std::string>;

TEST(JsonStream, SkipsAndResynchronisesLikeTheTimelineReader) {
    struct Case {
        const char* name;
        std::string text;
        Dumps objects;
    } cases[] = {
        {"empty", "", {}},
        {"white space only", " \t\r\n\f \n", {}},
        {"two objects, nothing between", R"({"a":1}{"b":2})", {R"({"a":1})", R"({"b":2})"}},
        {"line breaks are only white space", "{\"a\":\n1}\n\n{\"b\":2}\r\n", {R"({"a":1})", R"({"b":2})"}},
        {"number, blank, object", R"(12 {"a":1})", {R"({"a":1})"}},
        {"number glued to a letter", R"(12x{"a":1})", {R"({"a":1})"}},
        {"number glued to an object", R"(12{"a":1})", {R"({"a":1})"}},
        {"literal glued to an object", R"(true{"a":1})", {R"({"a":1})"}},
        {"broken literal", R"(nul {"a":1})", {R"({"a":1})"}},
        {"number before a form feed fails", "1\f{\"a\":1}", {R"({"a":1})"}},
        {"array of objects dropped whole", R"([{"a":1},{"b":2}] {"c":3})", {R"({"c":3})"}},
        {"top-level string dropped", R"("{\"x\":1}" {"a":1})", {R"({"a":1})"}},
        {"line cut short, nested object yielded",
         "{\"a\":{\"n\":1},\"b\":\n{\"ok\":true}\n",
         {R"({"n":1})", R"({"ok":true})"}},
        {"byte-order mark skipped to the brace", "\xEF\xBB\xBF{\"a\":1}", {R"({"a":1})"}},
        {"non-ASCII start skipped", "\xC3\xA9 {\"a\":1}", {R"({"a":1})"}},
        {"braces inside strings", R"({"s":"}{"} {"e":"\"}"})", {R"({"s":"}{"})", R"({"e":"\"}"})"}},
        {"junk between objects", R"({"a":1}x{"b":2})", {R"({"a":1})", R"({"b":2})"}},
        {"trailing comma", R"({"a":1,} {"b":2})", {R"({"b":2})"}},
        {"stray closer at the end", R"({"a":1}})", {R"({"a":1})"}},
        {"unterminated string", R"({"a":"x)", {}},
        {"invalid UTF-8 in a string", "{\"a\":\"\xFF\"} {\"b\":2}", {R"({"b":2})"}},
        {"lone surrogate escape", R"({"a":"\ud800"} {"b":2})", {R"({"b":2})"}},
        {"number out of range", R"({"n":1e999} {"b":2})", {R"({"b":2})"}},
        {"repeated key keeps the last", R"({"k":1,"k":2})", {R"({"k":2})"}},
        {"comments are not JSON", "// x\n{\"a\":1} /* {\"b\":2} */", {R"({"a":1})", R"({"b":2})"}},
    };
    for (const Case& c : cases) EXPECT_EQ(stream_dumps(c.text), c.objects) << c.name;
}

TEST(JsonStream, NumbersKeepTheirKind) {
    const auto objects = parse_json_stream(
        R"({"u":18446744073709551615,"i":-5,"d":1.0,"e":1e2,"big":18446744073709551616,"low":-9223372036854775809})");
    ASSERT_EQ(objects.size(), 1u);
    const Json& o = objects[0];
    EXPECT_TRUE(o["u"].is_number_unsigned());
    EXPECT_TRUE(o["i"].is_number_integer() && !o["i"].is_number_unsigned());
    EXPECT_TRUE(o["d"].is_number_float());
    EXPECT_TRUE(o["e"].is_number_float());
    EXPECT_TRUE(o["big"].is_number_float());
    EXPECT_TRUE(o["low"].is_number_float());
}

TEST(JsonDocument, NestingLimitIs127Levels) {
    EXPECT_TRUE(parse_json_document(nested(127, "[", "", "]")));
    EXPECT_FALSE(parse_json_document(nested(128, "[", "", "]")));
    EXPECT_TRUE(parse_json_document(nested(126, "{\"a\":", "[]", "}")));
    EXPECT_FALSE(parse_json_document(nested(127, "{\"a\":", "[]", "}")));

    // In a stream the too-deep value fails and reading resumes at the next
    // brace inside it, whose value is one level shallower.
    EXPECT_EQ(stream_dumps(nested(127, "{\"a\":", "{}", "}")).size(), 1u);
    EXPECT_EQ(stream_dumps(nested(127, "[", "{}", "]")), Dumps{"{}"});
}

TEST(JsonDocument, OnlyPlainWhiteSpaceAroundOneValue) {
    struct Case {
        std::string text;
        bool parses;
    } cases[] = {
        {" \t\r\n{\"a\":1}\n ", true},
        {"7", true},
        {"", false},
        {"  ", false},
        {"\xEF\xBB\xBF{}", false},
        {"{}\f", false},
        {"{} {}", false},
        {"{} x", false},
        {"{", false},
        {"12x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_json_document(c.text).has_value(), c.parses) << c.text;
}

TEST(JsonDocument, KeyCheckSeesDepthAndCanRejectAKey) {
    std::vector<std::pair<int, std::string>> seen;
    const auto check = [&](int depth, const std::string& key) {
        seen.emplace_back(depth, key);
        return key != "bad";
    };
    EXPECT_TRUE(parse_json_document(R"({"a":{"b":[{"c":1}]}})", check));
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "b"}, {4, "c"}}));
    EXPECT_FALSE(parse_json_document(R"({"a":{"bad":1}})", check));
}

TEST(JsonStream, HostileInputEndsWithoutCrashOrRunaway) {
    // Deep runs of brackets fail at the nesting limit and never overflow the
    // stack; an alternating run must not be rescanned to the end at every brace.
    EXPECT_FALSE(parse_json_document(std::string(200000, '[')));
    EXPECT_FALSE(parse_json_document(nested(100000, "[", "", "]")));
    std::string alternating;
    for (int i = 0; i < 200000; ++i) alternating += "[{";
    EXPECT_TRUE(parse_json_stream(alternating).empty());
    std::string quoted_braces = "{\"";
    for (int i = 0; i < 200000; ++i) quoted_braces += "{a";
    EXPECT_TRUE(parse_json_stream(quoted_braces).empty());
    EXPECT_TRUE(parse_json_stream(std::string(1 << 20, '\0')).empty());
    EXPECT_EQ(parse_json_stream(std::string((1 << 20) + 1, '"') + "{}").size(), 1u);
    // Broken starts whose lexical extent runs far (to the end of the text, or
    // to a bracket that closes the wrong thing) must not each be scanned that
    // far: megabytes of these would take minutes.
    const auto repeated = [](std::string_view piece, std::size_t times) {
        std::string text;
        text.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) text += piece;
        return text;
    };
    EXPECT_TRUE(parse_json_stream(repeated("{\\\"", 500'000)).empty());
    EXPECT_TRUE(parse_json_stream("{\"" + repeated("{\\\"", 500'000) + "\"}").empty());
    // Many short objects in one long line, past the record budget: the
    // newest are read, the rest counted.
    const auto read_and_left_out = [](std::string_view text) {
        std::size_t read = 0;
        const std::size_t left_out = for_each_json_object(text, [&](Json&&) { ++read; }).left_out;
        return std::pair{read, left_out};
    };
    EXPECT_EQ(read_and_left_out(repeated("[\\\"{}", 500'000)),
              std::pair(kTimelineRecordBudget, 500'000 - kTimelineRecordBudget));
    EXPECT_EQ(read_and_left_out(repeated("{\"i\":1}", 100'000)),
              std::pair(kTimelineRecordBudget, 100'000 - kTimelineRecordBudget));
}

// Values of megabytes, broken and whole: the reader must give the same
// objects as on small ones (and read the whole ones exactly), without the
// copies or trees that made such files take seconds and gigabytes.
TEST(JsonStream, HugeValuesBrokenAndWhole) {
    const std::string good = R"({"event":"boot"})";
    // Text with escapes, braces that start nothing, and non-ASCII.
    std::string raw;
    std::string decoded;
    for (int i = 0; i < 100'000; ++i) {
        raw += "dimm {0} [1] \\\"ce\\\" \\u00e9 \\\\n \xC3\xA9 ";
        decoded += "dimm {0} [1] \"ce\" \xC3\xA9 \\n \xC3\xA9 ";
    }

    // A string that never ends: nothing after its start is an object.
    EXPECT_EQ(stream_dumps(good + R"({"flags":")" + raw), Dumps{good});
    // An object that never closes, its members all valid.
    std::string members;
    for (int i = 0; i < 200'000; ++i) members += R"("k":[1,2.5,"x"],)";
    EXPECT_EQ(stream_dumps(good + "{" + members), Dumps{good});
    // Closed, and far beyond any window the reader builds in but within the
    // budget of values, it is read whole.
    std::string closed = members.substr(0, 20'000 * std::string_view(R"("k":[1,2.5,"x"],)").size());
    closed.back() = '}';
    EXPECT_EQ(parse_json_stream("{" + closed).size(), 1u);

    // A whole string of megabytes is one event's value, decoded exactly.
    const auto objects = parse_json_stream(R"({"flags":")" + raw + "\"}\n" + good);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_TRUE(objects[0]["flags"].get_ref<const std::string&>() == decoded);
    EXPECT_EQ(objects[1].dump(), good);
    // One bad byte at its very end spoils it, and only it.
    EXPECT_EQ(stream_dumps(R"({"flags":")" + raw + "\x01\"}\n" + good), Dumps{good});

    // Deep and wide nesting: runs of openers, never closed.
    std::string openers;
    for (int i = 0; i < 1'000'000; ++i) openers += i % 3 == 0 ? "{" : "[";
    EXPECT_EQ(stream_dumps(openers + good), Dumps{good});
    std::string chain;
    for (int i = 0; i < 20'000; ++i) chain += R"({"a":)";
    EXPECT_EQ(stream_dumps(chain + "{}"), Dumps{"{}"});
}

// `levels` links of a chain of containers, then `inner`, then the closers of
// the innermost `closed` links.
std::string chain(std::string_view link, std::string_view closer, int levels, std::string_view inner, int closed) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += link;
    text += inner;
    for (int i = 0; i < closed; ++i) text += closer;
    return text;
}

// Chains deeper than the nesting limit are read from where the check of an
// outer link stopped, not again from each link: the objects must be the ones
// the plain reader finds, link by link, with the general parser.
TEST(JsonStream, DeepChainsGiveWhatThePlainReaderGives) {
    struct Link {
        std::string_view open;
        std::string_view close;
    } links[] = {
        {R"({"a":)", "}"},
        {R"({"a":[)", "]}"},
        {R"({"a":{"b":1,"c":)", "}}"},
        // A whole object before each link: it is yielded inside the broken
        // chain.
        {R"({"x":{"v":1},"a":)", "}"},
        // Braces in a string, which a start inside it reads as keys.
        {R"({"s":"{\"a\":{","a":)", "}"},
        {R"([{"a":)", "}]"},
        {" {\n\"a\" : ", " } "},
    };
    for (const Link& link : links) {
        // Over the limit, never closed, ended by the text or a wrong byte, and
        // closing some of its levels: exactly those of the last valid start,
        // one fewer, one more, and all.
        const std::string texts[] = {
            chain(link.open, link.close, 300, "", 0),
            chain(link.open, link.close, 300, "1", 0),
            chain(link.open, link.close, 300, "x", 300),
            chain(link.open, link.close, 300, "1", 10),
            chain(link.open, link.close, 300, "1", 126),
            chain(link.open, link.close, 300, "1", 127),
            chain(link.open, link.close, 300, "1", 128),
            chain(link.open, link.close, 300, "{}", 200),
            chain(link.open, link.close, 300, "1", 300),
            chain(link.open, link.close, 300, "1", 300) + chain(link.open, link.close, 300, "1", 150),
            // Below the limit: ended by the text, a wrong byte, or whole.
            chain(link.open, link.close, 100, "", 0),
            chain(link.open, link.close, 100, "1", 50) + "x" + chain(link.open, link.close, 0, "", 50),
            chain(link.open, link.close, 100, "1", 100),
            // Whole once the outermost links are dropped: a wrong byte after
            // the deep part closed.
            chain(link.open, link.close, 200, "1", 150) + ",x",
            // A wrong byte deep inside, after the chain went past the limit.
            chain(link.open, link.close, 250, "1", 20) + "]" + chain(link.open, link.close, 0, "", 230),
        };
        for (const std::string& text : texts)
            EXPECT_EQ(testing::typed(parse_json_stream(text)), testing::typed(testing::general_stream(text)))
                << link.open << " in " << text.size() << " bytes: " << text.substr(text.size() - 40);
    }

    // Exactly at the limit a chain is one object; one level more, and only
    // the links inside it are.
    EXPECT_EQ(parse_json_stream(chain(R"({"a":)", "}", 127, "1", 127)).size(), 1u);
    EXPECT_EQ(parse_json_stream(chain(R"({"a":)", "}", 128, "1", 128)).size(), 1u);
    EXPECT_EQ(stream_dumps(chain(R"({"a":)", "}", 128, "1", 128)).front(),
              stream_dumps(chain(R"({"a":)", "}", 127, "1", 127)).front());
}

// Random texts of chain pieces, deep enough to pass the limit often, against
// the plain reader.
TEST(JsonStream, RandomDeepTextsGiveWhatThePlainReaderGives) {
    const std::string_view pieces[] = {
        R"({"a":)", R"({"a":)", R"({"a":)", "[", "[", "}", "]", "1", ",", R"("k":)", R"({"b":{}})", "\"", "x", " ",
    };
    std::mt19937 random(20250301);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(100, 1500);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
        ASSERT_EQ(testing::typed(parse_json_stream(text)), testing::typed(testing::general_stream(text))) << text;
    }
}

}  // namespace
}  // namespace memwarden
