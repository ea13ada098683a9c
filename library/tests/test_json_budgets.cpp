// The budgets that keep files of millions of tiny JSON values from costing
// seconds and gigabytes: values per document or timeline object, and records
// per timeline.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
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
                          text, [&](Json&& object) { result.objects.push_back(object.dump()); }, budget)
                          .left_out;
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
    EXPECT_EQ(read("{}{}\n" + over + "\n{\"c\":3}{\"d\":4}\n", 2), (Read{{R"({"c":3})", R"({"d":4})"}, 2}));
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
        // A line break is white space: a record over two lines is one.
        {"object split at the cut", "{\"a\":1}\n{\"b\":\n2}\n{\"c\":3}\n", 2, {{R"({"b":2})", R"({"c":3})"}, 1}},
        {"lines without objects do not count", "{\"a\":1}\n12\nx\n{\"b\":2}\n", 1, {{R"({"b":2})"}, 1}},
        {"nothing kept", "{\"a\":1}\n\n{\"b\":2}\n{}{}", 0, {{}, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text, c.budget), c.expected) << c.name;
}

// Lines of one object or more, and blank lines: whatever the budget, the
// objects read are the newest ones of a full read, and the count of those
// left out is exact.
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
        ASSERT_EQ(got.left_out, full.size() - kept) << "budget " << budget << " of\n" << text;
    }
}

// `count` records written over six lines each, one object nested in each, as
// a pretty-printing writer would lay them out.
std::string records_over_lines(std::size_t count, std::size_t first = 0) {
    std::string text;
    for (std::size_t n = first; n < first + count; ++n)
        text += fmt::format("{{\n  \"event\": \"boot\",\n  \"n\": {},\n  \"extra\": {{\n    \"k\": 1\n  }}\n}}\n", n);
    return text;
}

// The budget counts records, whatever their layout: braces nested in them and
// line breaks inside them, junk lines around them, change nothing.
TEST(JsonBudgets, RecordsOverSeveralLinesCountAsRecords) {
    const auto newest_n = [](const Read& got) {
        std::vector<std::int64_t> numbers;
        for (const std::string& dump : got.objects) numbers.push_back(Json::parse(dump).at("n").get<std::int64_t>());
        return numbers;
    };
    // Twice as many braces as records, six times as many lines: still under.
    const Read whole = read(records_over_lines(30'000) + "junk\n{\"n\":30000}\n");
    EXPECT_EQ(whole.objects.size(), 30'001u);
    EXPECT_EQ(whole.left_out, 0u);

    const std::string junk = "x\n12\n[1,2]\n\n\"s\"\n{broken\n] \n";
    const Read at = read(junk + records_over_lines(kTimelineRecordBudget));
    EXPECT_EQ(at.objects.size(), kTimelineRecordBudget);
    EXPECT_EQ(at.left_out, 0u);

    const Read over = read(records_over_lines(3) + junk + records_over_lines(kTimelineRecordBudget, 3));
    EXPECT_EQ(over.left_out, 3u);
    ASSERT_EQ(over.objects.size(), kTimelineRecordBudget);
    EXPECT_EQ(newest_n(over).front(), 3);
    EXPECT_EQ(newest_n(over).back(), static_cast<std::int64_t>(kTimelineRecordBudget + 2));

    // A small budget over the same layout keeps the same tail.
    const Read small = read(junk + records_over_lines(8) + junk, 5);
    EXPECT_EQ(newest_n(small), (std::vector<std::int64_t>{3, 4, 5, 6, 7}));
    EXPECT_EQ(small.left_out, 3u);
}

// The reckoned costs are met from the newest record back: one that does not
// fit what is left of the cost budget is left out on its own, the older ones
// that still fit are read, and no more than the record budget are, whichever
// road the reader takes.
TEST(JsonBudgets, CostBudgetLeavesOutOnlyWhatDoesNotFit) {
    std::vector<std::string> records;
    for (std::size_t n = 0; n < 12; ++n)
        records.push_back(n % 3 == 0 ? fmt::format(R"({{"n":{},"x":{}}})", n, list_of("[", "[]", 40 * n + 1, "]"))
                                     : fmt::format(R"({{"n":{},"flags":"a,b,c"}})", n));
    std::string text = "junk {\n";
    for (const std::string& record : records) text += record + "\n";
    std::size_t all = 0;
    for (const std::string& record : records) all += json_record_cost(record);

    for (const std::size_t record_budget : {std::size_t{3}, std::size_t{8}, kTimelineRecordBudget}) {
        for (std::size_t budget = 0; budget <= all + 1; budget += 97) {
            // What is read, newest first, and whether a skipped one is newer
            // than a read one.
            std::vector<std::size_t> kept;
            std::size_t cost = 0;
            bool skipped = false;
            bool older = true;
            for (std::size_t back = 0; back < records.size() && kept.size() < record_budget; ++back) {
                const std::size_t n = records.size() - 1 - back;
                if (cost + json_record_cost(records[n]) > budget) {
                    skipped = true;
                    continue;
                }
                older = older && !skipped;
                cost += json_record_cost(records[n]);
                kept.push_back(n);
            }
            Dumps objects;
            const StreamRead got = for_each_json_object(
                text, [&](Json&& object) { objects.push_back(object.dump()); }, record_budget, budget);
            const std::string at = fmt::format("{} records, {} bytes", record_budget, budget);
            ASSERT_EQ(got.read, kept.size()) << at;
            EXPECT_EQ(got.left_out, records.size() - kept.size()) << at;
            EXPECT_EQ(got.cost, cost) << at;
            EXPECT_EQ(got.left_out_older, older) << at;
            ASSERT_EQ(objects.size(), kept.size()) << at;
            for (std::size_t i = 0; i < kept.size(); ++i)
                EXPECT_EQ(objects[i], Json::parse(records[kept[kept.size() - 1 - i]]).dump()) << at;
        }
    }
    // Whole, the reckoning is the same on the one-pass road.
    const StreamRead whole = for_each_json_object(text, [](Json&&) {});
    EXPECT_EQ(whole.read, records.size());
    EXPECT_EQ(whole.cost, all);
    EXPECT_TRUE(whole.left_out_older);
}

// A newest record too large for the whole budget hides nothing older: it is
// left out alone, and what was left out is then not all older than what was
// read.
TEST(JsonBudgets, ARecordTooLargeIsLeftOutOnItsOwn) {
    std::string text;
    for (int n = 0; n < 43; ++n)
        text += fmt::format(R"({{"event":"boot","n":{}}})"
                            "\n",
                            n);
    const std::string large = fmt::format(R"({{"event":"alert","x":{}}})", list_of("[", "1", 5'000, "]"));
    constexpr std::size_t kBudget = 100'000;
    ASSERT_GT(json_record_cost(large), kBudget);
    for (const bool newest : {true, false}) {
        const std::string stream = newest ? text + large + "\n" : large + "\n" + text;
        std::vector<std::int64_t> numbers;
        const StreamRead got = for_each_json_object(
            stream, [&](Json&& object) { numbers.push_back(object.value("n", std::int64_t{-1})); },
            kTimelineRecordBudget, kBudget);
        EXPECT_EQ(got.read, 43u) << newest;
        EXPECT_EQ(got.left_out, 1u) << newest;
        EXPECT_EQ(got.left_out_older, !newest) << newest;
        ASSERT_EQ(numbers.size(), 43u) << newest;
        EXPECT_EQ(numbers.front(), 0) << newest;
        EXPECT_EQ(numbers.back(), 42) << newest;
    }
}

// The reckoning looks back over four times the record budget at most: past
// that many records left out for their size, older ones are left out too.
TEST(JsonBudgets, TheReckoningLooksBackFourTimesTheRecordBudget) {
    const std::string large = fmt::format(R"({{"x":{}}})", list_of("[", "1", 100, "]"));
    constexpr std::size_t kBudget = 1'000;
    ASSERT_GT(json_record_cost(large), kBudget);
    for (const std::size_t larger : {6, 7, 8}) {
        std::string text = "{\"n\":0}\n{\"n\":1}\n";
        for (std::size_t n = 0; n < larger; ++n) text += large + "\n";
        const StreamRead got = for_each_json_object(
            text, [](Json&&) {}, 2, kBudget);
        EXPECT_EQ(got.read, std::min<std::size_t>(2, 8 - larger)) << larger;
        EXPECT_EQ(got.left_out, larger + 2 - got.read) << larger;
    }
}

// The reckoning grows with what a record would build: the values of an
// unknown key, not the few keys of an event, and not the punctuation a
// string holds, which stays one string (a flags field is never split).
TEST(JsonBudgets, RecordCostFollowsWhatIsBuilt) {
    const std::size_t plain = json_record_cost(R"({"ts":"t","event":"boot","boot_id":"b","dir":"/x/e1"})");
    EXPECT_LT(plain, 1024u);
    const std::string tree = fmt::format(R"({{"event":"boot","x":{}}})", list_of("[", "[]", 1'000, "]"));
    EXPECT_GT(json_record_cost(tree), 2'000u * 64);
    // Strings cost their bytes, whatever they hold, escaped quotes included.
    const std::string strings[] = {
        fmt::format(R"({{"event":"boot","flags":"{}"}})", list_of("", "a", 32'768, "")),
        fmt::format(R"({{"event":"boot","flags":"{}"}})", std::string(2'200'000, ',')),
        fmt::format(R"({{"event":"boot","flags":"{}"}})", list_of("", R"(\"{[)", 10'000, "")),
    };
    const std::size_t event = json_record_cost(std::string_view("{}")) - 2;
    for (const std::string& record : strings) EXPECT_EQ(json_record_cost(record), event + record.size());
}

}  // namespace
}  // namespace memwarden
