// The Item/Details table, the hardware table of a ticket and the system facts
// of one capture.
#include <gtest/gtest.h>

#include "system/config.hpp"
#include "report/details_table.hpp"
#include "report/hardware.hpp"
#include "test_report_support.hpp"

namespace memwarden {
namespace {

// Copies every default entry so each test starts from the same fallbacks. MemoryRow then changes
// or erases FALLBACK_MEMORY on its own copy.
Config default_config() {
    Config config;
    for (const auto& [key, value] : CONFIG_DEFAULTS) config[key] = value;
    return config;
}

// The text is trimmed, including tabs and no-break spaces, and compared case-insensitively against
// a fixed list. The O.E.M. form also matches without its last dot and as "OEM". Extra dots, extra
// words around a placeholder, and "0" are not placeholders.
TEST(DmiPlaceholder, TrimmedCaseFoldedList) {
    struct Case {
        std::string text;
        bool expected;
    };
    const std::vector<Case> cases{
        {"", true},
        {"   ", true},
        {"N/A", true},
        {"none", true},
        {"UNKNOWN", true},
        {"Not Provided", true},
        {"not specified", true},
        {"Default string", true},
        {"  To Be Filled By O.E.M.  ", true},
        {"to be filled by o.e.m", true},
        {"To be filled by OEM", true},
        {"\u00a0n/a\t", true},
        {"Unknown board", false},
        {"0", false},
        {"to be filled by o.e.m..", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_dmi_placeholder(c.text), c.expected) << '"' << c.text << '"';
}

// Values are trimmed, and inner newlines become spaces. A "|" in a value is escaped with a
// backslash, while labels are written as given. Rows whose value is empty or a placeholder are
// dropped. When none remain, including for empty input, the fixed no-details note is returned.
TEST(DetailsTable, CleansValuesAndDropsEmptyRows) {
    EXPECT_EQ(details_table({{"A", "x|y"},
                             {"B", "two\nlines"},
                             {"C", "   "},
                             {"D", "Unknown"},
                             {"E", "DEFAULT STRING"},
                             {"F", "  padded\t"},
                             {"G", "\n"},
                             {"L|bel", "kept"}}),
              "| Item | Details |\n|---|---|\n| A | x\\|y |\n| B | two lines |\n| F | padded |\n| L|bel | kept |");
    EXPECT_EQ(details_table({{"A", "n/a"}, {"B", ""}}), "_No system details available._");
    EXPECT_EQ(details_table({}), "_No system details available._");
}

// The value of one row of the hardware table, "" when the row was dropped.
std::string row_value(const std::string& table, const std::string& label) {
    // The trailing space in the pattern keeps a label that is a prefix of a longer label, such as
    // "OS" and a longer row name, from matching.
    const std::string start = "| " + label + " | ";
    std::size_t pos = 0;
    while ((pos = table.find(start, pos)) != std::string::npos) {
        // Accepts a hit only at a line start, so the pattern found inside another row's value is
        // skipped.
        if (pos == 0 || table[pos - 1] == '\n') {
            const std::size_t begin = pos + start.size();
            const std::size_t end = table.find(" |", begin);
            return table.substr(begin, end - begin);
        }
        // Moves one past a rejected hit so the search continues instead of finding the same
        // position again.
        ++pos;
    }
    // An empty result stands for a dropped row, so a row whose value is empty cannot be told apart
    // from one that is absent.
    return "";
}

// Built from a full DMI map and the fixed live facts. The placeholder product family is dropped,
// the board version is appended with "rev", and chassis code 3 is shown as "Desktop" after the
// chassis vendor text. The BIOS date follows the version in parentheses. The memory row joins the
// baseline modules and adds the healthy MemTotal, where 65536000 kB is 62.50 GiB.
TEST(HardwareTable, FullTableFromTheLiveSystem) {
    const LiveFacts live = fixed_live_facts();
    Baseline baseline;
    baseline.memtotal_kb = 65536000;
    baseline.dimms = {testing::good_dimm("DIMM_A1"), testing::good_dimm("DIMM_B1")};
    const TextMap dmi{{"board_vendor", "Halvard Systems Inc."},
                      {"sys_vendor", "Halvard"},
                      {"board_name", "X670E TALON WIFI"},
                      {"board_version", "Rev 1.xx"},
                      {"product_name", "System Product Name"},
                      {"product_version", "System Version"},
                      {"product_family", "To be filled by O.E.M."},
                      {"product_sku", "SKU"},
                      {"chassis_type", "3"},
                      {"chassis_vendor", "Default string"},
                      {"bios_vendor", "Ostrel Firmware Inc."},
                      {"bios_version", "1813"},
                      {"bios_date", "10/20/2023"},
                      {"bios_release", "18.13"},
                      {"board_serial", "MB-123"}};
    EXPECT_EQ(hardware_table({default_config(), dmi, live.cpu_model, live.os_pretty_name, live.kernel_release, baseline,
                              live.snapshot, live}),
              "| Item | Details |\n"
              "|---|---|\n"
              "| Vendor | Halvard Systems Inc. |\n"
              "| System vendor | Halvard |\n"
              "| Motherboard | X670E TALON WIFI rev Rev 1.xx |\n"
              "| Board serial | MB-123 |\n"
              "| Product | System Product Name |\n"
              "| Product version | System Version |\n"
              "| SKU | SKU |\n"
              "| Chassis | Default string Desktop |\n"
              "| BIOS vendor | Ostrel Firmware Inc. |\n"
              "| BIOS version | 1813 (10/20/2023) |\n"
              "| BIOS revision | 18.13 |\n"
              "| Firmware boot mode | UEFI |\n"
              "| CPU | AMD Ryzen 9 7950X 16-Core Processor |\n"
              "| CPU ID | family 25 model 97 stepping 2 |\n"
              "| CPU microcode | 0xa601206 |\n"
              "| Memory (healthy baseline) | DIMM_A1 16 GB SV5U16G6000C30A; DIMM_B1 16 GB SV5U16G6000C30A "
              "(healthy MemTotal 65536000 kB / 62.50 GiB) |\n"
              "| OS | Debian GNU/Linux 12 (bookworm) (debian 12) |\n"
              "| Kernel | 6.1.0-18-amd64 x86_64 |\n"
              "| Kernel build | #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 |\n"
              "| Sleep policy | s2idle [deep] |");
}

// Each case reads one row through row_value. EFI is turned off and mem_sleep changed, so the
// fallbacks to live readings show up as "legacy" and "live sleep".
TEST(HardwareTable, RowRules) {
    LiveFacts live = fixed_live_facts();
    live.efi = false;
    live.mem_sleep = "live sleep";
    struct Case {
        const char* name;
        TextMap dmi;
        Json snapshot;
        std::string label;
        std::string expected;
    };
    // The rules shown here: sys_vendor fills Vendor when board_vendor is absent, and its own row
    // then disappears. A placeholder board version is left off the Motherboard row. A product name
    // found inside the board name is dropped, and a product version equal to the board version is
    // dropped. The chassis vendor shows only when it differs from Vendor. An unnamed chassis code
    // prints raw. A snapshot DMI text beats the map. A VERSION_ID without ID leaves empty
    // parentheses.
    const std::vector<Case> cases{
        {"vendor only as sys_vendor", {{"sys_vendor", "Micro-Star"}}, Json::object(), "Vendor", "Micro-Star"},
        {"no System vendor row when it is the Vendor",
         {{"sys_vendor", "Micro-Star"}},
         Json::object(),
         "System vendor",
         ""},
        {"placeholder board version",
         {{"board_name", "B650"}, {"board_version", "Default string"}},
         Json::object(),
         "Motherboard",
         "B650"},
        {"product inside the board name",
         {{"board_name", "PRO B650-P WIFI"}, {"product_name", "B650-P"}},
         Json::object(),
         "Product",
         ""},
        {"an empty board name never drops the product",
         {{"product_name", "MS-7E26"}},
         Json{{"dmi", Json::object()}},
         "Product",
         "MS-7E26"},
        {"product version equal to the board version",
         {{"board_version", "1.0"}, {"product_version", "1.0"}},
         Json::object(),
         "Product version",
         ""},
        {"chassis without vendor", {{"chassis_type", "3"}}, Json::object(), "Chassis", "Desktop"},
        {"chassis vendor equal to the Vendor",
         {{"board_vendor", "Ostrel"}, {"chassis_type", "3"}, {"chassis_vendor", "Ostrel"}},
         Json::object(),
         "Chassis",
         "Desktop"},
        {"other chassis vendor",
         {{"board_vendor", "Ostrel"}, {"chassis_type", "3"}, {"chassis_vendor", "Fractal"}},
         Json::object(),
         "Chassis",
         "Fractal Desktop"},
        {"a code without a name", {{"chassis_type", "12"}}, Json::object(), "Chassis", "12"},
        {"BIOS falls back to the configuration",
         {{"bios_date", "01/02/2024"}},
         Json::object(),
         "BIOS version",
         "unknown (01/02/2024)"},
        {"snapshot DMI texts win over the map",
         {{"bios_version", "1.0"}},
         Json{{"dmi", {{"bios_version", "2.0"}, {"bios_vendor", ""}, {"sys_vendor", 5}}}},
         "BIOS version",
         "2.0"},
        {"no boot mode: this machine's EFI test", {}, Json::object(), "Firmware boot mode", "legacy"},
        {"CPU from the live model", {}, Json{{"cpu", "text"}}, "CPU", "AMD Ryzen 9 7950X 16-Core Processor"},
        {"no family, no CPU ID", {}, Json{{"cpu", {{"model", "97"}}}}, "CPU ID", ""},
        {"OS name alone", {}, Json{{"os", {{"PRETTY_NAME", "Fedora Linux 41"}}}}, "OS", "Fedora Linux 41"},
        {"version id without ID",
         {},
         Json{{"os", {{"PRETTY_NAME", "Arch"}, {"VERSION_ID", "41"}}}},
         "OS",
         "Arch ( 41)"},
        {"kernel from the live release", {}, Json{{"kernel", {{"release", ""}}}}, "Kernel", "6.1.0-18-amd64"},
        {"sleep policy from the live reading", {}, Json{{"mem_sleep", 3}}, "Sleep policy", "live sleep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty baseline is passed so only the DMI map, the snapshot and the passed live values
        // decide each row.
        const std::string table = hardware_table({default_config(), c.dmi, live.cpu_model, live.os_pretty_name,
                                                  live.kernel_release, Baseline{}, c.snapshot, live});
        EXPECT_EQ(row_value(table, c.label), c.expected) << table;
    }
}

// Module summaries come first, joined with "; ", and modules without any summary are skipped. A
// positive or negative MemTotal is appended with its GiB figure or "unknown". With neither modules
// nor a size, the FALLBACK_MEMORY text is used. When that text is empty or missing, the row reads
// "no healthy baseline yet". A numeric string size is parsed, so "1048576" kB gives 1.00 GiB.
TEST(HardwareTable, MemoryRow) {
    const LiveFacts live = fixed_live_facts();
    struct Case {
        const char* name;
        std::vector<DimmRecord> dimms;
        Json memtotal;
        std::optional<std::string> fallback;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"no modules, no size: the configured kit", {}, Json(0), "DDR5 UDIMM kit", "DDR5 UDIMM kit"},
        {"empty fallback", {}, Json(), "", "no healthy baseline yet"},
        {"missing fallback", {}, Json(), std::nullopt, "no healthy baseline yet"},
        {"negative size", {}, Json(-5), "kit", "kit (healthy MemTotal -5 kB / unknown)"},
        {"size as text, no module text", {}, Json("1048576"), "", "(healthy MemTotal 1048576 kB / 1.00 GiB)"},
        {"modules without any summary are left out",
         {DimmRecord{{"locator", ""}}, DimmRecord{{"size", "16 GB"}, {"part", "P"}}},
         Json(),
         "kit",
         "16 GB P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so erasing the key in one case cannot affect the next.
        Config config = default_config();
        if (c.fallback)
            config["FALLBACK_MEMORY"] = *c.fallback;
        else
            config.erase("FALLBACK_MEMORY");
        Baseline baseline;
        baseline.dimms = c.dimms;
        baseline.memtotal_kb = c.memtotal;
        // Empty DMI, CPU, OS and kernel arguments and an empty snapshot leave the memory row
        // depending only on the baseline and the configuration.
        const std::string table = hardware_table({config, {}, "", "", "", baseline, Json::object(), live});
        EXPECT_EQ(row_value(table, "Memory (healthy baseline)"), c.expected) << table;
    }
}

// With an empty map and snapshot, baseline DMI supplies Vendor and Motherboard, and the baseline
// CPU fills the CPU row. FALLBACK_BIOS gives the version, joined with the baseline BIOS date. The
// OS and kernel arguments are empty here, so those rows resolve to placeholders and are dropped
// even though the live facts hold values.
TEST(HardwareTable, BaselineAndConfigurationFillGaps) {
    const LiveFacts live = fixed_live_facts();
    Config config = default_config();
    config["FALLBACK_BIOS"] = "F12";
    Baseline baseline;
    baseline.cpu = "Baseline CPU";
    baseline.dmi = {{"board_vendor", "Brannock"}, {"board_name", "X670 BRANNOCK ELITE"}, {"bios_date", "2023"}};
    const std::string table = hardware_table({config, {}, "", "", "", baseline, Json::object(), live});
    EXPECT_EQ(row_value(table, "Vendor"), "Brannock");
    EXPECT_EQ(row_value(table, "Motherboard"), "X670 BRANNOCK ELITE");
    EXPECT_EQ(row_value(table, "BIOS version"), "F12 (2023)");
    EXPECT_EQ(row_value(table, "CPU"), "Baseline CPU");
    EXPECT_EQ(row_value(table, "OS"), "");  // "unknown" is a placeholder and drops the row
    EXPECT_EQ(row_value(table, "Kernel"), "");

    // Without a baseline as well, the board and CPU rows come from the configuration defaults.
    const std::string bare = hardware_table({default_config(), {}, "", "", "", Baseline{}, Json::object(), live});
    EXPECT_EQ(row_value(bare, "Motherboard"), "unknown AM5 board");
    EXPECT_EQ(row_value(bare, "CPU"), "AMD Ryzen AM5");
    EXPECT_EQ(row_value(bare, "BIOS version"), "");  // the default "unknown" drops the row
}

// The capture's system record is preferred. Without one, the event's own DMI map supplies the BIOS
// version, date and board, and OS and kernel stay empty. Meta values fill ts and event when the
// event lacks them, and meta uname fills an empty kernel release. An empty PRETTY_NAME falls back
// to NAME. A non-text board_name reads "". A dmi value that is not an object hides the event's map
// completely.
TEST(CapturedSystemSummary, SourcesAndFallbacks) {
    struct Case {
        const char* name;
        EventPtr event;
        TextMap expected;
    };
    const std::vector<Case> cases{
        {"no capture folder: the event's own DMI map",
         Ev("boot", "b1").ts("t1").dmi({{"bios_version", "1.2"}, {"bios_date", "d"}, {"board_name", "B"}}).share(),
         {{"ts", "t1"},
          {"event", "boot"},
          {"bios", "1.2"},
          {"bios_date", "d"},
          {"board", "B"},
          {"os", ""},
          {"kernel", ""}}},
        {"system.json wins; meta fills ts, event and kernel",
         testing::with(
             Ev("", "b1").meta("ts", "mt").meta("event", "me").meta("uname", "6.8.1").dmi({{"bios_version", "x"}}),
             [](TimelineEvent& e) {
                 e.capture_for_edit().system = Json{{"dmi", {{"bios_version", "2.0"}, {"board_name", 7}}},
                                                    {"os", {{"PRETTY_NAME", ""}, {"NAME", "Arch"}}},
                                                    {"kernel", {{"release", ""}}}};
             }),
         {{"ts", "mt"},
          {"event", "me"},
          {"bios", "2.0"},
          {"bios_date", ""},
          {"board", ""},
          {"os", "Arch"},
          {"kernel", "6.8.1"}}},
        {"a captured dmi of another type hides the event's map",
         testing::with(Ev("boot", "b1").dmi({{"bios_version", "x"}}),
                       [](TimelineEvent& e) {
                           e.capture_for_edit().system = Json{
                               {"dmi", "text"}, {"os", {{"PRETTY_NAME", "Debian"}}}, {"kernel", {{"release", "6.1"}}}};
                       }),
         {{"ts", ""},
          {"event", "boot"},
          {"bios", ""},
          {"bios_date", ""},
          {"board", ""},
          {"os", "Debian"},
          {"kernel", "6.1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(captured_system_summary(*c.event), c.expected);
    }
}

// Joins the present, non-empty locator, size, manufacturer and part values, separated by spaces,
// starting with the locator and ending with the part. Values are not trimmed. Serial is never
// used, so a record with only a serial, or with nothing, gives nullopt.
TEST(HealthyDimmSummary, PresentNonEmptyValuesInOrder) {
    EXPECT_EQ(healthy_dimm_summary(
                  {{"part", "P1"}, {"locator", "A1"}, {"size", ""}, {"manufacturer", "Kingston"}, {"serial", "S"}}),
              "A1 Kingston P1");
    EXPECT_EQ(healthy_dimm_summary({{"locator", " A1 "}}), " A1 ");
    EXPECT_EQ(healthy_dimm_summary({{"serial", "S"}, {"part", ""}}), std::nullopt);
    EXPECT_EQ(healthy_dimm_summary({}), std::nullopt);
}

}  // namespace
}  // namespace memwarden
