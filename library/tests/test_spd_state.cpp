// The SPD verdict, the flagged-module lines and the in-band fix result.
#include <gtest/gtest.h>

#include "analysis/spd_state.hpp"
#include "support/fixtures.hpp"
#include "support/timeline_builder.hpp"

namespace memwarden {
namespace {

using testing::Ev;
using testing::ghost_dimm;
using testing::good_dimm;
using testing::TempDir;
using testing::timeline;
using testing::write_file;

// With no events, the SPD_NOW marker decides: only the exact word corrupt, after trimming
// whitespace, gives corrupted; any other text, an empty file, different letter case or a bad byte
// gives unknown.
TEST(CurrentSpdState, NoEventsFollowsTheMarkerOnly) {
    struct Case {
        const char* marker;  // nullptr: no file
        const char* expected;
    };
    const std::vector<Case> cases = {
        {nullptr, "unknown"},   {"corrupt\n", "corrupted"}, {"  corrupt \t\n", "corrupted"},
        {"Corrupt", "unknown"}, {"corrupted", "unknown"},   {"healthy", "unknown"},
        {"", "unknown"},        {"corrupt\xff", "unknown"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A fresh TempDir for each case keeps a marker from leaking into the next case.
        if (c.marker != nullptr) write_file(dir / "SPD_NOW", c.marker);
        EXPECT_EQ(current_spd_state({}, dir.path()), c.expected) << (c.marker ? c.marker : "(none)");
    }
}

// A directory in the marker's place is read as no marker.
TEST(CurrentSpdState, MarkerThatIsAFolderCountsAsNone) {
    TempDir dir;
    testing::make_dirs(dir / "SPD_NOW");
    EXPECT_EQ(current_spd_state({}, dir.path()), "unknown");
}

// The first event is an alert with a ghost module and flags, yet only the last event decides the
// verdict.
TEST(CurrentSpdState, OnlyTheLastCaptureCounts) {
    const Json stuck_empty = {{"stuck", Json::array()}};
    const Json stuck_one = {{"stuck", Json::array({Json::object()})}};
    struct Case {
        const char* label;
        Ev last;
        const char* expected;
    };
    // An alert, flags left non-empty after dropping commas (a lone blank counts), a ghost module,
    // or a stuck array with at least one item gives corrupted; otherwise DIMM data gives healthy
    // and no DIMM data gives unknown.
    const std::vector<Case> cases = {
        {"clean with DIMM data", Ev("manual", "B").dimms({good_dimm()}).alert(false), "healthy"},
        {"clean without DIMM data", Ev("manual", "B").alert(false), "unknown"},
        {"alert text yes", Ev("manual", "B").dimms({good_dimm()}).alert("yes"), "corrupted"},
        {"alert without DIMM data", Ev("manual", "B").alert(1), "corrupted"},
        {"flags of commas only", Ev("manual", "B").dimms({good_dimm()}).flags(",,,"), "healthy"},
        {"flag of one blank", Ev("manual", "B").dimms({good_dimm()}).flags(" "), "corrupted"},
        {"flag word", Ev("manual", "B").flags(",unknown_part,"), "corrupted"},
        {"ghost module", Ev("manual", "B").dimms({good_dimm(), ghost_dimm()}), "corrupted"},
        {"empty stuck list", Ev("manual", "B").dimms({good_dimm()}).hub(stuck_empty), "healthy"},
        {"stuck list with an item", Ev("manual", "B").dimms({good_dimm()}).hub(stuck_one), "corrupted"},
        {"stuck that is not a list", Ev("manual", "B").dimms({good_dimm()}).hub({{"stuck", true}}), "healthy"},
        {"hub that is not an object", Ev("manual", "B").dimms({good_dimm()}).hub(Json::array({1})), "healthy"},
    };
    // One folder with no marker serves every case, so the marker never overrides these verdicts.
    TempDir dir;
    for (const Case& c : cases) {
        // An earlier alert with ghost modules does not count.
        EventList events = timeline({Ev("boot", "A").alert(true).dimms({ghost_dimm()}).flags("x"), c.last});
        EXPECT_EQ(current_spd_state(events, dir.path()), c.expected) << c.label;
    }
}

// The marker wins over a capture that would otherwise be healthy.
TEST(CurrentSpdState, MarkerMakesACleanCaptureCorrupted) {
    TempDir dir;
    write_file(dir / "SPD_NOW", "corrupt");
    EXPECT_EQ(current_spd_state(timeline({Ev("manual", "B").dimms({good_dimm()})}), dir.path()), "corrupted");
}

// Each line has two spaces, the locator, the part text (possibly empty), both widths, and then the
// flag names in parentheses.
TEST(FlaggedDimmLines, OneLinePerFlaggedModule) {
    // The empty part and the 8-bit widths each raise a flag, which gives unknown_part and
    // dimm_8bit_width.
    DimmRecord flagged = {{"locator", "DIMM_A2"},    {"size", "16 GB"},        {"part", ""},
                          {"total_width", "8 bits"}, {"data_width", "8 bits"}, {"serial", "1234"}};
    DimmRecord no_locator_key = {{"size", "16 GB"}, {"part", "N/A"}, {"total_width", "64 bits"}};
    DimmRecord empty_locator = ghost_dimm("");
    // Modules that are not populated have no signs whatever their part.
    DimmRecord not_populated = {{"locator", "DIMM_B1"}, {"size", "No Module Installed"}, {"part", ""}};
    EXPECT_EQ(flagged_dimm_lines({good_dimm(), flagged, not_populated}),
              (std::vector<std::string>{"  DIMM_A2: part empty, width 8 bits/8 bits (unknown_part, dimm_8bit_width)"}));
    // Without a locator the module is not populated, so it shows no line at all.
    EXPECT_TRUE(flagged_dimm_lines({no_locator_key}).empty());
    // A ghost module whose locator is empty also counts as not populated.
    EXPECT_EQ(flagged_dimm_lines({empty_locator}).size(), 0u);
    EXPECT_TRUE(flagged_dimm_lines({}).empty());
}

// An N/A part is flagged, and absent width keys print as a question mark.
TEST(FlaggedDimmLines, MissingWidthKeysShowQuestionMarks) {
    DimmRecord record = {{"locator", "DIMM_A1"}, {"size", "16 GB"}, {"part", "N/A"}};
    EXPECT_EQ(flagged_dimm_lines({record}),
              (std::vector<std::string>{"  DIMM_A1: part N/A, width ?/? (unknown_part)"}));
}

// A present ok decides on its own: false gives false even with cleared actions, while "yes" and 1
// give true; without ok, the actions must be a non-empty array in which every item has cleared set
// to JSON true.
TEST(RecoverOk, ReadsOkThenActions) {
    struct Case {
        const char* document;  // JSON text
        bool expected;
    };
    const std::vector<Case> cases = {
        {R"({"ok": false, "actions": [{"cleared": true}]})", false},
        {R"({"ok": true})", true},
        {R"({"ok": "yes", "actions": [{"cleared": true}]})", true},
        {R"({"ok": 1, "actions": [{"cleared": true}, {"cleared": true}]})", true},
        {R"({"actions": []})", false},
        {R"({"actions": [{"cleared": true}, {"cleared": 1}]})", false},
        {R"({"actions": [{"cleared": true}, {}]})", false},
        {R"({"actions": [{"cleared": true}, 7]})", false},
        {R"({"actions": {"cleared": true}})", false},
        {R"({"ok": null})", false},
        {R"({})", false},
        {R"(null)", false},
        {R"([{"ok": true}])", false},
        {R"("ok")", false},
    };
    for (const Case& c : cases) {
        // Every document, including non-objects, is set as the event's recover capture, so the
        // reader must cope with any JSON type there.
        testing::Ev event("recover", "B");
        event.recover(Json::parse(c.document));
        EXPECT_EQ(recover_ok(event.get()), c.expected) << c.document;
    }
}

}  // namespace
}  // namespace memwarden
