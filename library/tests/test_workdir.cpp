/*
 * Checks how the data folder is chosen, how a folder is probed for writing, how private work
 * folders are made, tried in order and removed, and how a whole tree is deleted. The environment
 * tests set or unset XDG_DATA_HOME, HOME, SUDO_USER, TMPDIR and XDG_CACHE_HOME through ScopedEnv
 * or the WorkDirs fixture, so each case sees only the values it names. Several tests plant a file,
 * symlink or FIFO where the probe would go and then check that nothing outside the tested folder
 * changed.
 */
#include "system/workdir.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Home lookup used by the root cases: it knows only "alice" at /home/alice and returns nothing for
// any other name, so SUDO_USER values like "root", "nobody-known" or "" take the not-found path.
const HomeLookup kPasswd = [](const std::string& user) -> std::optional<std::string> {
    if (user == "alice") return std::string("/home/alice");
    return std::nullopt;
};

// The probe name these tests expect is_writable_dir to use: a fixed prefix plus this process id,
// so a test can put its own file, link or FIFO in the probe's place.
std::string probe_name() {
    return ".memwarden-write-" + std::to_string(::getpid());
}

TEST(UserDataDir, FollowsTheEnvironmentForUsersAndTheInvokingUserForRoot) {
    struct Case {
        unsigned uid;
        std::optional<std::string> xdg_data_home, home, sudo_user;
        const char* expected;
    };
    // For uid 1000 an absolute XDG_DATA_HOME wins; a relative or empty one falls back to HOME,
    // without doubling a trailing slash; a HOME of "/", "" or unset leaves a relative path, and
    // SUDO_USER is ignored. For uid 0 both variables are ignored: a SUDO_USER the lookup knows
    // gives that home, and anything else gives /root.
    const Case cases[] = {
        {1000, "/data", "/home/u", std::nullopt, "/data/memwarden"},
        {1000, "relative/data", "/home/u", std::nullopt, "/home/u/.local/share/memwarden"},
        {1000, "", "/home/u/", std::nullopt, "/home/u/.local/share/memwarden"},
        {1000, std::nullopt, "/", std::nullopt, ".local/share/memwarden"},
        {1000, std::nullopt, "", std::nullopt, ".local/share/memwarden"},
        {1000, std::nullopt, std::nullopt, "alice", ".local/share/memwarden"},
        {0, "/data", "/home/u", "alice", "/home/alice/.local/share/memwarden"},
        {0, "/data", "/home/u", std::nullopt, "/root/.local/share/memwarden"},
        {0, std::nullopt, std::nullopt, "root", "/root/.local/share/memwarden"},
        {0, std::nullopt, std::nullopt, "nobody-known", "/root/.local/share/memwarden"},
        {0, std::nullopt, std::nullopt, "", "/root/.local/share/memwarden"},
    };
    // Every case sets or unsets all three variables, so no value from an earlier case or from the
    // outer environment leaks in.
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
        ScopedEnv home("HOME", c.home);
        ScopedEnv sudo("SUDO_USER", c.sudo_user);
        EXPECT_EQ(user_data_dir(c.uid, kPasswd), c.expected) << "uid " << c.uid << " expected " << c.expected;
    }
}

TEST(IsWritableDir, CreatesMissingFoldersAndLeavesNoProbeBehind) {
    TempDir dir;
    const std::string nested = dir / "a/b/c";
    // Two missing levels above "c" must be created before the probe can be written.
    EXPECT_TRUE(is_writable_dir(nested));
    EXPECT_TRUE(is_directory(nested));
    EXPECT_FALSE(path_exists(path_join(nested, probe_name())));

    // A stale probe file of our own is simply replaced and removed.
    write_file(path_join(nested, probe_name()), "stale");
    // A trailing slash names the same folder, and the stale file sits exactly where the probe
    // goes.
    EXPECT_TRUE(is_writable_dir(nested + "/"));
    EXPECT_FALSE(path_exists(path_join(nested, probe_name())));
}

TEST(IsWritableDir, RejectsFilesInThePathAndForeignProbeFiles) {
    TempDir dir;
    write_file(dir / "file", "x");
    EXPECT_FALSE(is_writable_dir(dir / "file"));
    EXPECT_FALSE(is_writable_dir(dir / "file/below"));

    // A symlink in the probe's place is never followed: its target stays untouched.
    testing::make_dirs(dir / "linked");
    write_file(dir / "target", "keep me");
    // The link sits at the probe's own name, so a probe that followed links would overwrite "keep
    // me".
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "linked/" + probe_name()).c_str()), 0);
    EXPECT_FALSE(is_writable_dir(dir / "linked"));
    EXPECT_EQ(testing::read_file(dir / "target"), "keep me");

    // A FIFO there must not block the probe.
    testing::make_dirs(dir / "fifo");
    // Opening a FIFO for writing with no reader would wait forever, so the probe has to refuse it
    // and return false.
    ASSERT_EQ(::mkfifo((dir / "fifo/" + probe_name()).c_str(), 0600), 0);
    EXPECT_FALSE(is_writable_dir(dir / "fifo"));
}

// Unsets the three variables work_dir_candidates reads, so each test starts with only the
// fallbacks and restores the real values afterwards.
class WorkDirs : public ::testing::Test {
protected:
    TempDir dir_;
    ScopedEnv tmpdir_{"TMPDIR", std::nullopt};
    ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
    ScopedEnv home_{"HOME", std::nullopt};
};

TEST_F(WorkDirs, CandidatesInOrder) {
    // With nothing set, the list is the data folder's tmp, then /tmp as the last resort.
    EXPECT_EQ(work_dir_candidates("/data"), (std::vector<std::string>{"/data/tmp", "/tmp"}));

    ::setenv("TMPDIR", "/scratch", 1);
    ::setenv("XDG_CACHE_HOME", "/cache", 1);
    ::setenv("HOME", "/home/u", 1);
    // The order is TMPDIR, the cache variable's memwarden folder, HOME's .cache/memwarden, the
    // data folder's tmp, and TMPDIR again in the place /tmp held before.
    EXPECT_EQ(work_dir_candidates("/data"),
              (std::vector<std::string>{"/scratch", "/cache/memwarden", "/home/u/.cache/memwarden", "/data/tmp",
                                        "/scratch"}));

    ::setenv("XDG_CACHE_HOME", "", 1);
    ::setenv("HOME", "/", 1);
    // An empty XDG_CACHE_HOME and a HOME of "/" add nothing, and a relative data folder stays
    // relative in the list.
    EXPECT_EQ(work_dir_candidates(".local/share/memwarden"),
              (std::vector<std::string>{"/scratch", ".local/share/memwarden/tmp", "/scratch"}));
}

TEST_F(WorkDirs, MakesAPrivateUniqueFolderRemovedOnRelease) {
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
    std::string first_path;
    {
        // TMPDIR is the temp folder itself, so the first candidate is writable and the work folder
        // lands directly inside it.
        auto made = make_work_dir("memwarden-pkg-", dir_ / "data");
        ASSERT_TRUE(made.ok()) << made.error();
        WorkDir first = std::move(made).value();
        first_path = first.path();
        EXPECT_EQ(path_parent(first_path), dir_.path());
        const std::string name = path_file_name(first_path);
        // 14 is the length of "memwarden-pkg-", so the name ends in exactly six alphanumeric
        // characters.
        ASSERT_EQ(name.size(), std::string("memwarden-pkg-").size() + 6);
        EXPECT_TRUE(starts_with(name, "memwarden-pkg-"));
        for (char c : name.substr(14)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
        struct stat st {};
        ASSERT_EQ(::stat(first_path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        auto second = make_work_dir("memwarden-pkg-", dir_ / "data");
        ASSERT_TRUE(second.ok());
        EXPECT_NE(second.value().path(), first_path);

        // Moving hands over the folder; only the last owner removes it.
        WorkDir moved = std::move(first);
        // A moved-from WorkDir has an empty path, so its destructor has nothing to remove.
        EXPECT_EQ(first.path(), "");
        write_file(path_join(moved.path(), "events/a/hub.json"), "{}");
        write_file(path_join(moved.path(), "report.md"), "#");
        EXPECT_TRUE(is_directory(first_path));
    }
    // The moved owner is gone at the brace, and its folder goes with the nested files written into
    // it.
    EXPECT_FALSE(path_exists(first_path));
    EXPECT_FALSE(is_directory(dir_ / "data"));  // the first candidate served
}

TEST_F(WorkDirs, FallsThroughUnwritableCandidatesAndReportsTheLastError) {
    // A regular file as TMPDIR cannot hold folders, so the next candidate, the cache folder's
    // memwarden, is created and used.
    write_file(dir_ / "file", "");
    ::setenv("TMPDIR", (dir_ / "file").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    auto made = make_work_dir("memwarden-from-", dir_ / "data");
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(path_parent(made.value().path()), dir_ / "cache/memwarden");

    // Every candidate fails; the repeated TMPDIR at the end is not tried
    // again, so the error names the data folder's candidate.
    ::setenv("XDG_CACHE_HOME", (dir_ / "file/cache").c_str(), 1);
    ::setenv("HOME", (dir_ / "file/home").c_str(), 1);
    // Candidates here are file, file/cache/memwarden, file/home/.cache/memwarden, file/data/tmp
    // and file again; all sit under a regular file, and the duplicate is skipped.
    auto failed = make_work_dir("memwarden-from-", dir_ / "file/data");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "tempdir: not writable: " + dir_ / "file/data/tmp");

    // Candidates are compared as paths: "data/tmp" repeats "data//tmp/".
    ::setenv("TMPDIR", (dir_ / "file/data//tmp/").c_str(), 1);
    // Now TMPDIR equals the data candidate once normalized, so both later duplicates are skipped
    // and HOME's cache is the last one tried.
    failed = make_work_dir("memwarden-from-", dir_ / "file/data");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "tempdir: not writable: " + dir_ / "file/home/.cache/memwarden");
}

TEST_F(WorkDirs, RelativeDataFolderIsMadeAbsoluteFromTheCurrentFolder) {
    write_file(dir_ / "file", "");
    ::setenv("TMPDIR", (dir_ / "file").c_str(), 1);
    ::setenv("HOME", "/", 1);
    // A HOME of "/" yields the relative data folder, as in the user_data_dir table.
    const std::string data_dir = user_data_dir(1000, kPasswd);
    ASSERT_EQ(data_dir, ".local/share/memwarden");

    const std::string old_cwd = std::filesystem::current_path();
    // The working folder is restored before any assertion, because a failed ASSERT returns at once
    // and would leave the process in dir_.
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    auto made = make_work_dir("memwarden-pkg-", data_dir);
    ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
    ASSERT_TRUE(made.ok()) << made.error();
    // TMPDIR is a file and no cache candidate exists, so the data candidate is used, resolved
    // against dir_ at the time of the call.
    EXPECT_EQ(path_parent(made.value().path()), dir_ / ".local/share/memwarden/tmp");
}

TEST(RemoveTree, RemovesDeepAndWideTreesUnderALowDescriptorLimit) {
    TempDir dir;
    const std::string root = dir / "work";
    // 1,100 levels, with files and empty folders along the way: a walk that
    // holds a descriptor per level runs out long before the bottom.
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    // Each level is created and opened relative to the previous level's descriptor, which is
    // closed once the next is open, so building the tree holds only a couple of descriptors at a
    // time.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 1100; ++level) {
        ASSERT_EQ(::mkdirat(fd, "a", 0700), 0);
        ASSERT_EQ(::mkdirat(fd, "empty", 0700), 0);
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(file, 0);
        ::close(file);
        const int next = ::openat(fd, "a", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);
    write_file(root + "/many/x", "");
    for (int i = 0; i < 100; ++i) write_file(root + "/many/d" + std::to_string(i) + "/f", "x");

    // The low limit is set in a child process so it cannot affect the test runner, and _exit skips
    // the runner's cleanup there; 32 descriptors is far fewer than the 1,100 levels.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit low = {32, 32};
        ::setrlimit(RLIMIT_NOFILE, &low);
        ::_exit(remove_tree(root) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(path_exists(root));
    // Only the named tree goes; its parent must survive.
    EXPECT_TRUE(is_directory(dir.path()));
}

TEST(RemoveTree, FilesAndSymlinksGoWithoutFollowing) {
    TempDir dir;
    write_file(dir / "outside/keep", "x");
    write_file(dir / "work/sub/f", "x");
    // The link points outside the tree, so removing it must delete the link itself and leave
    // outside/keep in place.
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "work/sub/link").c_str()), 0);
    EXPECT_TRUE(remove_tree(dir / "work"));
    EXPECT_FALSE(path_exists(dir / "work"));
    EXPECT_TRUE(path_exists(dir / "outside/keep"));
    write_file(dir / "file", "x");
    EXPECT_TRUE(remove_tree(dir / "file"));
    EXPECT_FALSE(path_exists(dir / "file"));
    // A missing path counts as already removed.
    EXPECT_TRUE(remove_tree(dir / "missing"));
}

}  // namespace
}  // namespace memwarden
