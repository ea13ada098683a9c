// Memory modules as a table, a slot map and bullets.
#include <gtest/gtest.h>

#include "report/dimm_tables.hpp"
#include "records/dimm.hpp"

namespace memwarden {
namespace {

// Fills every field the table and bullets read, so its row and bullet show no placeholders.
const DimmRecord kFull{{"locator", "DIMM_A1"},       {"size", "16 GB"},       {"total_width", "64 bits"},
                       {"data_width", "64 bits"},    {"speed", "6000 MT/s"},  {"mem_type", "DDR5"},
                       {"manufacturer", "Kingston"}, {"part", "KF560C36-16"}, {"serial", "1A2B3C4D"}};

// Empty input gives the fixed no-summary note, and a record with no keys still yields one row of
// "?". Width joins total and data width with " / ". An empty speed shows "?", while an empty
// serial stays blank.
TEST(DimmTable, RowsAndMissingValues) {
    EXPECT_EQ(dimm_table({}), "_No populated DIMM summary captured (SMBIOS/dmidecode may have been unavailable)._");
    const DimmRecord sparse{
        {"locator", "DIMM_B1"}, {"data_width", "8 bits"}, {"speed", ""}, {"serial", ""}, {"part", "a|b"}};
    EXPECT_EQ(dimm_table({kFull, sparse}),
              "| Locator | Size | Width | Speed | Type | Manufacturer | Part | Serial |\n"
              "|---|---|---|---|---|---|---|---|\n"
              "| DIMM_A1 | 16 GB | 64 bits / 64 bits | 6000 MT/s | DDR5 | Kingston | KF560C36-16 | 1A2B3C4D |\n"
              "| DIMM_B1 | ? | ? / 8 bits | ? | ? | ? | a|b |  |");
    EXPECT_EQ(dimm_table({{}}),
              "| Locator | Size | Width | Speed | Type | Manufacturer | Part | Serial |\n"
              "|---|---|---|---|---|---|---|---|\n"
              "| ? | ? | ? / ? | ? | ? | ? | ? | ? |");
}

// Equal sizes collapse to "count×size in A+B". Mixed sizes list "size in locator" for each module,
// joined by "; ", with "?" for a missing size. In the last case both empty sizes count as equal,
// giving "2× in ?+": the absent locator prints "?" and the empty one prints nothing.
TEST(SlotMap, OneSizeOrOneItemPerModule) {
    struct Case {
        std::vector<DimmRecord> dimms;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{}, "no populated DIMMs"},
        {{{{"locator", "A1"}, {"size", "16 GB"}}}, "1×16 GB in A1"},
        {{{{"locator", "A1"}, {"size", "16 GB"}}, {{"locator", "B1"}, {"size", "16 GB"}}}, "2×16 GB in A1+B1"},
        {{{{"locator", "A1"}, {"size", "16 GB"}}, {{"locator", "B1"}, {"size", "32 GB"}}}, "16 GB in A1; 32 GB in B1"},
        {{{{"locator", "A1"}}, {{"locator", "B1"}, {"size", "16 GB"}}}, "? in A1; 16 GB in B1"},
        {{{{"size", ""}}, {{"locator", ""}, {"size", ""}}}, "2× in ?+"},
    };
    for (const Case& c : cases) EXPECT_EQ(slot_map(c.dimms), c.expected);
}

// Runs of whitespace, including tabs, newlines, no-break and ideographic spaces, become one space,
// and ends are trimmed. A missing manufacturer reads "Unknown", an empty part "empty" and a
// missing serial "?". A missing speed leaves an empty field between the separators.
TEST(DimmBullets, FilledAndNormalised) {
    EXPECT_EQ(dimm_bullets({}), "  - no DIMM snapshot");
    EXPECT_EQ(dimm_bullets({kFull}),
              "  - **DIMM_A1:** 16 GB · 64 bits/64 bits · Kingston KF560C36-16 · 6000 MT/s · serial 1A2B3C4D");
    const DimmRecord sparse{{"locator", "DIMM_B1"}, {"part", ""}};
    EXPECT_EQ(dimm_bullets({sparse}), "  - **DIMM_B1:** ? · ?/? · Unknown empty · · serial ?");
    const DimmRecord spaced{{"locator", "A\n1"},
                            {"size", "16\t GB"},
                            {"total_width", "64"},
                            {"data_width", "64"},
                            {"manufacturer", "Big\u3000Maker"},
                            {"part", "P"},
                            {"speed", "6000"},
                            {"serial", "S  \u00a0"}};
    EXPECT_EQ(dimm_bullets({kFull, spaced}),
              "  - **DIMM_A1:** 16 GB · 64 bits/64 bits · Kingston KF560C36-16 · 6000 MT/s · serial 1A2B3C4D\n"
              "  - **A 1:** 16 GB · 64/64 · Big Maker P · 6000 · serial S");
}

// Seven trimmed texts in a fixed order, with missing keys as "". Speed is not one of them, so its
// value never appears.
TEST(DimmIdentity, TrimmedSevenTexts) {
    const DimmRecord record{{"serial", " 1A2B "}, {"size", "16 GB"}, {"speed", "ignored"}};
    EXPECT_EQ(dimm_identity(record), (DimmIdentity{"", "16 GB", "", "", "", "", "1A2B"}));
}

}  // namespace
}  // namespace memwarden
