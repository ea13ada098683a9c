// e820 table extraction, comparison and the ticket's e820 section.
#include <gtest/gtest.h>

#include <optional>

#include "analysis/e820.hpp"
#include "analysis/format.hpp"
#include "records/capture_parse.hpp"
#include "records/captures.hpp"
#include "records/folder_listing.hpp"
#include "support/fixtures.hpp"
#include "support/timeline_builder.hpp"

namespace memwarden {
namespace {

using testing::Ev;
using testing::TempDir;
using testing::write_file;

// Calls next_clean_line repeatedly, which advances pos and returns nothing once the text is used
// up.
std::vector<std::string> clean_all(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (auto line = next_clean_line(text, pos)) lines.push_back(*line);
    return lines;
}

// Input is in kB, and 1048576 kB is one GiB. 65536000 kB therefore gives 62.50, 1 kB rounds to
// 0.00, and values of zero or below give "unknown".
TEST(SizeText, TwoDecimalsOrUnknown) {
    EXPECT_EQ(size_text(1048576), "1.00 GiB");
    EXPECT_EQ(size_text(65536000), "62.50 GiB");
    EXPECT_EQ(size_text(1), "0.00 GiB");
    EXPECT_EQ(size_text(0), "unknown");
    EXPECT_EQ(size_text(-5), "unknown");
}

// The '#' test is applied before trimming, so only lines starting with '#' are dropped and "  #
// kept" survives trimmed. Leading bracketed tags and non-breaking or ideographic spaces are
// removed. A line made only of tags comes back as an empty string, not dropped, and the last line
// is returned without a line feed.
TEST(NextCleanLine, DropsCommentsBlanksAndLogTags) {
    EXPECT_EQ(clean_all("# header\n"
                        "\n"
                        "   \t\n"
                        "  # kept\r\n"
                        "[    0.000000] BIOS-e820: [mem 0x0-0x9ffff] usable\n"
                        "[0.1] [T0]   BIOS-e820: tail  \n"
                        "[a] [b]\n"
                        "\u00a0plain\u3000\n"
                        "last"),
              (std::vector<std::string>{"# kept", "BIOS-e820: [mem 0x0-0x9ffff] usable", "BIOS-e820: tail", "", "plain",
                                        "last"}));
    EXPECT_TRUE(clean_all("").empty());
    EXPECT_TRUE(clean_all("\n\n# only\n").empty());
}

// A whitespace-only table falls back to dmesg-filtered.txt in the event's folder. From it, only
// lines whose cleaned text carries the case-sensitive "BIOS-e820" are taken. A non-blank table is
// used as it stands and never merged with the log.
TEST(E820Lines, FallsBackToTheKernelLogOnlyWhenTheTableIsBlank) {
    TempDir dir;
    write_file(dir / "dmesg-filtered.txt",
               "[    0.000000] BIOS-provided physical RAM map:\r\n"
               "[    0.000000] BIOS-e820: [mem 0x0000000000000000-0x000000000009ffff] usable\r\n"
               "[    0.000000] bios-e820: lower case is not taken\n"
               "[    1.234567] spd5118 1-0051: probe failed\n"
               "[    0.000000] BIOS-e820: [mem 0x0000000100000000-0x000000103e2fffff] usable\n");
    EXPECT_TRUE(e820_lines(nullptr).empty());
    EXPECT_EQ(e820_lines(Ev("boot", "A").e820(" \n\t").dir(dir.path()).share()),
              (std::vector<std::string>{"BIOS-e820: [mem 0x0000000000000000-0x000000000009ffff] usable",
                                        "BIOS-e820: [mem 0x0000000100000000-0x000000103e2fffff] usable"}));
    EXPECT_EQ(e820_lines(Ev("boot", "A").e820("own 1\n").dir(dir.path()).share()), std::vector<std::string>{"own 1"});
    EXPECT_TRUE(e820_lines(Ev("boot", "A").e820("").share()).empty());
    // An unreadable log keeps the blank table.
    TempDir other;
    // The invalid byte makes the log unreadable, so no fallback lines result, just as with a
    // missing folder.
    write_file(other / "dmesg-filtered.txt", "BIOS-e820 \xff\n");
    EXPECT_TRUE(e820_lines(Ev("boot", "A").dir(other.path()).share()).empty());
    EXPECT_TRUE(e820_lines(Ev("boot", "A").dir(other / "missing").share()).empty());
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The table's budget is the load's: a capture folder's "e820.txt" over it
// reads as an unusable file, blank, and the log is asked instead.
TEST(E820Lines, TablesAndLogsOverTheBudgetCountAsUnusable) {
    // A table counts only its non-comment, non-blank lines. Over the budget, load_capture_files
    // does not keep the table, so the log is used, and a log over the budget yields nothing.
    // table_kept compares the loaded text with the file, and an empty file always compares equal.
    constexpr std::size_t kLines = kE820LineBudget;
    constexpr std::string_view kRange = "[mem 0x0-0x9ffff] System RAM\n";
    constexpr std::string_view kLogLine = "[    0.000000] BIOS-e820: [mem 0x0-0x9ffff] usable\r\n";
    // The untagged-e820 third line shows that only BIOS-e820 lines are taken, so the fallback
    // yields exactly 2.
    const std::string two_log_lines = repeated(kLogLine, 2) + "[    1.0] other\n";
    struct Case {
        const char* name;
        std::string table;               // "e820.txt"
        std::optional<std::string> log;  // "dmesg-filtered.txt"
        std::size_t lines;
        bool table_kept;
    };
    const Case cases[] = {
        // Blank lines and comments are no table lines, so they do not count.
        {"table at the budget", "# map\n\n" + repeated(kRange, kLines) + "\n \n# end\n", two_log_lines, kLines, true},
        {"table one over: the log instead", repeated(kRange, kLines + 1), two_log_lines, 2, false},
        {"table one over, no log", repeated(kRange, kLines + 1), std::nullopt, 0, false},
        {"log at the budget", "", "#BIOS-e820 x\n" + repeated(kLogLine, kLines) + "#BIOS-e820 y\n", kLines, true},
        {"log one over", "", repeated(kLogLine, kLines + 1), 0, true},
        {"log one over after a table one over", repeated(kRange, kLines + 1), repeated(kLogLine, kLines + 1), 0, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "e820.txt", c.table);
        if (c.log) write_file(dir / "dmesg-filtered.txt", *c.log);
        TimelineEvent event;
        event.dir = dir.path();
        load_capture_files(event);
        EXPECT_EQ(event.e820_text() == c.table, c.table_kept) << c.name;
        EXPECT_EQ(e820_lines(std::make_shared<const TimelineEvent>(event)).size(), c.lines) << c.name;
    }
}

// Only the last line holding "System RAM" (case-sensitive) with a parsable "[mem a-b]" range
// counts, not the highest one. The "mem" and "0x" prefixes match in any case, and the end address
// is returned lower-cased at any length. Lines without a range are skipped, and no match gives "".
TEST(RamHighEnd, TakesTheLastSystemRamRange) {
    struct Case {
        std::vector<std::string> lines;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{"[mem 0x0000000100000000-0x000000103E2FFFFF] System RAM",
          "[mem 0x0000000000100000-0x0000000009AFFFFF] System RAM",
          "[mem 0x00000000a0000000-0x00000000afffffff] reserved"},
         "0x0000000009afffff"},
        {{"[MEM 0X0-0XAF] System RAM"}, "0xaf"},
        {{"[mem 0x0-0xffff] system ram"}, ""},
        {{"System RAM without a range", "[mem 0x0-0x1fffffffffffffffffffff] System RAM", "System RAM"},
         "0x1fffffffffffffffffffff"},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ram_high_end(c.lines), c.expected);
}

TEST(E820Section, NoMapAtAll) {
    const std::string no_map =
        "_No e820 map captured. Privileged snapshot records the full BIOS-e820 table at boot/manual/alert._";
    // Both null events, or tables that leave no lines after cleaning, give the same no-map note.
    EXPECT_EQ(e820_section(nullptr, nullptr, Baseline{}), no_map);
    EXPECT_EQ(e820_section(Ev("boot", "A").share(), Ev("boot", "B").e820("# x\n").share(), Baseline{}), no_map);
}

// The section shows the header, then one verdict (match, differing System RAM high end, or other
// difference), then a block for each side. A MemTotal that cannot be read shows as 0 kB with
// "unknown", and the baseline is shown both in kB and through size_text.
TEST(E820Section, BothTablesCompared) {
    const std::string head =
        "Full firmware e820 table (all types, not only System RAM). Kernel dmesg timestamps are omitted.\n\n";
    const std::string table_a = "BIOS-e820: [mem 0x0-0x9ffff] usable\nBIOS-e820: [mem 0x100000-0x1fffffff] System RAM";
    const std::string table_b = "BIOS-e820: [mem 0x0-0x9ffff] usable\nBIOS-e820: [mem 0x100000-0x0fffffff] System RAM";
    // The end address differs only in letter case from table_a, so the verdict falls through to
    // the general difference.
    const std::string table_c = "BIOS-e820: [mem 0x0-0x8ffff] usable\nBIOS-e820: [mem 0x100000-0x1FFFFFFF] System RAM";
    Baseline baseline;
    baseline.memtotal_kb = "1048576";
    auto section = [&](const std::string& healthy, const std::string& corrupt) {
        return e820_section(Ev("manual", "A").ts("T1").memtotal_kb(2097152).e820(healthy).share(),
                            Ev("boot", "B").ts("T2").memtotal_kb("x").e820(corrupt).share(), baseline);
    };
    auto blocks = [](const std::string& healthy, const std::string& corrupt) {
        return "Healthy `T1` MemTotal 2097152 kB (baseline 1048576 kB / 1.00 GiB):\n\n```\n" + healthy +
               "\n```\n\nCorrupt `T2` MemTotal 0 kB (unknown):\n\n```\n" + corrupt + "\n```";
    };
    EXPECT_EQ(section(table_a, table_a),
              head +
                  "Healthy and corrupt e820 tables match. Identity corruption on this boot did not change the "
                  "firmware memory map (typical until the next POST/warm reboot).\n\n" +
                  blocks(table_a, table_a));
    EXPECT_EQ(section(table_a, table_b),
              head + "System RAM high range differs: healthy ends at `0x1fffffff`, corrupt ends at `0x0fffffff`.\n\n" +
                  blocks(table_a, table_b));
    // Same end address (after lower-casing), different elsewhere.
    EXPECT_EQ(section(table_a, table_c),
              head + "Healthy and corrupt e820 tables differ (see full lists below).\n\n" + blocks(table_a, table_c));
}

// An event with no table shows "no e820 lines", while a null event drops its block entirely. A
// negative MemTotal is printed as given, and a zero baseline reads "0 kB / unknown".
TEST(E820Section, OnlyOneTable) {
    const std::string head =
        "Full firmware e820 table (all types, not only System RAM). Kernel dmesg timestamps are omitted.\n\n";
    Baseline baseline;
    baseline.memtotal_kb = 1048576;
    EventPtr healthy = Ev("manual", "A").ts("T1").share();
    EventPtr corrupt = Ev("boot", "B").ts("T2").memtotal_kb(-3).e820("line").share();
    EXPECT_EQ(e820_section(healthy, corrupt, baseline),
              head +
                  "Healthy `T1` MemTotal 0 kB (baseline 1048576 kB / 1.00 GiB):\n\n```\nno e820 lines\n```\n\n"
                  "Corrupt `T2` MemTotal -3 kB (unknown):\n\n```\nline\n```");
    EXPECT_EQ(e820_section(nullptr, corrupt, Baseline{}),
              head + "Corrupt `T2` MemTotal -3 kB (unknown):\n\n```\nline\n```");
    EXPECT_EQ(e820_section(Ev("manual", "A").ts("T1").e820("h").share(), nullptr, Baseline{}),
              head + "Healthy `T1` MemTotal 0 kB (baseline 0 kB / unknown):\n\n```\nh\n```");
}

}  // namespace
}  // namespace memwarden
