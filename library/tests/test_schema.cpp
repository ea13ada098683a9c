/*
 * Checks how raw JSON becomes the program's record types: timeline lines become TimelineEvent,
 * alert values become a yes or no, loose values become 64-bit integers, and files become a JSON
 * object or a Baseline. Each test passes inputs through the public reader and compares the result
 * field by field, so these cases pin the exact acceptance rules that a reader change must keep. A
 * rejected input shows up as an empty optional for events, 0 for integers, and an empty object or
 * empty Baseline for files. File tests get a fresh TempDir, and write_file rewrites the same path
 * between cases.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "records/schema.hpp"
#include "support/fixtures.hpp"
#include "support/json_objects.hpp"

namespace memwarden {
namespace {

using testing::parse_json_stream;
using testing::TempDir;
using testing::write_file;

// Parses the text first, so every line given here must be valid JSON; only the schema check then
// decides between an event and an empty optional.
std::optional<TimelineEvent> event_of(const std::string& line) {
    return timeline_event_from_value(Json::parse(line));
}

// Compares each listed member, extra included, against its default, so a reader that keeps even
// one stray key or value fails the all-or-nothing checks below.
bool is_empty(const Baseline& b) {
    return b.ts.empty() && b.memtotal_kb.is_null() && b.cpu.empty() && b.os.empty() && b.kernel.empty() &&
           b.dmi.empty() && b.dimms.empty() && b.hubs.empty() && b.extra == Json::object();
}

// For each of the ten text keys, any non-string JSON type rejects the whole line, while a string
// with spaces around it is accepted.
TEST(TimelineEvent, TextKeysMustBeStrings) {
    const char* text_keys[] = {"ts",    "event", "boot_id",   "mem_sleep",       "sleep_type",
                               "flags", "dir",   "boot_kind", "suspend_success", "hub_stuck"};
    for (const char* key : text_keys) {
        for (const char* bad : {"null", "1", "true", "[]", "{}"}) {
            // Builds for example {"event":"boot","ts":null}; because the event key is valid, the
            // rejection comes from the bad key alone.
            const std::string line = std::string("{\"event\":\"boot\",\"") + key + "\":" + bad + "}";
            EXPECT_FALSE(event_of(line)) << line;
        }
        // This line has no event key at all, which shows that a line needs none of the text keys
        // to be accepted.
        const std::string good = std::string("{\"") + key + "\":\" kept as is \"}";
        EXPECT_TRUE(event_of(good)) << good;
    }
    // Only an object can be an event; an array or a bare string gives nothing.
    EXPECT_FALSE(timeline_event_from_value(Json::array()));
    EXPECT_FALSE(timeline_event_from_value(Json("x")));
}

// Each text key lands in its own field, whether the field is a plain string
// or one of those most lines leave out; a copied event owns its texts.
TEST(TimelineEvent, EachTextKeyLandsInItsField) {
    // Each key gets a distinct numeral, so two swapped fields would show up in the vector
    // comparison.
    const auto line = event_of(R"({"ts":"1","event":"2","boot_id":"3","mem_sleep":"4","sleep_type":"5",)"
                               R"("flags":"6","dir":"7","boot_kind":"8","suspend_success":"9","hub_stuck":"10"})");
    ASSERT_TRUE(line);
    const std::vector<std::string> got = {
        line->ts,    line->event, line->boot_id,   line->mem_sleep,       line->sleep_type,
        line->flags, line->dir,   line->boot_kind, line->suspend_success, line->hub_stuck};
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    // All ten keys are known fields, so nothing spills into extra.
    EXPECT_TRUE(line->extra.empty());

    // The copy is changed afterwards, and the original still shows 6 and 8, so the copy does not
    // share its texts with the source.
    TimelineEvent copy = *line;
    copy.flags = std::string("changed");
    copy.boot_kind = "";
    EXPECT_EQ(line->flags, "6");
    EXPECT_EQ(line->boot_kind, "8");
    EXPECT_EQ(copy.flags, "changed");
    EXPECT_TRUE(copy.boot_kind.empty());
    EXPECT_EQ(fmt::format("[{}|{}]", copy.flags, copy.boot_kind), "[changed|]");
    // A default event's text fields compare equal to an empty string, both directly and through
    // c_str().
    const TimelineEvent none;
    EXPECT_EQ(none.mem_sleep, std::string());
    EXPECT_EQ(none.mem_sleep.c_str(), std::string());
}

// Known keys fill their fields; the remaining keys stay in extra exactly as given.
TEST(TimelineEvent, FieldsExtraAndCaptureKeys) {
    const auto event = event_of(R"({"ts":"t1","event":" boot ","boot_id":"b","memtotal_kb":null,"alert":[1],)"
                                R"("dimms":[],"x":1,"hub":{"a":1},"TS":2})");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->ts, "t1");
    EXPECT_EQ(event->event, " boot ");  // never trimmed
    // Unlike the text keys, memtotal_kb keeps a JSON null instead of rejecting the line.
    EXPECT_TRUE(event->memtotal_kb.is_null());
    EXPECT_EQ(event->alert, Json::array({1}));
    // Capture fields never come from the line; keys named like them, and keys
    // in another letter case, are extra.
    EXPECT_EQ(event->extra, Json::parse(R"({"dimms":[],"x":1,"hub":{"a":1},"TS":2})"));
    // The capture accessors stay empty or null because the line's dimms and hub keys went to
    // extra.
    EXPECT_TRUE(event->dimms().empty());
    EXPECT_TRUE(event->hub().is_null());
    EXPECT_TRUE(event->recover().is_null());
    EXPECT_TRUE(event->system().is_null());

    // A repeated key counts with its last occurrence.
    const auto objects = parse_json_stream(R"({"ts":"first","ts":"last"})");
    // The stream parser yields a single object even though the key repeats.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(timeline_event_from_value(objects[0])->ts, "last");
}

// Only true, the integer 1, and the strings "1", "yes" and "true" count, the strings in any letter
// case but without padding; 1.0, other numbers, other words and containers do not count.
TEST(IsAlert, OnlyTrueOneAndItsWords) {
    struct Case {
        const char* alert;  // JSON text, or nullptr for an absent key
        bool expected;
    } cases[] = {
        {"true", true},    {"false", false},   {"1", true},         {"1.0", false},       {"2", false},
        {"-1", false},     {"0", false},       {"null", false},     {nullptr, false},     {"\"1\"", true},
        {"\"YeS\"", true}, {"\"TRUE\"", true}, {"\" yes\"", false}, {"\"true \"", false}, {"\"y\"", false},
        {"\"on\"", false}, {"\"0\"", false},   {"[1]", false},      {"{\"a\":1}", false},
    };
    for (const Case& c : cases) {
        TimelineEvent event;
        // A null pointer leaves alert unset, and that must read the same as false.
        if (c.alert) event.alert = Json::parse(c.alert);
        EXPECT_EQ(is_alert(event), c.expected) << (c.alert ? c.alert : "absent");
    }
}

// Accepts JSON integers and strings made of one optional sign followed by ASCII digits; anything
// else gives 0, including floats that hold whole numbers.
TEST(ValueAsI64, IntegersAndDecimalTextsOnly) {
    struct Case {
        const char* json;
        std::int64_t expected;
    } cases[] = {
        {"123", 123},
        {"-7", -7},
        {"18446744073709551615", -1},  // unsigned keeps its bit pattern
        {"9223372036854775808", INT64_MIN},
        {"1.0", 0},
        {"1e3", 0},
        {"\"+42\"", 42},
        {"\"-42\"", -42},
        {"\"0042\"", 42},
        {"\"9223372036854775807\"", INT64_MAX},
        {"\"-9223372036854775808\"", INT64_MIN},
        {"\"9223372036854775808\"", 0},
        {"\" 42\"", 0},
        {"\"42 \"", 0},
        {"\"4.2\"", 0},
        {"\"42kB\"", 0},
        {"\"+\"", 0},
        {"\"-\"", 0},
        {"\"+-1\"", 0},
        {"\"-+1\"", 0},
        {"\"++1\"", 0},
        {"\"\"", 0},
        {"\"\\u0661\"", 0},  // a non-ASCII digit
        {"null", 0},
        {"true", 0},
        {"[1]", 0},
        {"{\"a\":1}", 0},
    };
    // Worked example: the text "0042" gives 42 because leading zeros are allowed, while the text
    // "9223372036854775808" overflows int64 and gives 0, although the same number as a JSON
    // unsigned keeps its bits and reads as INT64_MIN.
    for (const Case& c : cases) EXPECT_EQ(value_as_i64(Json::parse(c.json)), c.expected) << c.json;
}

// The object is returned only when the whole file is one JSON object, with nothing but whitespace
// around it; every other content here gives an empty object.
TEST(ReadJsonObject, AlwaysAnObject) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        Json expected;
    } cases[] = {
        {"good", " \n{\"a\":1}\r\n", Json{{"a", 1}}},
        {"empty", "", Json::object()},
        {"array", "[1]", Json::object()},
        {"text after", "{\"a\":1} x", Json::object()},
        {"two objects", "{\"a\":1}{\"b\":2}", Json::object()},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", Json::object()},
        {"invalid UTF-8 outside strings", "{\"a\":1}\n\xFF", Json::object()},
        {"binary", std::string("\0\x01\x02{}", 5), Json::object()},
        {"cut short", "{\"a\":", Json::object()},
    };
    for (const Case& c : cases) {
        // The same path is rewritten each round, so content left over from an earlier case would
        // show up as a failure.
        write_file(dir / "x.json", c.content);
        EXPECT_EQ(read_json_object(dir / "x.json"), c.expected) << c.name;
    }
}

// Special files must not hang the reader: a FIFO reached directly or through a link, /dev/zero, a
// directory and an oversized file each give an empty object.
TEST(ReadJsonObject, UnusableFilesGiveAnEmptyObjectWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir / "fifo.json").c_str(), (dir / "link.json").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.json").c_str()), 0);
    testing::make_dirs(dir / "folder.json");
    write_file(dir / "huge.json", "{}");
    // 64 << 20 is 67108864 bytes, so the file ends one byte past 64 MiB; it is truncated up to
    // that size, so its holes cost no real disk space.
    ASSERT_EQ(::truncate((dir / "huge.json").c_str(), (std::int64_t{64} << 20) + 1), 0);  // sparse
    for (const char* name : {"missing.json", "fifo.json", "link.json", "zero.json", "folder.json", "huge.json"})
        EXPECT_EQ(read_json_object(dir / name), Json::object()) << name;
}

// Text fields, the dmi map, the dimms entries and the hubs are read; a repeated key inside dmi or
// among the unknown keys keeps its last value, and unknown keys collect in extra.
TEST(ReadBaseline, AcceptedForms) {
    TempDir dir;
    write_file(dir / "baseline.json", R"({
      "ts": "2024-05-01T10:00:00+02:00", "memtotal_kb": "1048576", "cpu": "Ryzen", "os": "Debian",
      "kernel": "6.1", "dmi": {"board_name": "X", "board_name": "Y"},
      "dimms": [{"locator": "DIMM_A1", "size": "16 GB"}, {}],
      "hubs": [1, null, {"bus": 3}], "note": {"ts": 1, "ts": 2}, "note": "last", "extra": 5
    })");
    const Baseline b = read_baseline(dir.path());
    EXPECT_EQ(b.ts, "2024-05-01T10:00:00+02:00");
    EXPECT_EQ(b.memtotal_kb, "1048576");
    EXPECT_EQ(b.cpu, "Ryzen");
    EXPECT_EQ(b.os, "Debian");
    EXPECT_EQ(b.kernel, "6.1");
    // board_name appears twice in dmi; Y, the later value, is kept.
    EXPECT_EQ(b.dmi, (TextMap{{"board_name", "Y"}}));
    ASSERT_EQ(b.dimms.size(), 2u);
    EXPECT_EQ(b.dimms[0], (DimmRecord{{"locator", "DIMM_A1"}, {"size", "16 GB"}}));
    EXPECT_TRUE(b.dimms[1].empty());
    // hubs entries are kept whatever their JSON type, unlike dimms entries, which must be objects
    // of strings.
    EXPECT_EQ(b.hubs.size(), 3u);
    // note appears twice, and only its last value survives; the repeated ts inside the first note
    // leaves no trace.
    EXPECT_EQ(b.extra, Json::parse(R"({"note":"last","extra":5})"));
}

// A known field of the wrong type, a repeated known top-level key, or any file that
// read_json_object would refuse throws away the whole baseline.
TEST(ReadBaseline, AnyFaultGivesTheEmptyBaseline) {
    TempDir dir;
    const std::string cases[] = {
        R"({"cpu": null})",
        R"({"ts": "a", "ts": "a"})",
        R"({"hubs": [], "cpu": "x", "hubs": []})",
        R"({"dimms": [{"size": 16}]})",
        R"({"dimms": ["DIMM_A1"]})",
        R"({"dimms": {}})",
        R"({"dmi": {"a": 1}})",
        R"({"dmi": []})",
        R"({"hubs": {}})",
        R"({"os": 1})",
        R"({"cpu": "x"} trailing)",
        R"({"cpu": "x"}{})",
        R"([{"cpu": "x"}])",
        "\xEF\xBB\xBF{\"cpu\": \"x\"}",
        "{\"cpu\": \"x\"}\n\xC0",
        "",
    };
    // Each case on its own must give the empty baseline, even though AcceptedForms shows that a
    // repeated key inside dmi or among the extra keys is allowed.
    for (const std::string& content : cases) {
        write_file(dir / "baseline.json", content);
        EXPECT_TRUE(is_empty(read_baseline(dir.path()))) << content;
    }
    // A folder that does not exist counts the same as a bad file.
    EXPECT_TRUE(is_empty(read_baseline(dir / "missing")));

    // A known key name nested inside an unknown object does not trigger the type rules, so board
    // stays in extra whole.
    write_file(dir / "baseline.json", R"({"cpu": "Ryzen", "board": {"cpu": 1}})");
    const Baseline b = read_baseline(dir.path());
    EXPECT_EQ(b.cpu, "Ryzen");
    EXPECT_EQ(b.extra, Json::parse(R"({"board": {"cpu": 1}})"));
}

}  // namespace
}  // namespace memwarden
