// The SPD5118 hub and identity evidence section.
#include <gtest/gtest.h>

#include "report/hub_evidence.hpp"
#include "test_report_support.hpp"

namespace memwarden {
namespace {

using testing::with;

// Checks hub_evidence, which turns timeline captures and transitions into SPD5118 hub findings
// under a fixed heading, or gives a fallback paragraph when there are none. Each test builds
// events with the Ev builder and edits capture fields through capture_for_edit. It then compares
// the result against section(), so only the finding lines differ from case to case. The cases pin
// which captures are read and in what order, how missing or mistyped JSON fields show, when page-0
// dumps are suppressed, and that a repeated finding appears once.
const std::string kHeading = "Evidence from this machine (corrupt captures kept even if identity later restored):";
const std::string kFallback =
    "No SPD5118 hub probe evidence yet. Capture as root (or via the polkit snapshot helper) so `/dev/i2c-*` can be "
    "read, or look for `spd5118: Adapter does not support 16-bit register addresses` in dmesg.";

// Rebuilds the expected layout: the heading, then each finding after "\n- ", with no trailing
// newline.
std::string section(const std::vector<std::string>& findings) {
    std::string out = kHeading;
    for (const std::string& finding : findings) out += "\n- " + finding;
    return out;
}

TEST(HubEvidence, FallbackParagraph) {
    // Pins the fallback's byte length, so any change to its wording fails here as well.
    EXPECT_EQ(kFallback.size(), 199u);
    // No events and no transitions give the fallback rather than a bare heading, and a capture
    // with an empty hub object counts as nothing found.
    EXPECT_EQ(hub_evidence({}, {}), kFallback);
    // Captures that hold nothing give the same paragraph.
    EXPECT_EQ(hub_evidence(testing::timeline({Ev("boot", "b1").ts("t1").hub(Json::object())}), {}), kFallback);
}

TEST(HubEvidence, CaptureOrderAndLabels) {
    // Alerts and recover captures newest first, then the newest capture.
    const EventList events{
        with(Ev("suspend-pre", "b1").ts("t1").alert(),
             [](TimelineEvent& e) { e.capture_for_edit().dmesg_spd5118 = "one"; }),
        with(Ev("recover", "b1").ts("t2").recover(Json{{"ok", true}, {"reason", "done"}}),
             [](TimelineEvent& e) { e.capture_for_edit().dmesg_spd5118 = "two"; }),
        with(Ev("suspend-post", "b1").ts("t3"),
             [](TimelineEvent& e) { e.capture_for_edit().dmesg_spd5118 = "never examined"; }),
        with(Ev("boot", "b2"), [](TimelineEvent& e) { e.capture_for_edit().dmesg_spd5118 = "\n  last  \r\n"; }),
    };
    // Traced order: the recover at t2 is the newest alert-or-recover capture, so its fix line and
    // then its dmesg come first, followed by the alert at t1. The suspend-post at t3 is neither of
    // these and is not the newest, so its text is dropped. The newest capture, boot b2, has no
    // timestamp and is labelled just `capture`, with its dmesg trimmed to `last`.
    EXPECT_EQ(hub_evidence(events, {}), section({
                                            "`t2` `recover`: in-band MR11 fix ok=true reason=`done`",
                                            "`t2` `recover` dmesg: `two`",
                                            "`t1` `suspend-pre` dmesg: `one`",
                                            "capture dmesg: `last`",
                                        }));
}

TEST(HubEvidence, FixResults) {
    struct Case {
        Json recover;
        std::string expected;
    };
    // ok counts only as a JSON boolean and reason only as a JSON string. The string "true" gives
    // ok=false and the number 4 gives `unknown`, as do an empty object and null, while an empty
    // reason string is kept as ``.
    const std::vector<Case> cases{
        {Json::object(), "`t` `recover`: in-band MR11 fix ok=false reason=`unknown`"},
        {Json(), "`t` `recover`: in-band MR11 fix ok=false reason=`unknown`"},
        {Json{{"ok", "true"}, {"reason", 4}}, "`t` `recover`: in-band MR11 fix ok=false reason=`unknown`"},
        {Json{{"ok", false}, {"reason", ""}}, "`t` `recover`: in-band MR11 fix ok=false reason=``"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hub_evidence({Ev("recover", "b").ts("t").recover(c.recover).share()}, {}), section({c.expected}));
}

TEST(HubEvidence, HubFindings) {
    struct Case {
        const char* name;
        Json hub;
        std::vector<std::string> expected;
    };
    // Non-string dmesg_stuck entries are skipped, leaving an empty gap when none is a string. A
    // stuck hub without sysfs gets an empty name and without adapter gets `i2c`. A non-empty
    // spd_page0_head adds a window line right after its hub. Hubs with boolean stuck true, or with
    // a missing or empty mr11_hex, are dropped, and so is one repeating a stuck line, while the
    // string "true" does not count as stuck.
    const std::vector<Case> cases{
        {"kernel refused addresses; texts only",
         Json{{"dmesg_stuck", {"0-0051", 3, "0-0053"}}},
         {"`t` `boot`: kernel spd5118 unbound at 0-0051, 0-0053 (16-bit addressing refused)"}},
        {"no text address at all",
         Json{{"dmesg_stuck", {1}}},
         {"`t` `boot`: kernel spd5118 unbound at  (16-bit addressing refused)"}},
        {"stuck hubs; a head suppresses page-0 dumps",
         Json{{"stuck",
               {{{"mr11_hex", "0x08"}},
                {{"mr11_hex", "0x08"},
                 {"sysfs", "0-0053"},
                 {"adapter", "SMBus PIIX4"},
                 {"spd_page0_head", "5118000b0000000086320b00000000000000ff"}},
                "not an object"}}},
         {"`t` `boot`: MR11=0x08 on  (i2c)", "`t` `boot`: MR11=0x08 on 0-0053 (SMBus PIIX4)",
          "`t` `boot`: SPD page-0 window (not full EEPROM) first 16 bytes: `51 18 00 0b 00 00 00 00 86 32 0b 00 00 00 "
          "00 00`",
          "`t` `boot`: MR11= on  (i2c)"}},
        {"hubs: stuck ones skipped, duplicates of stuck lines listed once",
         Json{{"stuck", {{{"mr11_hex", "0x08"}, {"sysfs", "0-0051"}}}},
              {"hubs",
               {{{"mr11_hex", "0x08"}, {"sysfs", "0-0051"}},
                {{"mr11_hex", "0x08"}, {"sysfs", "0-0051"}, {"stuck", true}, {"adapter", "other"}},
                {{"mr11_hex", "0x00"}, {"sysfs", "0-0053"}, {"stuck", "true"}},
                {{"mr11_hex", ""}, {"sysfs", "0-0055"}},
                {{"sysfs", "0-0057"}}}},
              {"attempts", {{{"ok", false}, {"errno_name", "EIO"}}}}},
         {"`t` `boot`: MR11=0x08 on 0-0051 (i2c)", "`t` `boot`: MR11=0x00 on 0-0053 (i2c)"}},
        {"attempts only when no hub is listed",
         Json{{"hubs", Json::array()},
              {"attempts",
               {{{"ok", false}, {"errno_name", "EACCES"}, {"sysfs", "0-0051"}},
                {{"ok", false}, {"errno_name", "ENXIO"}, {"error", "x"}},
                {{"ok", true}, {"errno_name", "EIO"}},
                {{"ok", false}},
                {{"ok", false}, {"errno_name", ""}, {"error", "Remote I/O error"}, {"sysfs", "0-0053"}},
                {{"ok", false}, {"error", "failed"}},
                {{"ok", false}, {"error", ""}},
                7}}},
         {"`t` `boot`: probe 0-0051 failed (EACCES)", "`t` `boot`: probe 0-0053 failed (Remote I/O error)",
          "`t` `boot`: probe i2c failed ()"}},
    };
    // Attempts are listed only in the last case, where hubs is empty. There, ok=true and
    // non-object attempts give no line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hub_evidence({Ev("boot", "b").ts("t").hub(c.hub).share()}, {}), section(c.expected));
    }
}

TEST(HubEvidence, KernelLogAndPage0Dumps) {
    const auto event = [](Json hub) {
        return with(Ev("boot", "b").ts("t").hub(std::move(hub)), [](TimelineEvent& e) {
            // Five non-blank lines, one ending in \r, with blank and blank-only lines between
            // them; only the first three reach `log`.
            e.capture_for_edit().dmesg_spd5118 = "a\n\n  \nb\r\nc\nd\ne\n";
            // The first file's indented 0000: line is passed over, its next match has the \r
            // trimmed, and the later match is ignored. The second file gives nothing, and the
            // third matches with no space after the colon.
            e.capture_for_edit().spd_page0 = {
                {"spd-page0-0-0051.txt", "# header\n  0000: 51 18\n0000: 51 18 00\r\n0000: again\n"},
                {"spd-page0-0-0053.txt", "no dump here\n"},
                {"spd-page0-0-0055.txt", "0000:x"}};
        });
    };
    const std::vector<std::string> log{"`t` `boot` dmesg: `a`", "`t` `boot` dmesg: `b`", "`t` `boot` dmesg: `c`"};
    std::vector<std::string> with_dumps = log;
    with_dumps.push_back("`t` `boot` spd-page0-0-0051.txt: `0000: 51 18 00`");
    with_dumps.push_back("`t` `boot` spd-page0-0-0055.txt: `0000:x`");
    // An empty head does not count as shown.
    EXPECT_EQ(hub_evidence({event(Json::object())}, {}), section(with_dumps));
    // A stuck hub with an empty head still gets its MR11 line, but the page-0 dumps stay.
    std::vector<std::string> empty_head{"`t` `boot`: MR11=0x08 on  (i2c)"};
    empty_head.insert(empty_head.end(), with_dumps.begin(), with_dumps.end());
    EXPECT_EQ(hub_evidence({event(Json{{"stuck", {{{"mr11_hex", "0x08"}, {"spd_page0_head", ""}}}}})}, {}),
              section(empty_head));
    // A non-empty head, `abc` grouped as `ab c`, replaces the dump lines, and the dmesg lines
    // follow the hub findings.
    std::vector<std::string> with_head{"`t` `boot`: MR11=0x08 on  (i2c)",
                                       "`t` `boot`: SPD page-0 window (not full EEPROM) first 16 bytes: `ab c`"};
    with_head.insert(with_head.end(), log.begin(), log.end());
    EXPECT_EQ(hub_evidence({event(Json{{"stuck", {{{"mr11_hex", "0x08"}, {"spd_page0_head", "abc"}}}}})}, {}),
              section(with_head));
}

TEST(HubEvidence, RepeatedFindingsAndGhostSerials) {
    // Two unlabelled captures holding the same finding list it once.
    const EventList events{
        with(Ev("suspend-pre", "b1").alert(), [](TimelineEvent& e) { e.capture_for_edit().dmesg_spd5118 = "x"; }),
        with(Ev("boot", "b2").alert(), [](TimelineEvent& e) { e.capture_for_edit().dmesg_spd5118 = "x"; })};
    DimmRecord ghost = testing::ghost_dimm("DIMM_A2");
    DimmRecord not_page0 = testing::ghost_dimm("DIMM_B2");
    not_page0["serial"] = "12345678";
    Transition one;
    one.anomalous_dimms = {ghost, not_page0};
    Transition two;
    two.anomalous_dimms = {ghost};
    // The identical dmesg of two untimestamped alert captures collapses into one line. ghost sits
    // in both transitions but is listed once, and not_page0, whose serial was changed, gives no
    // line.
    EXPECT_EQ(hub_evidence(events, {one, two}),
              section({"capture dmesg: `x`", "ghost page-0 serial `00206200` on DIMM_A2 (empty part)"}));
}

TEST(HubEvidence, PushIfNewAndHeadGroups) {
    std::set<std::string> seen;
    std::vector<std::string> lines;
    // Empty strings and exact repeats are dropped; the comparison is case-sensitive, so "A" is
    // kept after "a".
    push_if_new(seen, lines, "a");
    push_if_new(seen, lines, "");
    push_if_new(seen, lines, "b");
    push_if_new(seen, lines, "a");
    push_if_new(seen, lines, "A");
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "A"}));

    // Characters are paired with spaces and an odd last one stands alone, as in "abcde" giving "ab
    // cd e". Output stops after 16 pairs, and pairing counts UTF-8 characters, not bytes.
    EXPECT_EQ(page0_head_groups(""), "");
    EXPECT_EQ(page0_head_groups("abcde"), "ab cd e");
    EXPECT_EQ(page0_head_groups(std::string(40, 'f')), "ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff");
    EXPECT_EQ(page0_head_groups("é1ü2"), "é1 ü2");
}

}  // namespace
}  // namespace memwarden
