// The window's decisions without a display: titles, the Fix button's state,
// the live Probe text and the alert a Fix run ends with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/hub_probe.hpp"
#include "window/decisions.hpp"
#include "support/timeline_builder.hpp"

namespace memwarden {
namespace {

using testing::Ev;

// The cases show that the action text is trimmed of surrounding white space, one leading "app." is
// dropped, matching is case-sensitive, and any other word falls back to Status: " probe\n" gives
// Probe, but "Report", "" and "app.app.report" give Status.
TEST(WindowTitle, NamesTheNormalisedView) {
    const struct {
        const char* action;
        const char* label;
    } cases[] = {
        {"status", "Status"},     {"analyze", "Analyze"},       {"report", "Report"},  {"probe", "Probe"},
        {"app.report", "Report"}, {" probe\n", "Probe"},        {"default", "Status"}, {"Report", "Status"},
        {"", "Status"},           {"app.app.report", "Status"},
    };
    // Every title is one fixed prefix followed by the view's label. Streaming the action into the
    // failure message names the row that failed.
    for (const auto& c : cases)
        EXPECT_EQ(window_title(c.action), std::string("Zaviz IRAD \xC2\xB7 Memwarden ") + c.label) << c.action;
}

// kCleared and kNotCleared serve as the recover.json bodies attached to recover events through
// Ev::recover. Only "ok" and "reason" are set.
const Json kCleared = {{"ok", true}};
const Json kNotCleared = {{"ok", false}, {"reason", "no_stuck_hub"}};

// Builds an Analysis in which only spd_now is set, the one field these cases vary. Every other
// field keeps its default.
Analysis with_state(const char* spd_now) {
    Analysis analysis;
    analysis.spd_now = spd_now;
    return analysis;
}

// Rules the table pins down. A package always disables Fix with the package tooltip, even when
// corrupted. Otherwise only "corrupted" can enable it. The current boot is the id on the last boot
// event. The last recover event for that boot decides, or the last recover event of any boot when
// there is no boot event or its id is empty. ok true disables Fix as already cleared; ok false or
// no recover.json leaves it enabled.
TEST(FixButtonState, FollowsPackageVerdictAndTheCurrentBootsClear) {
    const struct {
        const char* name;
        bool package;
        const char* spd_now;
        std::vector<Ev> events;
        bool sensitive;
        const char* tooltip;
    } cases[] = {
        {"package, even while corrupted", true, "corrupted", {Ev("boot", "b")}, false, FIX_TOOLTIP_PACKAGE},
        {"healthy", false, "healthy", {Ev("boot", "b")}, false, FIX_TOOLTIP_NOT_CORRUPTED},
        {"unknown", false, "unknown", {}, false, FIX_TOOLTIP_NOT_CORRUPTED},
        {"corrupted, no clear yet", false, "corrupted", {Ev("boot", "b")}, true, FIX_TOOLTIP_AVAILABLE},
        {"cleared in this boot",
         false,
         "corrupted",
         {Ev("boot", "b"), Ev("recover", "b").recover(kCleared)},
         false,
         FIX_TOOLTIP_ALREADY_CLEARED},
        {"cleared only in an earlier boot",
         false,
         "corrupted",
         {Ev("boot", "a"), Ev("recover", "a").recover(kCleared), Ev("boot", "b")},
         true,
         FIX_TOOLTIP_AVAILABLE},
        {"no boot event: the last clear of any boot decides",
         false,
         "corrupted",
         {Ev("suspend-pre", "a"), Ev("recover", "a").recover(kCleared), Ev("suspend-post", "b")},
         false,
         FIX_TOOLTIP_ALREADY_CLEARED},
        {"last boot event without a boot id: any boot",
         false,
         "corrupted",
         {Ev("recover", "a").recover(kCleared), Ev("boot", "")},
         false,
         FIX_TOOLTIP_ALREADY_CLEARED},
        {"a later failed clear in this boot decides",
         false,
         "corrupted",
         {Ev("boot", "b"), Ev("recover", "b").recover(kCleared), Ev("recover", "b").recover(kNotCleared)},
         true,
         FIX_TOOLTIP_AVAILABLE},
        {"a clear of another boot after this boot's failed one",
         false,
         "corrupted",
         {Ev("boot", "b"), Ev("recover", "b").recover(kNotCleared), Ev("recover", "x").recover(kCleared)},
         true,
         FIX_TOOLTIP_AVAILABLE},
        {"the last boot event names the boot",
         false,
         "corrupted",
         {Ev("boot", "b"), Ev("recover", "b").recover(kCleared), Ev("boot", "c"), Ev("suspend-pre", "b")},
         true,
         FIX_TOOLTIP_AVAILABLE},
        {"recover capture without recover.json",
         false,
         "corrupted",
         {Ev("boot", "b"), Ev("recover", "b")},
         true,
         FIX_TOOLTIP_AVAILABLE},
    };
    for (const auto& c : cases) {
        // testing::timeline builds the timeline from the event list, so each row gets its own
        // fresh timeline.
        const FixButtonState state = fix_button_state(c.package, testing::timeline(c.events), with_state(c.spd_now));
        EXPECT_EQ(state.sensitive, c.sensitive) << c.name;
        EXPECT_EQ(state.tooltip, c.tooltip) << c.name;
    }
}

// Wraps a finished helper run as a successful Result. A signaled run gets signal 9 while its exit
// code stays as given, so ran(0, ..., true) exercises the killed path despite exit code 0.
Result<HelperOutput> ran(int exit_code, std::string out, std::string err, bool signaled = false) {
    HelperOutput output;
    output.exit_code = exit_code;
    output.signaled = signaled;
    output.signal = signaled ? 9 : 0;
    output.out = std::move(out);
    output.err = std::move(err);
    return output;
}

// A single hub marked stuck. It serves both as the answer a successful probe summarises and as the
// stdout a failed run must show verbatim.
const std::string kProbeJson = R"({"hubs":[{"bus":0,"addr_hex":"0x51","stuck":true,"mr11_hex":"0x08"}]})";
// Every failed probe text starts with this. It is followed by the trimmed stderr, or by the
// trimmed stdout when stderr is blank.
const std::string kProbeFailed = "Could not read SPD hubs (polkit/i2c).\n\n";

// From the cases: a start error shows its message plus an install hint. A clean exit whose stdout
// is exactly one JSON value, white space around it allowed, shows the summary and ignores stderr.
// Any other clean output is shown untrimmed, with invalid UTF-8 replaced. A non-zero status or a
// signal gives the failure text.
TEST(ProbeViewText, SummarisesOnlyASuccessfulJsonAnswer) {
    const std::string summary = hub_probe_summary(Json::parse(kProbeJson));
    // Guards against a json row passing only because the summary and the expected text are both
    // empty.
    ASSERT_FALSE(summary.empty());
    const struct {
        const char* name;
        Result<HelperOutput> run;
        std::string text;
    } cases[] = {
        {"cannot start", Error{"polkit helper missing (/x/pkexec-probe)"},
         "polkit helper missing (/x/pkexec-probe)\nInstall the package or run: sudo memwarden probe"},
        {"json", ran(0, kProbeJson, "noise"), summary},
        {"json and white space after it", ran(0, " " + kProbeJson + "\r\n\t ", ""), summary},
        {"not json: shown untrimmed", ran(0, "  no hubs here \n", ""), "  no hubs here \n"},
        {"json then more text", ran(0, kProbeJson + " x", ""), kProbeJson + " x"},
        {"invalid UTF-8 shown replaced", ran(0, "bad \xff byte", ""), "bad \xEF\xBF\xBD byte"},
        {"json but a failure status", ran(1, kProbeJson, " Not authorized \n"), kProbeFailed + "Not authorized"},
        {"failure, silent stderr: stdout", ran(1, kProbeJson + "\n", " \n"), kProbeFailed + kProbeJson},
        {"failure, nothing at all", ran(2, "", ""), kProbeFailed},
        {"killed by a signal", ran(0, kProbeJson, "", true), kProbeFailed + kProbeJson},
    };
    for (const auto& c : cases) EXPECT_EQ(probe_view_text(c.run), c.text) << c.name;
}

// The Info alert's message and detail when the helper answers ok true.
const char* const kClearedMessage = "MR11 cleared — reboot now";
const char* const kClearedDetail =
    "The clear was recorded. Warm reboot now so firmware re-reads SPD. Do not expect identity to change until "
    "after reboot.";
// The Warning detail used only for the reason "no_stuck_hub". Any other reason is shown raw with
// the answer.
const char* const kNoStuckDetail =
    "No hub with MR11=0x08 was found. Firmware can still publish Unknown/missing part until a reboot or AC power "
    "loss.";

// Any stdout that parses as JSON is taken at its word, whatever the exit status. Only a boolean ok
// true gives Info. Anything else gives a Warning whose detail is "reason=" plus the reason string,
// or "unknown" when it is missing or not text, followed by the answer pretty-printed with
// two-space indent and keys sorted at every level. Every JSON answer asks for a refresh.
// Unparseable output is an Error showing trimmed stderr, else trimmed stdout, else "pkexec-recover
// exited N", where a killed run reports 1 and no refresh follows.
TEST(FixOutcome, TakesAJsonAnswerAtItsWord) {
    const struct {
        const char* name;
        Result<HelperOutput> run;
        AlertKind kind;
        const char* message;
        std::string detail;
        bool refresh;
    } cases[] = {
        {"cannot start", Error{"pkexec /x/pkexec-recover: No such file or directory"}, AlertKind::Error,
         "Could not run fix", "pkexec /x/pkexec-recover: No such file or directory", false},
        {"ok, whatever the status", ran(1, R"({"ok": true})", ""), AlertKind::Info, kClearedMessage, kClearedDetail,
         true},
        {"ok, white space after", ran(0, "{\"ok\":true}\n  \n", ""), AlertKind::Info, kClearedMessage, kClearedDetail,
         true},
        {"invalid UTF-8 inside the answer is replaced, not fatal", ran(0, "{\"ok\":true,\"m\":\"\xff\"}", ""),
         AlertKind::Info, kClearedMessage, kClearedDetail, true},
        {"ok beats the reason", ran(0, R"({"ok":true,"reason":"no_stuck_hub"})", ""), AlertKind::Info, kClearedMessage,
         kClearedDetail, true},
        {"no stuck hub", ran(0, R"({"ok":false,"reason":"no_stuck_hub"})", ""), AlertKind::Warning,
         "Fix did not clear MR11", kNoStuckDetail, true},
        {"ok as text, no reason", ran(0, R"({"ok":"true"})", ""), AlertKind::Warning, "Fix did not clear MR11",
         "reason=unknown\n{\n  \"ok\": \"true\"\n}", true},
        {"an array", ran(0, "[1, 2]", ""), AlertKind::Warning, "Fix did not clear MR11",
         "reason=unknown\n[\n  1,\n  2\n]", true},
        {"a bare scalar", ran(0, "true", ""), AlertKind::Warning, "Fix did not clear MR11", "reason=unknown\ntrue",
         true},
        {"reason that is not text", ran(0, R"({"reason":5})", ""), AlertKind::Warning, "Fix did not clear MR11",
         "reason=unknown\n{\n  \"reason\": 5\n}", true},
        {"other reason, keys sorted at every level",
         ran(3, R"({"z":1,"reason":"busy","a":{"d":[],"c":null}})", "ignored"), AlertKind::Warning,
         "Fix did not clear MR11",
         "reason=busy\n{\n  \"a\": {\n    \"c\": null,\n    \"d\": []\n  },\n  \"reason\": \"busy\",\n  \"z\": 1\n}",
         true},
        {"not json: stderr trimmed", ran(0, "garbage", "\n Not authorized \n"), AlertKind::Error, "Could not run fix",
         "Not authorized", false},
        {"not json, blank stderr: stdout trimmed", ran(1, " {\"ok\":true} x \n", " \t"), AlertKind::Error,
         "Could not run fix", "{\"ok\":true} x", false},
        {"silent, exit code", ran(126, "", ""), AlertKind::Error, "Could not run fix", "pkexec-recover exited 126",
         false},
        {"silent, killed", ran(0, "", "", true), AlertKind::Error, "Could not run fix", "pkexec-recover exited 1",
         false},
    };
    for (const auto& c : cases) {
        // All four fields are checked per row, so a right message with a wrong kind or refresh
        // still fails.
        const FixOutcome outcome = fix_outcome(c.run);
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
        EXPECT_EQ(outcome.detail, c.detail) << c.name;
        EXPECT_EQ(outcome.refresh, c.refresh) << c.name;
    }
}

}  // namespace
}  // namespace memwarden
