/*
 * Tests the command-line parser. parse_command_line picks a mode from the first argument only:
 * --notify with title and body, --activated, or otherwise window arguments. It also turns usage
 * errors into a CommandLineExit with a message and status 2. parse_window_args reads an action
 * word and an optional --from package path. program_arguments and error_line are checked for
 * dropping argv[0] and for prefixing messages with the program name.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace memwarden {
namespace {

// One window case: the arguments, then the expected action, whether an action word was seen, and
// the package path if any.
struct WindowCase {
    std::vector<std::string> args;
    std::string action;
    bool action_given;
    std::optional<std::string> package;
};

// Traced from the cases: no arguments gives "status" with action_given false. A word with no
// dashes or two dashes, optionally with "app.", names an action, and the last action word wins, as
// in "analyze" then "report". Single-dash words such as -report or -v neither set the action nor
// count as given. An unrecognised word like "Report" counts as given but maps to "status". When
// --from is present and no action word was given, the action becomes "report". A later --from
// replaces an earlier one, and "--from=" gives an empty path.
TEST(ParseWindowArgs, ActionWordsAndPackagePaths) {
    const std::vector<WindowCase> cases = {
        {{}, "status", false, std::nullopt},
        {{"report"}, "report", true, std::nullopt},
        {{"--report"}, "report", true, std::nullopt},
        {{"-report"}, "status", false, std::nullopt},
        {{"-"}, "status", false, std::nullopt},
        {{"app.probe"}, "probe", true, std::nullopt},
        {{"--app.analyze"}, "analyze", true, std::nullopt},
        {{"Report"}, "status", true, std::nullopt},
        {{"analyze", "report"}, "report", true, std::nullopt},
        {{"report", "-v"}, "report", true, std::nullopt},
        // A package alone opens on the Report view.
        {{"--from", "/p.tar.gz"}, "report", false, "/p.tar.gz"},
        {{"--from", "/p", "status"}, "status", true, "/p"},
        {{"status", "--from", "/p"}, "status", true, "/p"},
        {{"analyze", "--from", "/p"}, "analyze", true, "/p"},
        // Unknown switches and the empty word are action words, so they keep
        // the package off the Report view.
        {{"--from", "/p", "--help"}, "status", true, "/p"},
        {{"--from", "/p", "--"}, "status", true, "/p"},
        {{"--from", "/p", ""}, "status", true, "/p"},
        {{"--from", "/p", "-v"}, "report", false, "/p"},
        {{"--from=/p"}, "report", false, "/p"},
        {{"--from="}, "report", false, ""},
        {{"--from=", "probe"}, "probe", true, ""},
        {{"--from", "/a", "--from", "/b"}, "report", false, "/b"},
        {{"--from=/a", "--from", "/b"}, "report", false, "/b"},
        // The word after --from is the path whatever it looks like.
        {{"--from", "--from"}, "report", false, "--from"},
        {{"--from", "-x"}, "report", false, "-x"},
        {{"--from", ""}, "report", false, ""},
        {{"--from", "report"}, "report", false, "report"},
        // Only the first argument picks a mode; later ones are window words.
        {{"analyze", "--notify", "title", "body"}, "status", true, std::nullopt},
        {{"analyze", "--notify", "t", "app.report"}, "report", true, std::nullopt},
        {{"--fromage"}, "status", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto parsed = parse_window_args(c.args);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed.value().action, c.action);
        EXPECT_EQ(parsed.value().action_given, c.action_given);
        EXPECT_EQ(parsed.value().package_path, c.package);
    }
}

// A --from as the last argument, with no path after it, is an error even when an earlier --from
// already gave a path.
TEST(ParseWindowArgs, FromWithoutPathFails) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--from"}, {"--from", "/p", "--from"}, {"--from=/p", "report", "--from"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto parsed = parse_window_args(args);
        ASSERT_FALSE(parsed.ok());
        // The window parser's message carries no program prefix or newline. parse_command_line
        // adds both, as the usage-error test shows.
        EXPECT_EQ(parsed.error(), "--from needs a path");
    }
}

// --notify takes the next two arguments verbatim as title and body, keeping markup and newlines
// and ignoring any extra arguments. Empty strings are accepted. --activated ignores what follows,
// even a bare --from that would be an error in window mode.
TEST(ParseCommandLine, FirstArgumentPicksTheMode) {
    {
        const auto line = parse_command_line({"--notify", "Title <b>", "Body\nline", "extra"});
        const auto* notify = std::get_if<NotifyCommand>(&line);
        ASSERT_NE(notify, nullptr);
        EXPECT_EQ(notify->title, "Title <b>");
        EXPECT_EQ(notify->body, "Body\nline");
    }
    {
        const auto line = parse_command_line({"--notify", "", ""});
        const auto* notify = std::get_if<NotifyCommand>(&line);
        ASSERT_NE(notify, nullptr);
        EXPECT_EQ(notify->title, "");
        EXPECT_EQ(notify->body, "");
    }
    EXPECT_TRUE(std::holds_alternative<ActivatedCommand>(parse_command_line({"--activated"})));
    EXPECT_TRUE(std::holds_alternative<ActivatedCommand>(parse_command_line({"--activated", "--from"})));

    // Exact comparison: no case folding, no prefixes, no "=" forms.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--Notify", "t", "b"}, {"--notify=t", "b", "c"}, {"--activate"}, {"report", "--activated"}, {}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto line = parse_command_line(args);
        // The empty list and --activated in second place also fall through to window arguments.
        const auto* window = std::get_if<WindowArgs>(&line);
        ASSERT_NE(window, nullptr);
    }
}

// --notify with fewer than two following arguments gives the usage line. A --from error found by
// the window parser is reported with the program-name prefix. Both exit with status 2.
TEST(ParseCommandLine, UsageErrorsCarryTheirLineAndStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--notify"}, "usage: memwarden-notify --notify TITLE BODY\n"},
        {{"--notify", "only title"}, "usage: memwarden-notify --notify TITLE BODY\n"},
        {{"--from"}, "memwarden-notify: --from needs a path\n"},
        {{"report", "--from", "/p", "--from"}, "memwarden-notify: --from needs a path\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto line = parse_command_line(c.args);
        const auto* exit = std::get_if<CommandLineExit>(&line);
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->message, c.message);
        EXPECT_EQ(exit->status, 2);
    }
}

// With argc 3, argv[0] is dropped and the other two are kept. The 0xff byte, which is not valid
// UTF-8, passes through unchanged. error_line prefixes the program name and appends a newline.
TEST(ProgramArguments, DropsTheProgramNameAndKeepsBytes) {
    char program[] = "memwarden-notify";
    char first[] = "--from";
    char second[] = "/tmp/\xff.tar.gz";
    char* argv[] = {program, first, second, nullptr};
    EXPECT_EQ(program_arguments(3, argv), (std::vector<std::string>{"--from", "/tmp/\xff.tar.gz"}));
    EXPECT_EQ(error_line("package not found: /x"), "memwarden-notify: package not found: /x\n");
}

}  // namespace
}  // namespace memwarden
