/*
 * Tests how the program rebuilds a desktop session's environment. parse_env_lines reads KEY=value
 * text, user_manager_env gets such text from a fake systemctl found on PATH, and
 * find_wayland_socket scans a runtime folder. import_session_env then fills process variables from
 * the manager map, and after that from the socket scan and from a path that turns on the X11
 * display :0 fallback when it exists. The ImportSessionEnv fixture saves every name in
 * SESSION_VARS plus XDG_RUNTIME_DIR and clears DISPLAY and WAYLAND_DISPLAY, so each test starts
 * from a known environment and restores it afterwards.
 */
#include "system/session_env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/fixtures.hpp"

namespace memwarden {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using Pairs = std::map<std::string, std::string>;

// Returns nullopt for an unset variable, so tests can tell it apart from a variable set to empty.
std::optional<std::string> getenv_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A key is letters, digits and underscores with no space before the =; lines are trimmed first,
// and the value ends at the first whitespace (tab and non-breaking space included) unless a
// matching pair of quotes wraps it; a later duplicate wins.
TEST(ParseEnvLines, KeepsOnlyValidAssignments) {
    const std::string text =
        "DISPLAY=:0\n"
        "XAUTHORITY=\"/run/user/1000/xauth file\"\n"
        "LANG='en_US.UTF-8'\n"
        "SHELL=/bin/bash --login extra\n"
        "  PATH=/usr/bin:/bin  \r\n"
        "EMPTY=\n"
        "EMPTY_QUOTED=\"\"\n"
        "LONE_QUOTE=\"\n"
        "HALF=\"open only\n"
        "MIXED=\"a'\n"
        "TAB=first\tsecond\n"
        "NBSP=first\u00a0second\n"
        "EQ=a=b c\n"
        "DUP=one\n"
        "DUP=two\n"
        "my-var=skipped\n"
        "my.var=skipped\n"
        "SPACE =skipped\n"
        "=skipped\n"
        "# COMMENT=skipped\n"
        "no equals sign\n"
        "\n"
        "_under_9=ok\n";
    // LONE_QUOTE keeps its single quote mark, because one character cannot be both the opening and
    // the closing quote; HALF keeps its unmatched quote and is still cut at the space.
    const Pairs expected{
        {"DISPLAY", ":0"},
        {"DUP", "two"},
        {"EMPTY", ""},
        {"EMPTY_QUOTED", ""},
        {"EQ", "a=b"},
        {"HALF", "\"open"},
        {"LANG", "en_US.UTF-8"},
        {"LONE_QUOTE", "\""},
        {"MIXED", "\"a'"},
        {"NBSP", "first"},
        {"PATH", "/usr/bin:/bin"},
        {"SHELL", "/bin/bash"},
        {"TAB", "first"},
        {"XAUTHORITY", "/run/user/1000/xauth file"},
        {"_under_9", "ok"},
    };
    EXPECT_EQ(parse_env_lines(text), expected);
}

// Only names of the form wayland-something without .lock count, matched case-sensitively, and the
// usable name that is smallest in byte order wins.
TEST(FindWaylandSocket, TakesTheFirstUsableSocketInByteOrder) {
    TempDir dir;
    write_file(dir / "wayland-1", "");
    write_file(dir / "wayland-0.lock", "");
    write_file(dir / "wayland-0", "");
    write_file(dir / "Wayland-00", "");
    // Wayland-00 sorts before wayland-0 in byte order, but its capital W keeps it out.
    EXPECT_EQ(find_wayland_socket(dir.path()), "wayland-0");

    TempDir locks;
    write_file(locks / "wayland-0.lock", "");
    write_file(locks / "wayland-1.lock", "");
    write_file(locks / "other", "");
    EXPECT_EQ(find_wayland_socket(locks.path()), std::nullopt);

    // A dangling link has no metadata once followed; the next name is used.
    TempDir dangling;
    // The dangling link is skipped and a directory named wayland-2 is accepted, so an entry does
    // not have to be a socket.
    ASSERT_EQ(::symlink((dangling / "gone").c_str(), (dangling / "wayland-0").c_str()), 0);
    testing::make_dirs(dangling / "wayland-2");
    EXPECT_EQ(find_wayland_socket(dangling.path()), "wayland-2");

    // A missing folder, or a path that is a plain file, gives nothing.
    EXPECT_EQ(find_wayland_socket(dir / "missing"), std::nullopt);
    EXPECT_EQ(find_wayland_socket(dir / "wayland-1"), std::nullopt);
}

// Every variable the import may touch, restored after each test.
class ImportSessionEnv : public ::testing::Test {
protected:
    // Each ScopedEnv restores its variable when saved_ is destroyed; XDG_RUNTIME_DIR starts unset
    // so that no test picks up the real runtime folder.
    ImportSessionEnv() {
        for (const char* name : SESSION_VARS) saved_.push_back(std::make_unique<ScopedEnv>(name, getenv_text(name)));
        saved_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", std::nullopt));
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }
    std::vector<std::unique_ptr<ScopedEnv>> saved_;
    TempDir dir_;
    // This path is never created, so tests that pass it keep the X11 fallback off; dir_ is
    // declared first, so it exists before this path is built from it.
    std::string no_x11_ = dir_ / "no-x11-socket";
};

// A variable that is set and non-empty is kept; unset or empty ones take the manager value; names
// outside SESSION_VARS are ignored.
TEST_F(ImportSessionEnv, FillsMissingAndEmptyVariablesOnly) {
    ::setenv("HOME", "/home/kept", 1);
    ::setenv("LANG", "", 1);
    ::unsetenv("XAUTHORITY");
    ::unsetenv("SHELL");
    ::unsetenv("QT_QPA_PLATFORM");
    // DISPLAY arrives quoted and is stored unquoted as :1.
    const Pairs manager = parse_env_lines(
        "DISPLAY=\":1\"\nHOME=/home/other\nLANG=de_DE.UTF-8\nXAUTHORITY=/run/xauth\nSHELL=\n"
        "NOT_A_SESSION_VAR=x\n");
    ::unsetenv("NOT_A_SESSION_VAR");

    import_session_env(manager, no_x11_);
    EXPECT_EQ(getenv_text("DISPLAY"), ":1");
    EXPECT_EQ(getenv_text("HOME"), "/home/kept");
    EXPECT_EQ(getenv_text("LANG"), "de_DE.UTF-8");
    EXPECT_EQ(getenv_text("XAUTHORITY"), "/run/xauth");
    EXPECT_EQ(getenv_text("SHELL"), std::nullopt);  // an empty manager value is not used
    EXPECT_EQ(getenv_text("QT_QPA_PLATFORM"), std::nullopt);
    EXPECT_EQ(getenv_text("NOT_A_SESSION_VAR"), std::nullopt);
    EXPECT_EQ(getenv_text("WAYLAND_DISPLAY"), std::nullopt);  // no runtime folder
}

// The manager gives nothing, so the byte-smallest socket name is used, and because the given X11
// path exists, DISPLAY becomes :0.
TEST_F(ImportSessionEnv, FallsBackToWaylandSocketAndX11DisplayZero) {
    write_file(dir_ / "run/wayland-1", "");
    write_file(dir_ / "run/wayland-0", "");
    write_file(dir_ / "run/wayland-0.lock", "");
    write_file(dir_ / "X0", "");
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);

    import_session_env({}, dir_ / "X0");
    EXPECT_EQ(getenv_text("WAYLAND_DISPLAY"), "wayland-0");
    EXPECT_EQ(getenv_text("DISPLAY"), ":0");
}

// Manager values are applied first, so neither the socket scan nor the X11 check replaces them.
TEST_F(ImportSessionEnv, ManagerValuesComeBeforeTheFallbacks) {
    write_file(dir_ / "run/wayland-0", "");
    write_file(dir_ / "X0", "");
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);

    import_session_env(Pairs{{"WAYLAND_DISPLAY", "wayland-9"}, {"DISPLAY", ":5"}}, dir_ / "X0");
    EXPECT_EQ(getenv_text("WAYLAND_DISPLAY"), "wayland-9");
    EXPECT_EQ(getenv_text("DISPLAY"), ":5");
}

// Unlike the manager step, which filled an empty LANG above, the fallbacks leave alone a variable
// that is set to empty.
TEST_F(ImportSessionEnv, EmptyValuesFromTheCallerBlockTheFallbacks) {
    write_file(dir_ / "run/wayland-0", "");
    write_file(dir_ / "X0", "");
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("DISPLAY", "", 1);
    ::setenv("WAYLAND_DISPLAY", "", 1);

    import_session_env({}, dir_ / "X0");
    EXPECT_EQ(getenv_text("DISPLAY"), "");
    EXPECT_EQ(getenv_text("WAYLAND_DISPLAY"), "");

    // With only lock files nothing is chosen.
    ::unsetenv("WAYLAND_DISPLAY");
    TempDir locks;
    write_file(locks / "wayland-0.lock", "");
    ::setenv("XDG_RUNTIME_DIR", locks.path().c_str(), 1);
    import_session_env({}, no_x11_);
    EXPECT_EQ(getenv_text("WAYLAND_DISPLAY"), std::nullopt);
}

// Values containing bytes that are not valid UTF-8 are treated as unset, so both the manager value
// and the fallbacks replace them.
TEST_F(ImportSessionEnv, ValuesThatAreNotUtf8CountAsMissing) {
    write_file(dir_ / "run/wayland-0", "");
    write_file(dir_ / "X0", "");
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("HOME", "/home/caf\xe9", 1);
    ::setenv("DISPLAY", "\xff", 1);
    ::setenv("WAYLAND_DISPLAY", ":\xc0", 1);

    import_session_env(Pairs{{"HOME", "/home/u"}}, dir_ / "X0");
    EXPECT_EQ(getenv_text("HOME"), "/home/u");
    EXPECT_EQ(getenv_text("WAYLAND_DISPLAY"), "wayland-0");
    EXPECT_EQ(getenv_text("DISPLAY"), ":0");
}

// PATH holds only the temporary folder, so the script is the systemctl that runs; its output is
// used only when it exits with status 0, and an invalid byte becomes U+FFFD.
TEST(UserManagerEnv, UsesOnlyASuccessfulNonEmptyAnswer) {
    TempDir bin;
    ScopedEnv path("PATH", bin.path());
    struct Case {
        const char* script;
        Pairs expected;
    };
    const Case cases[] = {
        {"[ \"$1 $2\" = \"--user show-environment\" ] || exit 9\n"
         "printf 'DISPLAY=:0\\nHOME=/home/u\\nXAUTHORITY=\"/run/a b\"\\nbad-key=1\\n'\n",
         {{"DISPLAY", ":0"}, {"HOME", "/home/u"}, {"XAUTHORITY", "/run/a b"}}},
        {"printf 'DISPLAY=:0\\n'\nexit 1\n", {}},
        {"printf 'DISPLAY=:0\\n'\nkill -9 $$\n", {}},
        {"exit 0\n", {}},
        {"printf 'LANG=caf\\351\\n'\n", {{"LANG", "caf\uFFFD"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        testing::write_script(bin / "systemctl", c.script);
        EXPECT_EQ(user_manager_env(), c.expected);
    }
    ::unlink((bin / "systemctl").c_str());
    // With no systemctl on PATH the result is an empty map.
    EXPECT_EQ(user_manager_env(), Pairs{});
}

}  // namespace
}  // namespace memwarden
