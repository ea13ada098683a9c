// The built program run from its command line under Xvfb: for every kind of
// command line, which window opens (its title), what it shows (the live state
// folder, a package folder or an extracted archive: seen through the files it
// opens), the exit status and the one line on standard error. Nothing is ever
// written to standard output, and nothing the system must never run is run.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/dbus_harness.hpp"
#include "support/e2e_session.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;
namespace fs = std::filesystem;

// What a window shows.
enum class Shows { Live, Folder, Archive, SecondArchive };

struct Row {
    std::vector<std::string> args;  // "{folder}", "{archive}", ... are replaced
    const char* view = nullptr;     // the title's view label; null: no window
    Shows shows = Shows::Live;
    int status = 0;
    std::string err = {};  // standard error, exactly (placeholders replaced)
};

class CommandLineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        MEMWARDEN_REQUIRE_TEST_BUS();
        // A package as a folder, two as archives (each packs its own top
        // folder name, so the extraction shows which one was opened), a
        // folder without a timeline and a path that does not exist.
        fs::copy(demo_state_dir(), folder_, fs::copy_options::recursive);
        for (const auto& [name, archive] : {std::pair{"pkg-one", archive_}, std::pair{"pkg-two", second_archive_}}) {
            const std::string top = session_.path("archives") + "/" + name;
            fs::create_directories(session_.path("archives"));
            fs::copy(demo_state_dir(), top, fs::copy_options::recursive);
            ASSERT_TRUE(
                run_command({"tar", "-czf", archive, "-C", session_.path("archives"), name}, session_.output_dir())
                    .ok());
        }
        make_dirs(empty_);
        // Not gzip-compressed, and an archive without a timeline.
        ASSERT_TRUE(
            run_command({"tar", "-cf", plain_, "-C", session_.path("archives"), "pkg-one"}, session_.output_dir())
                .ok());
        write_file(session_.path("hollow/notes.txt"), "no captures here\n");
        ASSERT_TRUE(
            run_command({"tar", "-czf", hollow_, "-C", session_.path("hollow"), "."}, session_.output_dir()).ok());
    }

    std::string expand(std::string text) const {
        const std::pair<const char*, std::string> names[] = {
            {"{folder}", folder_}, {"{archive}", archive_}, {"{second}", second_archive_}, {"{empty}", empty_},
            {"{plain}", plain_},   {"{hollow}", hollow_},   {"{missing}", missing_}};
        for (const auto& [name, value] : names)
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
                text.replace(at, std::string(name).size(), value);
        return text;
    }

    // The extraction folders the program made in the work folder.
    std::vector<std::string> extractions() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(session_.work_dir()))
            if (entry.path().filename().string().rfind("memwarden-from-", 0) == 0) out.push_back(entry.path());
        return out;
    }

    void check(const Row& row) {
        std::vector<std::string> args;
        for (const auto& arg : row.args) args.push_back(expand(arg));
        OpenWatch opens({session_.state_dir(), folder_});
        auto program = launch_program(session_, args);
        ASSERT_GT(program->pid(), 0);

        if (!row.view) {
            const auto exit = program->wait_exit(15s);
            ASSERT_TRUE(exit.has_value()) << "still running";
            EXPECT_EQ(*exit, (ExitStatus{false, row.status}));
            EXPECT_EQ(program->err(), expand(row.err));
            EXPECT_TRUE(opens.opened_in(session_.state_dir()).empty());
        } else {
            std::vector<std::string> extracted_while_open;
            const WindowOutcome outcome = look_and_close(
                program->pid(), [&] { return program->wait_exit(0ms).has_value(); },
                [&](const FoundWindow& window) {
                    EXPECT_EQ(window.title, report_window_title(row.view));
                    for (const auto& dir : extractions())
                        for (const auto& entry : fs::directory_iterator(dir))
                            extracted_while_open.push_back(entry.path().filename());
                });
            ASSERT_TRUE(outcome.window.has_value()) << "no window";
            ASSERT_TRUE(outcome.gone) << "the program did not end when its window closed";
            EXPECT_EQ(*program->wait_exit(0ms), (ExitStatus{false, 0}));
            EXPECT_EQ(program->err(), "");

            const bool live = row.shows == Shows::Live;
            const bool folder = row.shows == Shows::Folder;
            EXPECT_EQ(opens.opened_in(session_.state_dir()).count("timeline.jsonl"), live ? 1u : 0u);
            EXPECT_EQ(opens.opened_in(folder_).count("timeline.jsonl"), folder ? 1u : 0u);
            std::vector<std::string> expected;
            if (row.shows == Shows::Archive) expected = {"pkg-one"};
            if (row.shows == Shows::SecondArchive) expected = {"pkg-two"};
            EXPECT_EQ(extracted_while_open, expected);
        }
        EXPECT_EQ(program->out(), "");
        // An extracted archive is removed when the window closes, and a failed
        // opening leaves nothing behind either.
        EXPECT_TRUE(extractions().empty());
    }

    E2eSession session_;
    const std::string folder_ = session_.path("package-folder");
    const std::string archive_ = session_.path("one.tar.gz");
    const std::string second_archive_ = session_.path("two.tar.gz");
    const std::string empty_ = session_.path("no-timeline");
    const std::string missing_ = session_.path("missing.tar.gz");
    const std::string plain_ = session_.path("plain.tar");
    const std::string hollow_ = session_.path("hollow.tar.gz");
};

TEST_F(CommandLineEndToEnd, WindowModeOpensTheViewItNames) {
    const Row rows[] = {
        {{}, "Status"},
        {{"report"}, "Report"},
        {{"--report"}, "Report"},
        {{"-report"}, "Status"},
        {{"-", "-analyze"}, "Status"},
        {{"--analyze"}, "Analyze"},
        {{"probe"}, "Probe"},
        {{"--app.analyze"}, "Analyze"},
        {{"--Report"}, "Status"},
        // No help or version option: any other word behind two dashes is an
        // action word, and an unknown one gives Status.
        {{"--help"}, "Status"},
        {{"--version"}, "Status"},
        {{"report", "--help"}, "Status"},
        {{"--report", "status", "analyze"}, "Analyze"},
        // Only the first argument picks a mode: here every later one is an
        // action word and the last decides.
        {{"report", "--notify", "Title", "analyze"}, "Analyze"},
        {{"report", "--notify", "Title", "Body"}, "Status"},
        {{"report", "--activated"}, "Status"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("args: " + join(row.args, " | "));
        check(row);
    }
    EXPECT_EQ(session_.forbidden_runs(), "");
    // The live Probe view asked its helper through pkexec, and only that.
    const std::string installed = "/usr/libexec/memwarden/pkexec-probe";
    EXPECT_EQ(session_.pkexec_runs(),
              (fs::exists(installed) ? installed : session_.path("libexec") + "/pkexec-probe") + "\n");
}

TEST_F(CommandLineEndToEnd, FromOpensAPackage) {
    const Row rows[] = {
        {{"--from", "{folder}"}, "Report", Shows::Folder},
        {{"--from={folder}"}, "Report", Shows::Folder},
        {{"--from", "{folder}", "status"}, "Status", Shows::Folder},
        {{"status", "--from", "{folder}"}, "Status", Shows::Folder},
        {{"--from", "{folder}", "--verbose"}, "Status", Shows::Folder},
        {{"--from", "{folder}", ""}, "Status", Shows::Folder},
        {{"--from", "{folder}", "-x"}, "Report", Shows::Folder},
        {{"--from", "{folder}", "--analyze"}, "Analyze", Shows::Folder},
        {{"--from", "{archive}"}, "Report", Shows::Archive},
        {{"--from", "{archive}", "probe"}, "Probe", Shows::Archive},
        {{"--from", "{folder}", "--from", "{second}"}, "Report", Shows::SecondArchive},
        {{"--from", "{second}", "--from={archive}"}, "Report", Shows::Archive},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("args: " + join(row.args, " | "));
        check(row);
    }
    // A package's Probe view reads the captured probe; no helper runs.
    EXPECT_EQ(session_.pkexec_runs(), "");
    EXPECT_EQ(session_.forbidden_runs(), "");
}

TEST_F(CommandLineEndToEnd, UsageErrorsAndUnopenablePackagesEndWithoutAWindow) {
    const std::string needs_path = "memwarden-notify: --from needs a path\n";
    const std::string usage = "usage: memwarden-notify --notify TITLE BODY\n";
    const Row rows[] = {
        {{"--from"}, nullptr, Shows::Live, 2, needs_path},
        {{"--from", "{folder}", "--from"}, nullptr, Shows::Live, 2, needs_path},
        {{"report", "--from"}, nullptr, Shows::Live, 2, needs_path},
        {{"--notify"}, nullptr, Shows::Live, 2, usage},
        {{"--notify", "Title only"}, nullptr, Shows::Live, 2, usage},
        {{"--from", "{missing}"}, nullptr, Shows::Live, 1, "memwarden-notify: package not found: {missing}\n"},
        {{"--from", "--from"}, nullptr, Shows::Live, 1, "memwarden-notify: package not found: --from\n"},
        {{"--from="}, nullptr, Shows::Live, 1, "memwarden-notify: package not found: \n"},
        {{"--from", "{empty}"}, nullptr, Shows::Live, 1, "memwarden-notify: no timeline.jsonl in {empty}\n"},
        {{"--from", "{plain}"}, nullptr, Shows::Live, 1, "memwarden-notify: tar: not a gzip-compressed archive\n"},
        {{"--from", "{hollow}"},
         nullptr,
         Shows::Live,
         1,
         "memwarden-notify: archive has no timeline.jsonl: {hollow}\n"},
        {{"--from", "{archive}", "--from", "{missing}"},
         nullptr,
         Shows::Live,
         1,
         "memwarden-notify: package not found: {missing}\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("args: " + join(row.args, " | "));
        check(row);
    }
    EXPECT_TRUE(visible_report_windows().empty());
}

}  // namespace
}  // namespace memwarden
