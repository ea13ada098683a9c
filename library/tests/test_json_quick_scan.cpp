// The timeline walk takes small records, and long arrays of integers, in
// strides where it can, and byte by byte where it cannot. A text handed over
// in one view goes the quick way as far as it may; the same text handed over
// a byte at a time never does. Both must find the same records, reckon them
// the same, and so keep the same ones within a tight budget.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_stream.hpp"
#include "support/chopped_text.hpp"

namespace memwarden {
namespace {

struct Read {
    std::vector<std::string> objects;
    StreamRead counts;
};

Read read(std::string_view text, std::size_t piece, std::size_t records, std::size_t cost) {
    testing::ChoppedText chopped(text, piece);
    Read result;
    result.counts = for_each_json_object(
        chopped, [&](Json&& object) { result.objects.push_back(object.dump()); }, records, cost);
    return result;
}

// Whole, a byte at a time, and in pieces that cut strides, with no budget and
// with budgets whose choice turns on each record's reckoned cost.
void expect_one_reading(std::string_view text) {
    for (const std::size_t cost : {static_cast<std::size_t>(-1), std::size_t{900}, std::size_t{2'000}}) {
        const Read bytewise = read(text, 1, kTimelineRecordBudget, cost);
        for (const std::size_t piece : {text.size() + 1, std::size_t{37}}) {
            const Read quick = read(text, piece, kTimelineRecordBudget, cost);
            ASSERT_EQ(quick.objects, bytewise.objects) << "piece " << piece << ", cost " << cost << " of\n" << text;
            ASSERT_EQ(quick.counts.read, bytewise.counts.read) << text;
            ASSERT_EQ(quick.counts.left_out, bytewise.counts.left_out) << text;
            ASSERT_EQ(quick.counts.cost, bytewise.counts.cost) << "piece " << piece << " of\n" << text;
            ASSERT_EQ(quick.counts.left_out_older, bytewise.counts.left_out_older) << text;
        }
    }
}

std::string array_record(std::string_view items) {
    return R"({"ts":"2025-03-01T09:00:00+01:00","padding":[)" + std::string(items) + "]}\n";
}

// Long runs of items, with one fault or odd item at every offset of a
// sixteen-byte stride: a leading zero, two commas, a sign, a fraction, an
// exponent, a long integer, a byte above ASCII, a space.
TEST(JsonQuickScan, IntegerRunsAgreeWithTheByteScanAtEveryOffset) {
    const std::string_view odd_items[] = {
        "01", "",   "-1",       "-0",   "1.5", "2e3", "123456789012345678901234567890123", "00", "0",
        "7 ", " 8", "\xC3\xA9", "true", "1,",  "10"};
    for (const std::string_view odd : odd_items) {
        std::string text;
        for (std::size_t at = 0; at < 40; ++at) {
            std::string items;
            for (std::size_t n = 0; n < 60; ++n) {
                if (n > 0) items += ',';
                items += n == at ? std::string(odd) : std::to_string(n % 3 == 0 ? n * 37 : n % 10);
            }
            text += array_record(items);
        }
        SCOPED_TRACE(std::string(odd));
        expect_one_reading(text);
    }
}

// Small records with each kind of value the quick way takes or hands back:
// escapes, characters above ASCII, control bytes, literals cut short, nesting
// around the depth where it stops, braces in strings, and records cut short.
TEST(JsonQuickScan, SmallRecordsAgreeWithTheByteScan) {
    auto nested = [](int depth, std::string_view inner) {
        std::string text;
        for (int n = 0; n < depth; ++n) text += R"({"a":)";
        text += inner;
        for (int n = 0; n < depth; ++n) text += "}";
        return text;
    };
    const std::vector<std::string> records = {
        R"({"event":"x"})",
        R"({ "event" : "boot" , "n" : -12 , "ok" : true , "no" : false , "v" : null })",
        R"({"s":"a\"b"})",
        R"({"s":"caf\u00e9"})",
        "{\"s\":\"caf\xC3\xA9\"}",
        "{\"s\":\"bad\xC3\"}",
        "{\"s\":\"tab\there\"}",
        R"({"s":"{\"x\":1}"})",
        R"({"a":[1,2,[3,{"b":[]}],{}],"c":{}})",
        R"({"n":1.5e3,"m":-0})",
        R"({"n":01})",
        R"({"n":-})",
        R"({"t":tru})",
        R"({"t":truex})",
        R"({"a":[1,2,]})",
        R"({"a":[,1]})",
        R"({"a"})",
        R"({"a":1,})",
        R"({"a":1 "b":2})",
        R"({"a":[1,2})",
        R"({"a":{"b":1]})",
        "{}",
        "{\n\"a\"\t:\r1\n}",
        nested(30, "1"),
        nested(31, "[]"),
        nested(32, "{}"),
        nested(40, "[0,0,0]"),
        nested(130, "1"),
        // Empty containers, taken in strides by the byte scan too, once a
        // fraction keeps the record from the quickest way; and at the depth
        // where the nesting limit, not the stride, decides.
        R"({"f":1.5,"a":[{},{},[],[[]],{},{ },{}],"o":{"e":{},"l":[]}})",
        R"({"f":1.5,"a":[[],[],{},[]]})",
        R"({"f":1.5,"a":[{},{},{})",
        R"({"f":1.5,"a":[{},{}}]})",
        R"({"f":1.5,"a":[{]]})",
        R"({"f":1.5,"a":[[},[}]})",
        nested(125, R"([1.5,{},{}])"),
        nested(126, R"([1.5,{},{}])"),
        nested(126, R"([1.5,[],[]])"),
        nested(127, R"({})"),
    };
    std::string text;
    for (const std::string& record : records) text += record + "\n";
    expect_one_reading(text);
    // Each cut short at every byte, then followed by a whole record.
    for (const std::string& record : records) {
        for (std::size_t cut = 1; cut < record.size(); cut += 1 + record.size() / 24)
            expect_one_reading(record.substr(0, cut) + R"({"after":1})" + "\n");
    }
}

// Random records of integer runs and small values, with random bytes changed.
TEST(JsonQuickScan, RandomTextsAgreeWithTheByteScan) {
    const std::string_view tokens[] = {"0", "7", "10", "123", "01", "-5", "", "1.0", "true", "\"s\"", "{}", "[]", " "};
    std::mt19937 random(20261214);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        for (int line = static_cast<int>(random() % 6); line >= 0; --line) {
            std::string items;
            for (std::size_t n = random() % 80; n > 0; --n) {
                items += random() % 6 == 0 ? tokens[random() % std::size(tokens)] : std::to_string(random() % 1000);
                if (n > 1) items += random() % 50 == 0 ? ",," : ",";
            }
            text += random() % 3 == 0 ? R"({"e":")" + std::to_string(round) + R"("})" + "\n" : array_record(items);
        }
        for (int change = static_cast<int>(random() % 3); change > 0 && !text.empty(); --change)
            text[random() % text.size()] = "0,[]{}\":x\n\x80"[random() % 12];
        expect_one_reading(text);
    }
}

}  // namespace
}  // namespace memwarden
