// The budgets that keep files of millions of tiny JSON values from costing
// seconds and gigabytes: values per document or timeline object, and records
// per timeline.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_stream.hpp"
#include "support/json_objects.hpp"

namespace memwarden {
namespace {

using Dumps = std::vector<std::string>;

// `count` copies of `item`, comma-separated, between `open` and `close`.
std::string list_of(std::string_view open, std::string_view item, std::size_t count, std::string_view close) {
    std::string text(open);
    text.reserve(text.size() + count * (item.size() + 1) + close.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += item;
    }
    text += close;
    return text;
}

TEST(JsonBudgets, DocumentOfTooManyValuesGivesNothing) {
    constexpr std::size_t kBudget = kJsonValueBudget;
    const auto accept_all = [](int, const std::string&) { return true; };
    struct Case {
        const char* name;
        std::string text;
        bool parses;
    } cases[] = {
        // The array counts as one value: the tightest text at the budget is
        // too short to be counted at all, and one byte more of it would be.
        {"numbers at the budget", list_of("[", "0", kBudget - 1, "]"), true},
        {"numbers at the budget, counted", list_of("[", "0", kBudget - 1, "]") + "  ", true},
        {"numbers one past", list_of("[", "0", kBudget, "]"), false},
        {"empty objects one past", list_of("[", "{}", kBudget, "]"), false},
        {"members at the budget", list_of(R"({"a":[)", R"({"":0})", (kBudget - 2) / 2, "]}"), true},
        {"members one past", list_of(R"({"a":[)", R"({"":0})", (kBudget - 2) / 2, R"(],"b":1})"), false},
        {"broken past the budget", list_of("[", "0", kBudget, "]") + "x", false},
        {"broken within the budget", list_of("[", "0", kBudget - 1, "]") + "  x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_json_document(c.text).has_value(), c.parses) << c.name;
        EXPECT_EQ(parse_json_document(c.text, accept_all).has_value(), c.parses) << c.name << ", with a key check";
    }
    // A counted document still goes through the key check.
    const std::string large = list_of(R"({"a":[)", "0", kBudget - 10, R"(],"bad":1})");
    EXPECT_FALSE(parse_json_document(large, [](int, const std::string& key) { return key != "bad"; }));
    // The value read is the whole document.
    const auto value = parse_json_document(list_of("[", "7", kBudget - 1, "]") + "  ");
    ASSERT_TRUE(value && value->is_array());
    EXPECT_EQ(value->size(), kBudget - 1);
}

// The objects visited with `budget` records, as compact JSON text, and how
// many the reader said it left out.
struct Read {
    Dumps objects;
    std::size_t left_out = 0;
    bool operator==(const Read&) const = default;
};

Read read(std::string_view text, std::size_t budget = kTimelineRecordBudget) {
    Read result;
    result.left_out = for_each_json_object(
        text, [&](Json&& object) { result.objects.push_back(object.dump()); }, budget);
    return result;
}

std::ostream& operator<<(std::ostream& out, const Read& r) {
    out << r.left_out << " left out;";
    for (const std::string& dump : r.objects) out << ' ' << dump;
    return out;
}

TEST(JsonBudgets, TimelineObjectOfTooManyValuesIsPassedWhole) {
    const std::string before = R"({"event":"boot"})";
    const std::string after = R"({"event":"alert"})";
    // Five values and the empty objects: its inner objects are not read as
    // records of their own either.
    const std::string_view head = R"({"event":"x","pad":[{"inner":1},)";
    const std::string over = list_of(head, "{}", kJsonValueBudget - 4, "]}");
    const std::string at = list_of(head, "{}", kJsonValueBudget - 5, "]}");
    const std::string broken = over.substr(0, over.size() - 1) + "x";

    EXPECT_EQ(read(before + "\n" + over + "\n" + after), (Read{{before, after}, 0}));
    EXPECT_EQ(read(before + over + after), (Read{{before, after}, 0}));
    const Read kept = read(before + "\n" + at + "\n" + after);
    ASSERT_EQ(kept.objects.size(), 3u);
    EXPECT_EQ(kept.objects[1].size(), at.size());
    // Broken, it is no object, and the reader resumes inside it as ever: the
    // inner objects are records, more than the budget of them.
    const Read resumed = read(before + "\n" + broken + "\n" + after);
    EXPECT_EQ(resumed.objects.size(), kTimelineRecordBudget);
    EXPECT_EQ(resumed.objects.size() + resumed.left_out, 1 + 1 + (kJsonValueBudget - 4) + 1);
    EXPECT_EQ(resumed.objects.back(), after);
    // Past the record budget, where objects are first only located, an object
    // over the value budget is no record.
    EXPECT_EQ(read("{}{}\n" + over + "\n{\"c\":3}{\"d\":4}\n", 2), (Read{{R"({"c":3})", R"({"d":4})"}, 1}));
}

TEST(JsonBudgets, RecordBudgetKeepsTheNewest) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t budget;
        Read expected;
    } cases[] = {
        {"under", "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n", 5, {{R"({"a":1})", R"({"b":2})", R"({"c":3})"}, 0}},
        {"at", "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n", 3, {{R"({"a":1})", R"({"b":2})", R"({"c":3})"}, 0}},
        {"over", "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n{\"d\":4}\n", 2, {{R"({"c":3})", R"({"d":4})"}, 2}},
        {"no line feed at the end", "{\"a\":1}\n{\"b\":2}\n{\"c\":3}", 1, {{R"({"c":3})"}, 2}},
        {"blank lines do not count",
         "{\"a\":1}\n\n  \n{\"b\":2}\r\n\t\f\r\n{\"c\":3}\n\n",
         2,
         {{R"({"b":2})", R"({"c":3})"}, 1}},
        {"several objects on a line",
         "{\"a\":1}\n{\"b\":2} {\"c\":3}{\"d\":4}\n{\"e\":5}\n",
         2,
         {{R"({"d":4})", R"({"e":5})"}, 3}},
        // The broken line is kept: the object nested in it is still read.
        {"broken line at the cut",
         "{\"a\":1}\n{\"b\":{\"x\":1},\"c\":\n{\"d\":4}\n",
         2,
         {{R"({"x":1})", R"({"d":4})"}, 1}},
        // Reading starts at the oldest kept line as if the text began there.
        {"object split at the cut", "{\"a\":1}\n{\"b\":\n2}\n{\"c\":3}\n", 2, {{R"({"c":3})"}, 2}},
        {"lines without objects count", "{\"a\":1}\n12\nx\n{\"b\":2}\n", 1, {{R"({"b":2})"}, 3}},
        {"nothing kept", "{\"a\":1}\n\n{\"b\":2}\n{}{}", 0, {{}, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text, c.budget), c.expected) << c.name;
}

// Lines of one object or more, and blank lines, with no object across a line
// break: whatever the budget, the objects read are the newest ones of a full
// read, and one object to a line, the count is exact.
TEST(JsonBudgets, RandomLinesGiveTheTailOfAFullRead) {
    const std::string_view pieces[] = {
        R"({"a":1})", R"({"b":{"c":[{}]}})", R"({"s":"{\"x\":"})", "{}", "[{\"in\":1}]", " ",
    };
    const std::string_view blanks[] = {"", " ", "\t\r", "\f"};
    std::mt19937 random(20250302);
    for (int round = 0; round < 300; ++round) {
        const bool single = round % 2 == 0;
        std::string text;
        const int lines = static_cast<int>(random() % 40);
        for (int line = 0; line < lines; ++line) {
            if (random() % 5 == 0) {
                text += blanks[random() % std::size(blanks)];
            } else {
                text += "{\"n\":" + std::to_string(line) + "}";
                for (std::size_t more = single ? 0 : random() % 4; more > 0; --more)
                    text += pieces[random() % std::size(pieces)];
            }
            text += "\n";
        }
        const std::vector<Json> full = testing::parse_json_stream(text);
        const std::size_t budget = random() % 45;
        const Read got = read(text, budget);
        const std::size_t kept = std::min(budget, full.size());
        Dumps tail;
        for (std::size_t i = full.size() - kept; i < full.size(); ++i) tail.push_back(full[i].dump());
        ASSERT_EQ(got.objects, tail) << "budget " << budget << " of\n" << text;
        if (single) {
            ASSERT_EQ(got.left_out, full.size() - kept) << "budget " << budget << " of\n" << text;
        }
    }
}

}  // namespace
}  // namespace memwarden
