/*
 * Tests the readers that collect host facts from text files, uname fields, systemctl and the
 * clock, and the snapshot that bundles these facts. Most readers take a path, so the tests point
 * them at files in a TempDir; live_system_snapshot takes a SystemPaths from SystemPaths::under,
 * which places the usual /proc, /sys and /etc files under one root. A failed read gives an empty
 * value, the text unknown or 0 rather than an error, and the cases pin which one each reader
 * gives. The Systemctl fixture makes PATH hold only a folder with a fake script, and the time
 * tests set TZ to a POSIX rule so that results do not depend on the host zone.
 */
#include "system/system_facts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fake_programs.hpp"
#include "support/fixtures.hpp"

namespace memwarden {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The key "a " never appears, and the final a=3 supplies the kept value; # starts no comment, an
// empty key is kept, quotes stay, a \r at the end is dropped, and lines without = are skipped.
TEST(ReadKvFile, SplitsAtTheFirstEqualsSignWithNothingElseSpecial) {
    TempDir dir;
    write_file(dir / "meta.txt", "a = 1\nb=\n# c=2\nx=y=z\r\nno equals\n=x\nq=\"quoted\"\na=3");
    const TextMap expected{{"# c", "2"}, {"", "x"}, {"a", "3"}, {"b", ""}, {"q", "\"quoted\""}, {"x", "y=z"}};
    EXPECT_EQ(read_kv_file(dir / "meta.txt"), expected);

    // A byte that is not valid UTF-8, a directory or a missing file gives the empty map.
    write_file(dir / "latin1.txt", "a=caf\xe9\n");
    testing::make_dirs(dir / "folder.txt");
    for (const char* name : {"latin1.txt", "folder.txt", "missing.txt"})
        EXPECT_TRUE(read_kv_file(dir / name).empty()) << name;
}

TEST(ReadKvFile, MoreLinesWithEqualsThanTheBudgetGiveTheEmptyMap) {
    // Distinct keys, each line holding "=" once or more; lines without one
    // are skipped and so do not count.
    std::string at_budget = "no equals\n\n";
    // Each line is k<i>=v=w, so splitting at the first = keeps v=w as the value.
    for (std::size_t i = 0; i < kKvPairBudget; ++i) at_budget += fmt::format("k{}=v=w\n", i);
    EXPECT_EQ(parse_kv_text(at_budget).size(), kKvPairBudget);
    // One more line with = drops every pair instead of cutting the map at the budget.
    EXPECT_EQ(parse_kv_text(at_budget + "k=v").size(), 0u);

    TempDir dir;
    write_file(dir / "meta.txt", at_budget + "boot_kind=cold_boot\n");
    // read_kv_file applies the same budget as parse_kv_text.
    EXPECT_TRUE(read_kv_file(dir / "meta.txt").empty());
}

// Outer double quotes are removed, both layers in the case of ID, while single quotes stay and the
// spaces inside PRETTY_NAME are kept.
TEST(OsRelease, StripsDoubleQuotesOnlyAndPicksTheDisplayName) {
    TempDir dir;
    write_file(dir / "os-release",
               "NAME=\"Fedora Linux\"\nID=\"\"fedora\"\"\nVERSION='41'\nPRETTY_NAME=\" spaced \"\nEMPTY=\"\"\n");
    const TextMap expected{
        {"EMPTY", ""}, {"ID", "fedora"}, {"NAME", "Fedora Linux"}, {"PRETTY_NAME", " spaced "}, {"VERSION", "'41'"}};
    EXPECT_EQ(read_os_release(dir / "os-release"), expected);

    const std::pair<TextMap, const char*> names[] = {
        {{{"PRETTY_NAME", "Fedora Linux 41"}, {"NAME", "Fedora"}}, "Fedora Linux 41"},
        {{{"PRETTY_NAME", ""}, {"NAME", "Arch"}}, ""},
        {{{"NAME", "Arch"}}, "Arch"},
        {{{"ID", "arch"}}, ""},
    };
    // PRETTY_NAME is used even when it is empty, NAME only when PRETTY_NAME is absent, and
    // otherwise the result is empty.
    for (const auto& [os, expected_name] : names) EXPECT_EQ(os_pretty_name(os), expected_name);
}

// Only the first processor block is read; known labels are renamed, so cpu family becomes family
// and model name becomes model_name, and the other labels are dropped.
TEST(Cpuinfo, KeepsTheFirstProcessorsKnownLabels) {
    TempDir dir;
    std::string text;
    for (int cpu = 0; cpu < 16; ++cpu) {
        text += "processor\t: " + std::to_string(cpu) + "\n";
        text += "vendor_id\t: AuthenticAMD\n";
        text += "cpu family\t: 25\n";
        // The model number differs for each processor, 97 for the first, so the expected 97 shows
        // that later blocks are not read.
        text += "model\t\t: " + std::to_string(97 + cpu) + "\n";
        // Only processor 0 writes the label with capitals, and its value still lands in
        // model_name, so labels match regardless of case.
        text += (cpu == 0 ? "Model Name\t: " : "model name\t: ") + std::string("AMD Ryzen 9 7950X ") +
                std::to_string(cpu) + "\n";
        text += "stepping\t: 2\nmicrocode\t: 0xa601203\ncache size\t: 1024 KB\nflags : fpu vme\n\n";
    }
    write_file(dir / "cpuinfo", text);
    const TextMap expected{{"family", "25"},  {"microcode", "0xa601203"},
                           {"model", "97"},   {"model_name", "AMD Ryzen 9 7950X 0"},
                           {"stepping", "2"}, {"vendor_id", "AuthenticAMD"}};
    const TextMap cpuinfo = read_cpuinfo(dir / "cpuinfo");
    EXPECT_EQ(cpuinfo, expected);
    EXPECT_EQ(cpu_model_name(cpuinfo), "AMD Ryzen 9 7950X 0");
    EXPECT_EQ(cpu_model_name(TextMap{}), "");
    EXPECT_TRUE(read_cpuinfo(dir / "missing").empty());
}

// The first MemTotal: line at the start of a line with a word after the colon decides; that word
// must be a whole signed decimal that fits int64, or the result is 0, so junk followed by a good
// line still gives 0.
TEST(MeminfoTotal, ParsesTheFirstMemTotalWord) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"MemTotal:       1048576 kB\nMemFree: 5 kB\n", 1048576},
        {"MemFree: 5 kB\nMemTotal:\t+2048 kB\n", 2048},
        {"MemTotal: -12 kB\n", -12},
        {"MemTotal: junk kB\nMemTotal: 4 kB\n", 0},
        {"MemTotal:\nMemTotal:   \nMemTotal: 77 kB\n", 77},
        {"MemTotal:5\n", 5},
        {"MemTotal: 12kB\n", 0},
        {"MemTotal: +-1 kB\n", 0},
        {"MemTotal: 99999999999999999999 kB\n", 0},
        {"MemTotal: 9223372036854775807 kB\n", INT64_MAX},
        {" MemTotal: 8 kB\nmemtotal: 9 kB\n", 0},
        {"MemFree: 5 kB\n", 0},
        {"", 0},
    };
    TempDir dir;
    // Lines with nothing after the colon are skipped, which is why the fifth case reaches 77; a
    // leading space, lowercase, or a kB glued to the number gives 0.
    for (const auto& [text, expected] : cases) {
        write_file(dir / "meminfo", text);
        EXPECT_EQ(meminfo_total_kb(dir / "meminfo"), expected) << text;
    }
    EXPECT_EQ(meminfo_total_kb(dir / "missing"), 0);
}

// Values are trimmed; an empty value, invalid UTF-8 or an unreadable entry is left out, and
// product_uuid is absent from the result.
TEST(DmiId, ReadsTheKnownNonEmptyFilesTrimmed) {
    TempDir dir;
    write_file(dir / "bios_vendor", "Ostrel Firmware Inc.\n");
    write_file(dir / "board_name", "  PRIME X670-P  \n");
    write_file(dir / "board_version", "\n");
    write_file(dir / "product_uuid", "not one of ours\n");
    write_file(dir / "chassis_type", "3\n");
    write_file(dir / "sys_vendor", "bad \xff bytes\n");
    testing::make_dirs(dir / "board_serial");  // stands in for a file only root may read
    const TextMap expected{
        {"bios_vendor", "Ostrel Firmware Inc."}, {"board_name", "PRIME X670-P"}, {"chassis_type", "3"}};
    EXPECT_EQ(read_dmi_id(dir.path()), expected);
    EXPECT_TRUE(read_dmi_id(dir / "missing").empty());
}

// Each utsname field is read up to its first NUL, or across its whole array when there is none;
// bytes that are not valid UTF-8 become U+FFFD.
TEST(Uname, FieldsStopAtTheFirstNulAndReplaceBadBytes) {
    struct utsname fields;
    std::memset(&fields, 0, sizeof fields);
    std::strcpy(fields.sysname, "Linux");
    std::strcpy(fields.nodename, "never-read");
    // release has no terminator, so reading stops at sizeof release, and the expected text has
    // exactly that many r characters.
    std::memset(fields.release, 'r', sizeof fields.release);  // no NUL at all
    std::strcpy(fields.version, "#1 SMP \xc3 x");
    const Uname uname = read_uname(fields);
    EXPECT_EQ(uname.sysname, "Linux");
    EXPECT_EQ(uname.release, std::string(sizeof fields.release, 'r'));
    EXPECT_EQ(uname.version, "#1 SMP \uFFFD x");
    EXPECT_EQ(uname.machine, "");
}

// mem_sleep keeps its trimmed text and gives unknown only when the file is missing;
// suspend_success also gives unknown when the file is blank; boot_mode says UEFI only when the
// path is a directory.
TEST(SmallFacts, SleepSuspendAndBootMode) {
    TempDir dir;
    write_file(dir / "mem_sleep", "s2idle [deep]\n");
    write_file(dir / "empty", "");
    write_file(dir / "blank", " \n");
    write_file(dir / "count", "3\n");
    testing::make_dirs(dir / "efi");

    EXPECT_EQ(read_mem_sleep(dir / "mem_sleep"), "s2idle [deep]");
    EXPECT_EQ(read_mem_sleep(dir / "empty"), "");
    EXPECT_EQ(read_mem_sleep(dir / "missing"), "unknown");
    EXPECT_EQ(read_suspend_success(dir / "count"), "3");
    EXPECT_EQ(read_suspend_success(dir / "blank"), "unknown");
    EXPECT_EQ(read_suspend_success(dir / "missing"), "unknown");
    EXPECT_EQ(boot_mode(dir / "efi"), "UEFI");
    EXPECT_EQ(boot_mode(dir / "count"), "legacy");
    EXPECT_EQ(boot_mode(dir / "missing"), "legacy");
}

TEST(LiveSystemSnapshot, BundlesEveryFactUnderOneRoot) {
    TempDir root;
    write_file(root / "proc/cpuinfo", "vendor_id : AuthenticAMD\nmodel name : AMD Ryzen 7 7700\n");
    write_file(root / "proc/version", "Linux version 6.12.0 (gcc 14)\n");
    write_file(root / "etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12\"\nID=debian\n");
    write_file(root / "sys/class/dmi/id/board_name", "B650M\n");
    write_file(root / "sys/power/mem_sleep", "[s2idle] deep\n");
    testing::make_dirs(root / "sys/firmware/efi");
    // uname is passed in rather than read, so the test controls the kernel fields.
    const Uname uname{"Linux", "6.12.0", "#1 SMP", "x86_64"};

    const SystemSnapshot snapshot = live_system_snapshot(SystemPaths::under(root.path()), uname);
    const Json expected = {
        {"dmi", {{"board_name", "B650M"}}},
        {"cpu", {{"vendor_id", "AuthenticAMD"}, {"model_name", "AMD Ryzen 7 7700"}}},
        {"os", {{"PRETTY_NAME", "Debian GNU/Linux 12"}, {"ID", "debian"}}},
        {"kernel",
         {{"sysname", "Linux"},
          {"release", "6.12.0"},
          {"version", "#1 SMP"},
          {"machine", "x86_64"},
          {"proc_version", "Linux version 6.12.0 (gcc 14)"}}},
        {"boot_mode", "UEFI"},
        {"mem_sleep", "[s2idle] deep"},
    };
    // The kernel object gains proc_version only when proc/version can be read, as the bare case
    // below shows.
    EXPECT_EQ(snapshot, expected);

    // Nothing readable: still six keys, empty where nothing could be read.
    TempDir bare;
    const Json empty = {
        {"dmi", Json::object()}, {"cpu", Json::object()},
        {"os", Json::object()},  {"kernel", {{"sysname", ""}, {"release", ""}, {"version", ""}, {"machine", ""}}},
        {"boot_mode", "legacy"}, {"mem_sleep", "unknown"},
    };
    EXPECT_EQ(live_system_snapshot(SystemPaths::under(bare.path()), Uname{}), empty);
    // A trailing slash on the root does not produce a double slash.
    EXPECT_EQ(SystemPaths::under("/r/").meminfo, "/r/proc/meminfo");
}

// The lookup needs the exact decimal text, so 03 does not find 3.
TEST(ChassisTypes, NamesTheFifteenKnownCodes) {
    const TextMap& types = chassis_types();
    EXPECT_EQ(types.size(), 15u);
    EXPECT_EQ(types.at("3"), "Desktop");
    EXPECT_EQ(types.at("4"), "Low Profile Desktop");
    EXPECT_EQ(types.at("32"), "Detachable");
    for (const char* missing : {"0", "12", "13", "15", "29", "33", "03"})
        EXPECT_EQ(types.count(missing), 0u) << missing;
    // Two calls return the same address, so the table is one shared instance rather than a new map
    // each time.
    EXPECT_EQ(&types, &chassis_types());
}

class Systemctl : public ::testing::Test {
protected:
    TempDir bin_;
    // path_ is declared after bin_, so the folder exists before PATH points at it.
    ScopedEnv path_{"PATH", bin_.path()};
    void fake(const std::string& body) { testing::write_script(bin_ / "systemctl", body); }
};

// The first stdout line is trimmed of spaces and \r and used whatever the exit status; an empty
// first line stays empty, and only output with no stdout at all gives unknown.
TEST_F(Systemctl, QueryTakesTheFirstLineAndIgnoresStatusAndErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"echo \"$1:$2\"\n", "is-enabled:memwarden.service"},
        {"printf '  inactive \\r\\nsecond\\n'\nexit 3\n", "inactive"},
        {"printf '\\nsecond\\n'\n", ""},
        {"printf 'no newline'\n", "no newline"},
        {"echo 'Failed to get unit file state' >&2\nexit 1\n", "unknown"},
        {"printf 'caf\\351\\n'\n", "caf\uFFFD"},
    };
    for (const auto& [script, expected] : cases) {
        fake(script);
        EXPECT_EQ(systemctl_query("is-enabled", "memwarden.service"), expected) << script;
    }
    ::unlink((bin_ / "systemctl").c_str());
    // With no systemctl both queries give unknown, and the line lists active first, then enabled.
    EXPECT_EQ(systemctl_query("is-active", "memwarden.service"), "unknown");
    EXPECT_EQ(unit_state_line("memwarden.service"), "memwarden.service: unknown, unknown");
}

// The one-argument form runs systemctl, and the three-argument form takes the enabled text and
// then the active text; the idle note appears only for the exact pre-sleep and post-sleep unit
// names when they are enabled and inactive.
TEST_F(Systemctl, UnitStateLinePutsActiveFirstAndMarksIdleSleepUnits) {
    fake("case \"$1\" in is-enabled) echo enabled ;; is-active) echo inactive ;; esac\n");
    EXPECT_EQ(unit_state_line("memwarden-pre-sleep.service"),
              "memwarden-pre-sleep.service: inactive, enabled (oneshot; idle until sleep)");

    struct Case {
        const char* unit;
        const char* enabled;
        const char* active;
        const char* line;
    };
    const Case cases[] = {
        {"memwarden.service", "enabled", "active", "memwarden.service: active, enabled"},
        {"memwarden-post-sleep.service", "enabled", "inactive",
         "memwarden-post-sleep.service: inactive, enabled (oneshot; idle until sleep)"},
        {"memwarden-pre-sleep.service", "enabled", "active", "memwarden-pre-sleep.service: active, enabled"},
        {"memwarden-pre-sleep.service", "disabled", "inactive", "memwarden-pre-sleep.service: inactive, disabled"},
        {"memwarden.service", "enabled", "inactive", "memwarden.service: inactive, enabled"},
        {"memwarden-pre-sleep.service.d", "enabled", "inactive", "memwarden-pre-sleep.service.d: inactive, enabled"},
    };
    for (const Case& c : cases) EXPECT_EQ(unit_state_line(c.unit, c.enabled, c.active), c.line);
}

// tm_gmtoff supplies the offset, printed as plus or minus hh:mm; a zero fraction is dropped,
// otherwise the fraction is printed with 3, 6 or 9 digits, whichever is the fewest that hold every
// nonzero digit.
TEST(TimeStamps, Rfc3339KeepsTheOffsetNumericAndTheFractionShort) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 10;
    local.tm_hour = 23;
    local.tm_min = 23;
    local.tm_sec = 14;
    struct Case {
        long nanos;
        long offset;
        const char* text;
    };
    const Case cases[] = {
        {0, 3600, "2026-12-10T23:23:14+01:00"},
        {250000000, 3600, "2026-12-10T23:23:14.250+01:00"},
        {123456000, 0, "2026-12-10T23:23:14.123456+00:00"},
        {1, -19800, "2026-12-10T23:23:14.000000001-05:30"},
        {999999999, 20700, "2026-12-10T23:23:14.999999999+05:45"},
    };
    for (const Case& c : cases) {
        // -19800 s is -5.5 h, printed -05:30; 20700 s is 5.75 h, printed +05:45.
        local.tm_gmtoff = c.offset;
        EXPECT_EQ(format_rfc3339(local, c.nanos), c.text);
    }

    // A zone given as a POSIX rule, so no zone database is needed.
    ScopedEnv tz("TZ", "XYZ-01:30");
    EXPECT_EQ(rfc3339_local(timespec{1796944994, 500000000}), "2026-12-11T00:53:14.500+01:30");
    ScopedEnv utc("TZ", "UTC0");
    // UTC0 gives +00:00, and zero nanoseconds leave out the fraction.
    EXPECT_EQ(rfc3339_local(timespec{0, 0}), "1970-01-01T00:00:00+00:00");
}

// Negative times are held at the epoch rather than printed before it.
TEST(TimeStamps, UtcStampDropsTheFractionAndStartsAt1970) {
    // This is the same instant as the rfc3339_local case above, shown 1 h 30 earlier because it is
    // in UTC.
    EXPECT_EQ(utc_stamp(1796944994), "20261210T232314Z");
    EXPECT_EQ(utc_stamp(0), "19700101T000000Z");
    EXPECT_EQ(utc_stamp(-5), "19700101T000000Z");
}

}  // namespace
}  // namespace memwarden
