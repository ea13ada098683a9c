// The timeline read a window at a time: the same records as the text read
// whole, whatever the windows cut, and a file that another process shrinks or
// rewrites while we read it gives what the reader promises, never a crash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "records/json_stream.hpp"
#include "records/load_budget.hpp"
#include "records/timeline_file.hpp"
#include "support/chopped_text.hpp"
#include "support/fixtures.hpp"
#include "support/json_objects.hpp"
#include "support/json_reference.hpp"
#include "util/files.hpp"
#include "util/text_window.hpp"

namespace memwarden {
namespace {

using testing::ChoppedText;
using testing::TempDir;
using testing::typed;
using testing::write_file;

// What a read visited, each object as typed JSON text, and what it said.
struct Read {
    std::vector<std::string> objects;
    StreamRead counts;

    bool operator==(const Read& other) const {
        return objects == other.objects && counts.read == other.counts.read &&
               counts.left_out == other.counts.left_out && counts.cost == other.counts.cost &&
               counts.left_out_older == other.counts.left_out_older;
    }
};

std::ostream& operator<<(std::ostream& out, const Read& r) {
    out << r.counts.read << " read, " << r.counts.left_out << " left out, cost " << r.counts.cost
        << (r.counts.left_out_older ? ", older" : "") << ":";
    for (const std::string& object : r.objects) out << ' ' << object;
    return out;
}

// Reading a window of `window` bytes at a time, looking back `history`.
FileTextReading windows(std::size_t window, std::size_t history) {
    FileTextReading reading;
    reading.window = window;
    reading.history = history;
    return reading;
}

struct Budgets {
    std::size_t records = kTimelineRecordBudget;
    std::size_t cost = static_cast<std::size_t>(-1);
};

template <typename Text>
Read read(Text&& text, Budgets budgets = {}) {
    Read result;
    result.counts = for_each_json_object(
        text, [&](Json&& object) { result.objects.push_back(typed(object)); }, budgets.records, budgets.cost);
    return result;
}

// Pieces of well-formed and broken JSON, each valid UTF-8 on its own: keys,
// strings with escapes, braces and characters of every length, numbers at
// the edge of a double, literals whole and cut, containers open and closed.
constexpr std::string_view kPieces[] = {
    R"({"a":1})",
    R"({"b":{"c":[{}]}})",
    R"({"s":"{\"x\":"})",
    "{}",
    "{ }",
    R"([{"in":1}])",
    " ",
    "\n",
    "\f",
    "\t",
    R"({"a":)",
    "[",
    "]",
    "}",
    "{",
    ",",
    ":",
    "\"",
    "\\",
    R"(\")",
    "x",
    "1",
    "-",
    "0",
    "12",
    "1.5e3",
    "-0.0e-7",
    "1e999",
    "2e308",
    "1.7976931348623157e308",
    "1.7976931348623158e308",
    "tru",
    "true",
    "null",
    "nul",
    "fals",
    R"("\u00e9")",
    R"("\ud83d\ude00")",
    R"("\ud83d")",
    R"("\u12")",
    "\xC3\xA9",
    "\xF0\x9F\x98\x80",
    "\xE2\x82\xAC",
    R"("k":)",
    R"({"f":"a {} b"})",
    R"({"f":"{"})",
    "{\"",
    R"({"e":"\\\"}"})",
    R"({"n":1e-400,"m":[true,false,null]})",
};

// Bytes a file of ours never holds (not UTF-8, or a NUL), for the texts that
// are only ever in memory.
constexpr std::string_view kRawPieces[] = {"\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", std::string_view("\0", 1)};

std::string random_text(std::mt19937& random, bool raw) {
    std::string text;
    for (int n = static_cast<int>(random() % 120); n > 0; --n) {
        if (raw && random() % 8 == 0) {
            text += kRawPieces[random() % std::size(kRawPieces)];
        } else {
            text += kPieces[random() % std::size(kPieces)];
        }
    }
    return text;
}

// Texts made to hurt: chains deeper than the nesting limit, never closed or
// closing at once; a string never closed with braces in it; many records in
// one line; an object over the value budget.
std::vector<std::string> hostile_texts() {
    const auto repeated = [](std::string_view piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i) text += piece;
        return text;
    };
    std::string over = R"({"pad":[{})";
    for (std::size_t i = 1; i < kJsonValueBudget; ++i) over += ",{}";
    over += "]}";
    return {
        repeated(R"({"a":)", 300),
        repeated(R"({"a":)", 300) + "1" + repeated("}", 300),
        repeated(R"({"x":{"v":1},"a":)", 200) + "{}" + repeated("}", 150),
        repeated(R"({"a":[)", 200) + "1" + repeated("]}", 200) + R"({"z":0})",
        repeated(R"([{"a":)", 300) + "1" + repeated("}]", 126),
        repeated("{[", 500) + R"({"z":0})",
        R"({"a":1}{"flags":")" + repeated(R"(dimm {0} [1] \"ce\" {} { "x" )", 400),
        repeated(R"({"i":1})", 3000),
        repeated("[\\\"{}", 2000),
        R"({"a":1})"
        "\n" +
            over +
            "\n"
            R"({"b":2})",
        over.substr(0, over.size() - 1) +
            "x"
            R"({"b":2})",
    };
}

// The text read whole is what the reader does everywhere else; read through
// a window of a few bytes (or through a file read that way, looking back past
// a tiny history), the seams must change nothing.
TEST(TimelineFile, WindowsGiveWhatTheWholeTextGives) {
    TempDir tmp;
    const std::string path = tmp / "timeline.jsonl";
    std::mt19937 random(20250411);
    const auto check = [&](const std::string& text, bool file, Budgets budgets, std::size_t piece) {
        const Read whole = read(std::string_view(text), budgets);
        ChoppedText chopped(text, piece);
        ASSERT_EQ(read(chopped, budgets), whole) << "pieces of " << piece << " in: " << text;
        if (!file) return;
        write_file(path, text);
        const auto windowed = FileText::open(path, kTimelineCap, windows(piece, piece / 2));
        ASSERT_TRUE(windowed);
        ASSERT_EQ(read(*windowed, budgets), whole) << "windows of " << piece << " in: " << text;
    };
    for (int round = 0; round < 400; ++round) {
        const bool raw = round % 4 == 3;
        const std::string text = random_text(random, raw);
        // The whole text agrees with the plain reader written with the
        // general parser alone.
        ASSERT_EQ(typed(testing::parse_json_stream(text)), typed(testing::general_stream(text))) << text;
        const Budgets small{random() % 6, random() % 4000};
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
            check(text, !raw, {}, piece);
            check(text, !raw, small, piece);
        }
    }
    for (const std::string& text : hostile_texts()) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{4096}}) {
            // A byte at a time, the largest take long for nothing more.
            if (piece == 1 && text.size() > 50'000) continue;
            check(text, true, {}, piece);
            check(text, true, {3, 20'000}, piece);
        }
    }
}

// `count` records, each one line of `pad` bytes or so, every one numbered.
std::string numbered_lines(std::size_t count, std::size_t pad = 40) {
    std::string text;
    for (std::size_t n = 0; n < count; ++n)
        text += fmt::format(R"({{"event":"boot","ts":"t{:05}","flags":"{}"}})"
                            "\n",
                            n, std::string(pad, 'f'));
    return text;
}

std::vector<std::string> stamps_of(const std::string& path, FileTextReading reading, StreamRead* counts = nullptr) {
    std::vector<std::string> stamps;
    const auto file = FileText::open(path, kTimelineCap, std::move(reading));
    EXPECT_TRUE(file);
    if (!file) return stamps;
    const StreamRead got = for_each_timeline_event(
        *file, kTimelineLoadShare, [](std::size_t) {}, [&](TimelineEvent&& event) { stamps.push_back(event.ts); });
    if (counts) *counts = got;
    return stamps;
}

// Another process truncating the timeline while we read it (the live state
// folder and --from are read in place) must never end the process. Shorter
// than it was when opened by the time the walk reads there, the file is
// unusable, as one that is not UTF-8 is: a load that saw only part of it would
// call an old record the newest. Truncated after the walk, it gives the
// records of the stretches still whole, and counts the others left out.
TEST(TimelineFile, AFileTruncatedWhileReadNeverEndsTheProcess) {
    TempDir tmp;
    const std::string path = tmp / "timeline.jsonl";
    const std::string text = numbered_lines(2'000);
    const auto truncate_to = [&](std::size_t size) {
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    };

    for (const std::size_t cut : {std::size_t{0}, text.size() / 3, text.size() - 1}) {
        write_file(path, text);
        bool done = false;
        FileTextReading reading = windows(4096, 4096);
        reading.after_read = [&](std::size_t) {
            if (!std::exchange(done, true)) truncate_to(cut);
        };
        StreamRead counts{7, 7, 7, false};
        EXPECT_TRUE(stamps_of(path, reading, &counts).empty()) << cut;
        EXPECT_EQ(counts.read + counts.left_out + counts.cost, 0u) << cut;
    }

    write_file(path, text);
    FileTextReading reading = windows(4096, 4096);
    reading.after_walk = [&] { truncate_to(text.size() / 2); };
    StreamRead counts;
    const std::vector<std::string> stamps = stamps_of(path, reading, &counts);
    // The records in the stretches still whole.
    const std::size_t whole = (text.size() / 2) / FileText::kStretch * FileText::kStretch / (text.size() / 2'000);
    ASSERT_GT(whole, 0u);
    ASSERT_EQ(stamps.size(), whole);
    EXPECT_EQ(stamps.back(), fmt::format("t{:05}", whole - 1));
    EXPECT_EQ(counts.left_out, 2'000 - whole);
    EXPECT_FALSE(counts.left_out_older);
}

// The records built are read again after the walk, from stretches of the file
// that must still hash as they did when first read: a record whose bytes
// changed meanwhile (still JSON, no longer JSON, no longer UTF-8) is not built,
// nor is any other with bytes in the same stretch, and they are counted left
// out; the records elsewhere are built as they are.
TEST(TimelineFile, ARecordChangedBeforeItIsBuiltIsLeftOut) {
    TempDir tmp;
    const std::string path = tmp / "timeline.jsonl";
    constexpr std::size_t kLines = 2'000;
    const std::string text = numbered_lines(kLines, 60);
    const std::size_t line = text.size() / kLines;
    constexpr std::size_t kChanged = 1'000;
    // The records with bytes in the stretch of the changed one.
    const std::size_t stretch = kChanged * line / FileText::kStretch;
    const std::size_t first = stretch * FileText::kStretch / line;
    const std::size_t last = ((stretch + 1) * FileText::kStretch - 1) / line;
    ASSERT_GT(first, 0u);
    ASSERT_LT(last + 1, kLines);
    struct Change {
        const char* name;
        std::size_t at;  // within the line
        std::string bytes;
    } changes[] = {
        {"another stamp", 27, "9"},
        {"no longer an object", line - 2, "x"},
        {"no longer UTF-8", 45, "\xFF"},
        {"the same bytes", 27, "0"},
    };
    for (const Change& change : changes) {
        write_file(path, text);
        FileTextReading reading = windows(4096, 4096);
        reading.after_walk = [&] {
            FILE* file = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(file, nullptr);
            std::fseek(file, static_cast<long>(kChanged * line + change.at), SEEK_SET);
            std::fwrite(change.bytes.data(), 1, change.bytes.size(), file);
            std::fclose(file);
        };
        StreamRead counts;
        const std::vector<std::string> stamps = stamps_of(path, reading, &counts);
        const bool same = std::string_view(change.name) == "the same bytes";
        const std::size_t left_out = same ? 0 : last + 1 - first;
        EXPECT_EQ(stamps.size(), kLines - left_out) << change.name;
        EXPECT_EQ(counts.left_out, left_out) << change.name;
        EXPECT_EQ(counts.left_out_older, same) << change.name;
        const auto read = [&](std::size_t n) {
            return std::count(stamps.begin(), stamps.end(), fmt::format("t{:05}", n)) == 1;
        };
        EXPECT_EQ(read(kChanged), same) << change.name;
        EXPECT_TRUE(read(first - 1) && read(last + 1)) << change.name;
    }
}

}  // namespace
}  // namespace memwarden
