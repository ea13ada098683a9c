/*
 * Tests the DIMM record layer. parse_dmidecode_memory turns dmidecode text into one DimmRecord (a
 * key-to-text map) for each populated type-17 block, and parse_dimm_summary reads pipe-separated
 * key=value lines. Records from both parsers have a placeholder manufacturer completed by
 * resolve_manufacturer from the module's JEDEC id. ghost_signs, dimm_identity and
 * same_dimm_identities then judge single records or whole module lists. Both parsers return no
 * modules at all once a text passes its budget, and the manufacturer lookup is run from several
 * threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/dimm.hpp"

namespace memwarden {
namespace {

using Signs = std::vector<std::string>;

// One memory-device block as dmidecode prints it, with the values we vary.
std::string device_block(const std::string& locator, const std::string& size, const std::string& extra = "") {
    // Builds one type-17 block in which only the locator and size vary. Any extra lines go after
    // the fixed fields, and the trailing "\n" leaves the blank line that ends the block. The block
    // carries both a plain "Speed" line and a "Configured Memory Speed" line, and only the latter
    // feeds the speed key.
    return "Handle 0x0040, DMI type 17, 92 bytes\n"
           "Memory Device\n"
           "\tTotal Width: 64 bits\n"
           "\tData Width: 64 bits\n"
           "\tSize: " +
           size +
           "\n"
           "\tForm Factor: DIMM\n"
           "\tLocator: " +
           locator +
           "\n"
           "\tBank Locator: BANK 0\n"
           "\tType: DDR5\n"
           "\tType Detail: Synchronous Unbuffered (Unregistered)\n"
           "\tSpeed: 4800 MT/s\n"
           "\tManufacturer: Kingston\n"
           "\tSerial Number: 12345678\n"
           "\tPart Number: KF560C36-16\n"
           "\tRank: 1\n"
           "\tConfigured Memory Speed: 4800 MT/s\n"
           "\tMinimum Voltage: 1.1 V\n"
           "\tConfigured Voltage: 1.1 V\n" +
           extra + "\n";
}

// A preceding type-16 array block must produce nothing. The "Module Manufacturer ID" line must not
// survive as a key, and "Type Detail" must not be taken for "Type", so exactly twelve keys are
// expected.
TEST(DmidecodeMemory, FullBlockGivesTheTwelveKeys) {
    const std::string text =
        "# dmidecode 3.4\nGetting SMBIOS data from sysfs.\n\n"
        "Handle 0x003F, DMI type 16, 23 bytes\nPhysical Memory Array\n\tLocation: System Board\n\n" +
        device_block("DIMM 1", "16 GB", "\tModule Manufacturer ID: Bank 2, Hex 0x98\n");
    const auto dimms = parse_dmidecode_memory(text);
    ASSERT_EQ(dimms.size(), 1u);
    EXPECT_EQ(dimms[0], (DimmRecord{{"locator", "DIMM 1"},
                                    {"size", "16 GB"},
                                    {"total_width", "64 bits"},
                                    {"data_width", "64 bits"},
                                    {"manufacturer", "Kingston"},
                                    {"serial", "12345678"},
                                    {"part", "KF560C36-16"},
                                    {"speed", "4800 MT/s"},
                                    {"mem_type", "DDR5"},
                                    {"form_factor", "DIMM"},
                                    {"rank", "1"},
                                    {"voltage", "1.1 V"}}));
}

// Each case lists the locators expected in output order. A block becomes a record only when a
// type-17 line opened it, its size holds a digit and its locator is non-empty. A locator naming
// only a channel is also rejected, as is one that still starts with its own label.
TEST(DmidecodeMemory, WhichBlocksBecomeRecords) {
    // The CRLF ending shows that a carriage return before the line feed is accepted.
    const std::string handle = "Handle 0x0040, DMI type 17, 92 bytes\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> locators;
    } cases[] = {
        {"empty text", "", {}},
        {"no memory device", "Handle 0x0001, DMI type 16, 23 bytes\n\tSize: 16 GB\n\tLocator: DIMM 1\n", {}},
        {"empty slot", device_block("DIMM 1", "No Module Installed"), {}},
        {"size without digits", device_block("DIMM 1", "Unknown"), {}},
        {"channel without slot", device_block("P0 CHANNEL A", "16 GB"), {}},
        {"channel with slot", device_block("P0 CHANNEL A DIMM 0", "16 GB"), {"P0 CHANNEL A DIMM 0"}},
        {"empty locator", device_block("", "16 GB"), {}},
        {"locator echoing its label", device_block("Locator: x", "16 GB"), {}},
        {"values before any handle", "\tSize: 16 GB\n\tLocator: DIMM 1\n", {}},
        {"values after another structure",
         device_block("DIMM 1", "16 GB") + "Handle 0x0050, DMI type 19, 31 bytes\n\tSize: 8 GB\n\tLocator: X\n",
         {"DIMM 1"}},
        {"block ends with the text, no final line feed", handle + "\tSize: 8 GB\r\n\tLocator: DIMM 2", {"DIMM 2"}},
        {"type-17 line without handle opens a block", "DMI type 17, 92 bytes\n\tSize: 8 GB\n\tLocator: B\n", {"B"}},
        {"second type-17 line inside a block is ignored",
         handle + "\tLocator: A\nDMI type 17, again\n\tSize: 8 GB\n",
         {"A"}},
        {"type-16 line closes the block", handle + "\tLocator: A\nDMI type 16, x\n\tSize: 8 GB\n", {}},
        {"two modules in order",
         device_block("DIMM 2", "16 GB") + device_block("DIMM 1", "32 GB"),
         {"DIMM 2", "DIMM 1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> locators;
        // Collecting only the locators keeps each case short while still checking count and order.
        for (const DimmRecord& r : parse_dmidecode_memory(c.text)) locators.push_back(r.at("locator"));
        EXPECT_EQ(locators, c.locators) << c.name;
    }
}

// Labels match case-sensitively, so "serial number" is ignored. A repeated label is overwritten by
// its later line, and values are trimmed, so "  16 GB " becomes "16 GB".
TEST(DmidecodeMemory, LabelsAreExactAndTheLastOccurrenceWins) {
    const std::string text =
        "Handle 0x0040, DMI type 17, 92 bytes\n"
        "\tSize: 8 GB\n\tSize:  16 GB \n"
        "\tLocator: DIMM 1\n\tSpeed: 4800 MT/s\n"
        "\tType: DDR5\n\tType: Detail words\n"
        "\tserial number: lower-case label\n"
        "\tPart Number: A:B:C\n";
    const auto dimms = parse_dmidecode_memory(text);
    ASSERT_EQ(dimms.size(), 1u);
    EXPECT_EQ(dimms[0].at("size"), "16 GB");
    // The plain "Speed" label is not read at all, so speed stays empty until a configured speed
    // appears.
    EXPECT_EQ(dimms[0].at("speed"), "");  // "Speed" is not the configured speed
    EXPECT_EQ(dimms[0].at("mem_type"), "DDR5");
    EXPECT_EQ(dimms[0].at("serial"), "");
    // Only the first colon splits label from value, so colons inside the value survive.
    EXPECT_EQ(dimms[0].at("part"), "A:B:C");  // split at the first colon only
    // Keys missing from the text are still present with empty values, so a record carries all
    // twelve.
    EXPECT_EQ(dimms[0].size(), 12u);

    // Appending "Configured Memory Speed" inside the same open block fills speed with that value.
    const auto configured = parse_dmidecode_memory(text + "\tConfigured Memory Speed: 5600 MT/s\n");
    EXPECT_EQ(configured.at(0).at("speed"), "5600 MT/s");
}

// A manufacturer is replaced only when it is absent or a placeholder and the id holds "hex",
// whitespace and then "0x" plus hex digits. Case is ignored and any bank number plays no part.
// Digits past the first byte, as in "0xCE00", do not stop the match. A code with no known name, a
// missing "Hex" word or a missing space leaves the text unchanged. Real names, even cryptic ones,
// are never overwritten, and with neither key the manufacturer key is not created.
TEST(Manufacturer, CompletedFromTheJedecIdOnlyForPlaceholders) {
    struct Case {
        const char* manufacturer;  // nullptr: key absent
        const char* mfg_id;        // nullptr: key absent
        const char* expected;      // nullptr: key stays absent
    } cases[] = {
        {"Unknown", "Bank 1, Hex 0xCE", "Samsung"},
        {"", "Bank 1, Hex 0xCE00", "Samsung"},
        {nullptr, "hex\t0x2c", "Micron"},
        {" N/A ", "Bank 5, HEX 0X9E", "Corsair"},
        {"Unknown", "Bank 1, Hex 0x7F", "Unknown"},
        {"Unknown", "Bank 1, 0xCE", "Unknown"},
        {"Unknown", "Hex0xCE", "Unknown"},
        {"Unknown", nullptr, "Unknown"},
        {nullptr, nullptr, nullptr},
        {"80AD000080AD", "Bank 1, Hex 0xCE", "80AD000080AD"},
        {"SK Hynix", "Bank 1, Hex 0xCE", "SK Hynix"},
    };
    for (const Case& c : cases) {
        DimmRecord record;
        if (c.manufacturer) record["manufacturer"] = c.manufacturer;
        if (c.mfg_id) record["mfg_id"] = c.mfg_id;
        resolve_manufacturer(record);
        if (c.expected)
            EXPECT_EQ(record["manufacturer"], c.expected) << (c.mfg_id ? c.mfg_id : "");
        else
            EXPECT_EQ(record.count("manufacturer"), 0u);
    }

    // When the record comes from dmidecode, the maker is completed and then mfg_id is dropped from
    // the record.
    const auto dimms = parse_dmidecode_memory(
        "Handle 0x40, DMI type 17, 92 bytes\n\tSize: 16 GB\n\tLocator: DIMM 1\n\tManufacturer: Unknown\n"
        "\tModule Manufacturer ID: Bank 1, Hex 0xCE\n");
    ASSERT_EQ(dimms.size(), 1u);
    EXPECT_EQ(dimms[0].at("manufacturer"), "Samsung");
    EXPECT_EQ(dimms[0].count("mfg_id"), 0u);
}

// Input is split into lines at LF, with a trailing CR stripped. Lines that are blank,
// whitespace-only or hold no '=' make no record. Each remaining line is cut at '|' and each piece
// at its first '='. Pieces without '=' are dropped, an empty key is kept, and a later duplicate
// key wins, so "a=1|b|=2|a=3" gives {"":"2","a":"3"}.
TEST(DimmSummary, LinesPiecesAndKeys) {
    const auto dimms = parse_dimm_summary(
        "locator=DIMM_A1|size=16 GB|part=|serial=00 20 62 00|total_width=8 bits\r\n"
        "\n   \nno equals sign here\n"
        "a=1|b|=2|a=3\n"
        "locator=B|manufacturer=Unknown|mfg_id=Bank 1, Hex 0xAD\n");
    ASSERT_EQ(dimms.size(), 3u);
    EXPECT_EQ(dimms[0], (DimmRecord{{"locator", "DIMM_A1"},
                                    {"size", "16 GB"},
                                    {"part", ""},
                                    {"serial", "00 20 62 00"},
                                    {"total_width", "8 bits"}}));
    // An empty part counts as unknown, "8 bits" triggers the width sign, and the spaced serial
    // still matches the page-0 pattern. Signs always come out in this fixed order.
    EXPECT_EQ(ghost_signs(dimms[0]), (Signs{"unknown_part", "dimm_8bit_width", "ghost_page0"}));
    EXPECT_EQ(dimms[1], (DimmRecord{{"", "2"}, {"a", "3"}}));
    // The maker is completed, and the id stays in a summary record.
    EXPECT_EQ(dimms[2], (DimmRecord{{"locator", "B"}, {"manufacturer", "SK Hynix"}, {"mfg_id", "Bank 1, Hex 0xAD"}}));
}

// The whole text, trimmed of ASCII and non-breaking spaces, must equal a placeholder ignoring
// ASCII case. "Ünknown" fails because its first letter is outside ASCII, and "To be filled by OEM"
// fails because it lacks the dots.
TEST(Placeholder, TrimmedCaseFoldedWholeText) {
    for (const char* text : {"", "   ", " N/A ", "none", "UNKNOWN", "Not Provided", "not specified",
                             "To Be Filled By O.E.M.", "\xC2\xA0unknown\t"})
        EXPECT_TRUE(is_placeholder(text)) << text;
    for (const char* text : {"To be filled by OEM", "n/a x", "unknown-part", "0", "Ünknown"})
        EXPECT_FALSE(is_placeholder(text)) << text;
}

TEST(GhostSigns, EachSignAndItsOrder) {
    const DimmRecord slot{{"locator", "DIMM_A1"}, {"size", "16 GB"}};
    // Overlays the extra keys onto the base slot record, which already has a populated size and
    // locator.
    const auto with = [&](DimmRecord extra) {
        DimmRecord r = slot;
        for (auto& [k, v] : extra) r[k] = v;
        return r;
    };
    struct Case {
        const char* name;
        DimmRecord record;
        Signs expected;
    } cases[] = {
        {"healthy", with({{"part", "KF560"}, {"total_width", "64 bits"}, {"data_width", "64 bits"}}), {}},
        {"no part key", slot, {"unknown_part"}},
        {"8 bit data width", with({{"part", "KF560"}, {"data_width", "8 Bit"}}), {"dimm_8bit_width"}},
        {"128 bits contains 8 bit", with({{"part", "KF560"}, {"total_width", "128 bits"}}), {"dimm_8bit_width"}},
        {"80 bits does not", with({{"part", "KF560"}, {"total_width", "80 bits"}}), {}},
        {"colons", with({{"serial", "00:20:62:00"}}), {"unknown_part", "ghost_page0"}},
        {"blank inside", with({{"serial", "0020 6200"}}), {"unknown_part", "ghost_page0"}},
        {"dashes", with({{"serial", "00-20-62-00"}}), {"unknown_part", "ghost_page0"}},
        {"page-0 serial with a real part", with({{"part", "KF560"}, {"serial", "00206200"}}), {}},
        {"other serial", with({{"serial", "00206201"}}), {"unknown_part"}},
        {"not populated",
         DimmRecord{{"locator", "DIMM_A1"},
                    {"size", "No Module Installed"},
                    {"serial", "00206200"},
                    {"total_width", "8 bits"}},
         {}},
        {"empty record", DimmRecord{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ghost_signs(c.record), c.expected) << c.name;
}

// The identity is seven trimmed fields, with the locator first, the size second and the serial
// last. Missing keys become empty strings and speed is not included. Lists are compared element by
// element in order, so a different order or length does not match. Two empty lists also do not
// match, because there is nothing to identify.
TEST(DimmIdentity, SevenTrimmedTextsComparedInOrder) {
    const DimmRecord a{{"locator", "A1"}, {"size", "16 GB"}, {"serial", "  1234 "}, {"speed", "4800"}};
    // Record a has none of the keys behind the four middle fields, so they are empty, and the
    // serial loses its surrounding spaces.
    EXPECT_EQ(dimm_identity(a), (DimmIdentity{"A1", "16 GB", "", "", "", "", "1234"}));
    EXPECT_EQ(dimm_identity(DimmRecord{{"part", "P"}})[0], "");

    DimmRecord a_other_speed = a;
    a_other_speed["speed"] = "5600";  // not part of the identity
    a_other_speed["serial"] = "1234";
    const DimmRecord b{{"locator", "B1"}, {"size", "16 GB"}};
    EXPECT_TRUE(same_dimm_identities({a}, {a_other_speed}));
    EXPECT_TRUE(same_dimm_identities({a, b}, {a, b}));
    EXPECT_FALSE(same_dimm_identities({a, b}, {b, a}));
    EXPECT_FALSE(same_dimm_identities({a}, {a, b}));
    EXPECT_FALSE(same_dimm_identities({}, {}));
    EXPECT_FALSE(same_dimm_identities({}, {a}));
}

// Concatenates `piece` `times` times, reserving the full length first.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The dmidecode budget counts blocks actually opened, not mentions of type 17. The summary budget
// counts pieces that contain '='. Passing either budget by one empties the whole result rather
// than cutting it short.
TEST(DimmParsers, TextsOverTheirBudgetGiveNoModules) {
    constexpr std::size_t kBlocks = kDmidecodeBlockBudget;
    // There is no tab before the labels, so unindented field lines are accepted too.
    constexpr std::string_view kBlock = "Handle 0x1, DMI type 17,\nSize: 1 GB\nLocator: DIMM\n";
    // A further mention inside an open block opens none, so it is no block.
    constexpr std::string_view kBlockMentionedTwice =
        "Handle 0x1, DMI type 17,\nMemory Device (DMI type 17, again)\nSize: 1 GB\nLocator: DIMM\n";
    // After the array's handle, a bare mention opens a block as a handle does.
    constexpr std::string_view kArrayThenDevice =
        "Handle 0x2, DMI type 16,\nMemory Device (DMI type 17, bare)\nSize: 1 GB\nLocator: DIMM\n";
    struct Case {
        const char* name;
        std::string text;
        std::size_t modules;
    };
    const Case dmidecode_cases[] = {
        {"at the budget", repeated(kBlock, kBlocks), kBlocks},
        {"one block over", repeated(kBlock, kBlocks + 1), 0},
        {"mentions beyond the budget, blocks within", repeated(kBlockMentionedTwice, kBlocks), kBlocks},
        {"bare mentions opening one block too many", repeated(kArrayThenDevice, kBlocks + 1), 0},
    };
    for (const Case& c : dmidecode_cases) EXPECT_EQ(parse_dmidecode_memory(c.text).size(), c.modules) << c.name;

    constexpr std::size_t kPairs = kSummaryPairBudget;
    const Case summary_cases[] = {
        {"one pair a line, at the budget", repeated("size=1 GB\n", kPairs), kPairs},
        {"one pair a line, one over", repeated("size=1 GB\n", kPairs + 1), 0},
        {"pieces without = do not count", "a=1|b" + repeated("|x", kPairs) + "\n" + repeated("size=1 GB\n", kPairs - 1),
         kPairs},
        {"one line over the budget", "a=1" + repeated("|size=1 GB", kPairs) + "\n", 0},
    };
    for (const Case& c : summary_cases) EXPECT_EQ(parse_dimm_summary(c.text).size(), c.modules) << c.name;
}

TEST(DimmParsers, HostileTextNeverFails) {
    std::string binary;
    // 131 is odd, so every run of 256 consecutive values of i produces each byte value once.
    for (int i = 0; i < 100000; ++i) binary += static_cast<char>((i * 131) % 256);
    EXPECT_NO_THROW(parse_dmidecode_memory(binary));
    EXPECT_NO_THROW(parse_dimm_summary(binary));
    DimmRecord record{{"manufacturer", ""}, {"mfg_id", "hex \xFF 0xce \xC0"}};
    EXPECT_NO_THROW(resolve_manufacturer(record));

    // The compiled pattern is shared; first use may race.
    std::vector<std::thread> threads;
    // Eight threads resolve at the same time, and each must see the same completed maker
    // regardless of which one compiles the pattern first.
    std::vector<std::string> makers(8);
    for (std::size_t i = 0; i < makers.size(); ++i)
        threads.emplace_back([&, i] {
            DimmRecord r{{"mfg_id", "Hex 0xC1"}};
            resolve_manufacturer(r);
            makers[i] = r["manufacturer"];
        });
    for (auto& t : threads) t.join();
    for (const auto& maker : makers) EXPECT_EQ(maker, "Infineon");
}

}  // namespace
}  // namespace memwarden
