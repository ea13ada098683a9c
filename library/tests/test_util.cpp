#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>

#include "support/fixtures.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(Utf8, ValidatorFollowsRfc3629) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {std::string("a\0b", 3), true},
        {"\xC3\xA9", true},
        {"\xE2\x89\xA5", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xC3", false},              // truncated
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyDecoderReplacesEachMaximalInvalidSubsequence) {
    EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98z"), "a\xEF\xBF\xBDz");      // one truncated sequence
    EXPECT_EQ(utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // two bad bytes
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("ok"), "ok");
}

TEST(Utf8, CutBeforeNeverSplitsACharacter) {
    struct Case {
        std::string text;
        std::size_t offset;
        std::size_t cut;
    } cases[] = {
        {"", 0, 0},
        {"abc", 0, 0},
        {"abc", 2, 2},
        {"abc", 3, 3},                  // the end
        {"abc", 9, 3},                  // past the end: the end
        {"a\xC3\xA9z", 1, 1},           // before "é"
        {"a\xC3\xA9z", 2, 1},           // inside it
        {"a\xC3\xA9z", 3, 3},           // after it
        {"ab\xE2\x80\x94", 4, 2},       // inside "—" at the text's end
        {"ab\xF0\x9F\x98\x80z", 5, 2},  // three bytes into "😀"
        {"\xC3\xA9z", 1, 0},            // the first character does not end by the offset
        {"\xF0\x9F\x98\x80z", 3, 0},
        {"\x80\x80", 1, 1},  // continuation bytes only: anywhere
        {"\x80\x80\x80\x80\x80\x80", 4, 4},
        {"a\x80\x80\x80\x80z", 4, 4},  // four continuation bytes are not UTF-8
        {"\xFF\xFE\xC3", 1, 1},        // bytes no UTF-8 text holds: anywhere
        {"\xC3\x28", 1, 1},            // a lead byte without its continuation
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_cut_before(c.text, c.offset), c.cut) << c.text << " at " << c.offset;
}

TEST(Utf8, FirstCharacterTakesItsContinuationBytesAndNoMore) {
    struct Case {
        std::string text;
        std::size_t length;
    } cases[] = {
        {"", 0},
        {"ab", 1},
        {std::string("\0x", 2), 1},
        {"\xC3\xA9z", 2},              // "é"
        {"\xE2\x80\x94", 3},           // "—", the whole text
        {"\xF0\x9F\x98\x80z", 4},      // "😀"
        {"\xF0\x9F\x98", 3},           // cut short: what there is
        {"\xC3z", 1},                  // a lead byte without its continuation
        {"\x80\x80", 2},               // continuation bytes only: taken as one
        {"a\x80\x80\x80\x80\x80", 4},  // never more than three continuation bytes
        {"\xFF\x80", 2},               // the first byte is not judged
    };
    for (const auto& c : cases) EXPECT_EQ(first_character(c.text), c.length) << c.text;
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(continuation_byte(static_cast<char>(byte)), byte >= 0x80 && byte <= 0xBF) << byte;
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
    EXPECT_EQ(trim(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");
    EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
    EXPECT_EQ(trim("   "), "");
}

TEST(Text, SplitLinesDropsOneCrAndNoFinalEmptyLine) {
    EXPECT_EQ(split_lines("a\r\nb\n\nc\n"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(split_lines("a\r\r\n"), (std::vector<std::string>{"a\r"}));
    EXPECT_TRUE(split_lines("").empty());
}

TEST(Text, PathHelpers) {
    EXPECT_EQ(path_join("", "b"), "b");
    EXPECT_EQ(path_join("/a/", "b"), "/a/b");
    EXPECT_EQ(path_join("/a", "b"), "/a/b");
    EXPECT_EQ(path_file_name("/x/y/"), "y");
    EXPECT_EQ(path_file_name("/"), "");
    EXPECT_EQ(path_file_name("a/.."), "");
    EXPECT_EQ(path_file_name("name"), "name");
    EXPECT_EQ(path_file_name("/other/events/E7/."), "E7");
    EXPECT_EQ(path_file_name("E7/./."), "E7");
    EXPECT_EQ(path_file_name("/."), "");
    EXPECT_EQ(path_file_name("./."), "");
    EXPECT_EQ(path_file_name("a/../."), "");
    EXPECT_EQ(path_parent("/"), "/");
    EXPECT_EQ(path_parent("/a"), "/");
    EXPECT_EQ(path_parent("a/b/"), "a");
}

TEST(Text, EnvVarIsSetWhenPresentAndValidUtf8) {
    {
        ScopedEnv e("MEMWARDEN_TEST_VAR", "");
        EXPECT_EQ(env_var("MEMWARDEN_TEST_VAR"), std::optional<std::string>(""));
    }
    {
        ScopedEnv e("MEMWARDEN_TEST_VAR", "\xFF");
        EXPECT_FALSE(env_var("MEMWARDEN_TEST_VAR"));
    }
    ScopedEnv e("MEMWARDEN_TEST_VAR", std::nullopt);
    EXPECT_FALSE(env_var("MEMWARDEN_TEST_VAR"));
}

TEST(Files, OnlyRegularFilesUnderTheCapAreRead) {
    TempDir dir;
    write_file(dir / "small", "abc");
    write_file(dir / "bad", "\xFF");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_file_bytes(dir / "small"), std::optional<std::string>("abc"));
    EXPECT_FALSE(read_file_bytes(dir / "small", 2));
    EXPECT_FALSE(read_file_bytes(dir / "fifo"));  // must not block
    EXPECT_FALSE(read_file_bytes(dir.path()));
    EXPECT_FALSE(read_text_file(dir / "bad"));
    EXPECT_EQ(read_text_or_empty(dir / "missing"), "");
}

TEST(Process, CapturesBothStreamsAndTheEnding) {
    auto r = run_program({"sh", "-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().out, "out\n");
    EXPECT_EQ(r.value().err, "err\n");
    EXPECT_EQ(r.value().exit_code, 3);
    EXPECT_FALSE(r.value().signaled);

    auto killed = run_program({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(killed.ok());
    EXPECT_TRUE(killed.value().signaled);
    EXPECT_FALSE(killed.value().success());

    // Much more output than a pipe holds, on both streams at once.
    auto big = run_program({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big.value().out.size(), 300000u);
    EXPECT_EQ(big.value().err.size(), 300000u);
}

// A thread that blocks signals (as some libraries' threads do) must not hand
// that mask to the programs it starts: they would never end on SIGTERM.
TEST(Process, ChildrenStartWithNoSignalBlocked) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    sigset_t old;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
    const auto run = run_program({"grep", "^SigBlk:", "/proc/self/status"});
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run.value().out, "SigBlk:\t0000000000000000\n");
}

TEST(Process, MissingProgramAndPathFallback) {
    auto missing = run_program({"memwarden-no-such-program"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");

    // What the system's PATH search says: a found program without the right
    // to run it (or a folder of that name) is refused, unless a later one runs.
    TempDir bins;
    write_file(bins / "a/tool", "#!/bin/sh\necho no\n");
    testing::make_dirs(bins / "b/folder");
    write_file(bins / "c/tool", "#!/bin/sh\necho ran\n");
    ::chmod((bins / "c/tool").c_str(), 0755);
    {
        const struct {
            std::string path;
            std::string program;
            std::string result;
        } cases[] = {
            {bins / "a", "tool", "Permission denied"},
            {bins / "b", "folder", "Permission denied"},
            {bins / "a:" + bins / "missing", "tool", "Permission denied"},
            {bins / "a:" + bins / "c", "tool", "ran\n"},
            {bins / "b", bins / "a/tool", "Permission denied"},
            {bins / "b", bins / "a/none", "No such file or directory"},
            {bins / "b", bins / "a/tool/x", "Not a directory"},
        };
        for (const auto& c : cases) {
            ScopedEnv path("PATH", c.path);
            const auto run = run_program({c.program});
            EXPECT_EQ(run.ok() ? run.value().out : run.error(), c.result) << c.path << " " << c.program;
        }
    }

    TempDir dir;
    write_file(dir / "here", "#!/bin/sh\necho no\n");
    ::chmod((dir / "here").c_str(), 0755);
    ScopedEnv path("PATH", std::nullopt);
    ScopedEnv cwd_guard("MEMWARDEN_UNUSED", std::nullopt);
    const std::string old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(find_program("here"), "");  // "." is never searched
    EXPECT_EQ(find_program("sh"), "/usr/bin/sh");
    std::filesystem::current_path(old);
}

TEST(Process, AnEnvironmentCopyIsSearchedAndPassedAsItWas) {
    TempDir bins;
    write_file(bins / "old/tool", "#!/bin/sh\necho \"old $TOKEN\"\n");
    write_file(bins / "new/tool", "#!/bin/sh\necho \"new $TOKEN\"\n");
    ::chmod((bins / "old/tool").c_str(), 0755);
    ::chmod((bins / "new/tool").c_str(), 0755);

    ScopedEnv path("PATH", bins / "old");
    ScopedEnv token("TOKEN", "before");
    const ProgramEnvironment before = ProgramEnvironment::current();
    {
        // Changed after the copy, as another thread's setenv would.
        ScopedEnv later_path("PATH", bins / "new");
        ScopedEnv later_token("TOKEN", std::nullopt);
        RunOptions options;
        options.environment = &before;
        const auto copied = run_program({"tool"}, options);
        ASSERT_TRUE(copied.ok()) << copied.error();
        EXPECT_EQ(copied.value().out, "old before\n");
        const auto own = run_program({"tool"});
        ASSERT_TRUE(own.ok()) << own.error();
        EXPECT_EQ(own.value().out, "new \n");

        // No PATH in the copy: the fallback folders, never ".".
        const ProgramEnvironment bare{{"TOKEN=bare"}};
        options.environment = &bare;
        const auto fallback = run_program({"sh", "-c", "echo \"$TOKEN\""}, options);
        ASSERT_TRUE(fallback.ok()) << fallback.error();
        EXPECT_EQ(fallback.value().out, "bare\n");
        EXPECT_EQ(run_program({"tool"}, options).error(), "No such file or directory");
    }
}

}  // namespace
}  // namespace memwarden
