/*
 * Tests how the suite finds its share and libexec folders from a program path, how environment
 * variables override each folder, and how polkit helpers are located and run through pkexec. The
 * path tests build throwaway source-tree layouts in temporary folders. The PolkitHelper fixture
 * points PATH at a temporary bin folder and MEMWARDEN_LIBEXEC at a temporary libexec folder, so
 * each test can drop in a scripted pkexec and helper and check what comes back.
 */
#include "system/install.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/fixtures.hpp"
#include "util/files.hpp"

namespace memwarden {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Checks both fields in one place, so a failure reports share and libexec together.
void expect_roots(const InstallRoots& roots, const std::string& share, const std::string& libexec) {
    EXPECT_EQ(roots.share, share);
    EXPECT_EQ(roots.libexec, libexec);
}

// Known suite names under bin, libexec/memwarden or libexec keep their own prefix; an unknown
// name, a lib path or the root falls back to the /usr folders.
TEST(InstallRoots, InstalledSuiteNamesPickTheirPrefix) {
    struct Case {
        const char* exe;
        const char* share;
        const char* libexec;
    };
    const Case cases[] = {
        {"/usr/local/bin/memwarden", "/usr/local/share/memwarden", "/usr/local/libexec/memwarden"},
        {"/usr/bin/memwarden", "/usr/share/memwarden", "/usr/libexec/memwarden"},
        {"/usr/libexec/memwarden/pkexec-probe", "/usr/share/memwarden", "/usr/libexec/memwarden"},
        {"/usr/local/libexec/memwarden/pkexec-recover", "/usr/local/share/memwarden", "/usr/local/libexec/memwarden"},
        {"/usr/local/libexec/pkexec-snapshot", "/usr/local/share/memwarden", "/usr/local/libexec/memwarden"},
        // Not one of the suite's names: searched for like any program, and
        // nothing around /usr/libexec looks like a source tree.
        {"/usr/local/libexec/memwarden/pkexec-other", "/usr/share/memwarden", "/usr/libexec/memwarden"},
        {"/usr/lib/memwarden/pkexec-probe", "/usr/share/memwarden", "/usr/libexec/memwarden"},
        {"/", "/usr/share/memwarden", "/usr/libexec/memwarden"},
    };
    for (const Case& c : cases) {
        // Tags any failure with the program path of the case that failed.
        SCOPED_TRACE(c.exe);
        expect_roots(install_roots(c.exe), c.share, c.libexec);
    }
}

TEST(InstallRoots, SourceTreeLayouts) {
    TempDir dir;
    // The build tree: share folders at the top, the program one folder below.
    testing::make_dirs(dir / "build/templates");
    // Share is given as the program folder followed by "..", not normalised, and libexec is the
    // program's own folder.
    write_file(dir / "build/notifier/memwarden-notify", "");
    expect_roots(install_roots(dir / "build/notifier/memwarden-notify"), dir / "build/notifier/..",
                 dir / "build/notifier");
    // Only the default configuration above the program is enough too.
    write_file(dir / "cfg/config/default.conf", "");
    write_file(dir / "cfg/bin/prog", "");
    // A default.conf alone above the program gives the same layout as the build tree.
    expect_roots(install_roots(dir / "cfg/bin/prog"), dir / "cfg/bin/..", dir / "cfg/bin");
    // Templates beside the program.
    testing::make_dirs(dir / "flat/templates");
    // The program file is never written here, so the layout check does not need it to exist.
    expect_roots(install_roots(dir / "flat/prog"), dir / "flat", dir / "flat/libexec");
    // A tree two folders above the program.
    write_file(dir / "tree/templates/ticket.md.tmpl", "");
    write_file(dir / "tree/config/default.conf", "");
    // Two folders up, the tree root becomes share and its libexec subfolder the helper folder.
    expect_roots(install_roots(dir / "tree/a/b/prog"), dir / "tree", dir / "tree/libexec");
    // The climb needs both files.
    write_file(dir / "half/templates/ticket.md.tmpl", "");
    // With templates but no default.conf the climb fails and the /usr defaults are used.
    expect_roots(install_roots(dir / "half/a/b/prog"), "/usr/share/memwarden", "/usr/libexec/memwarden");
}

TEST(InstallRoots, BareNameSearchesFromTheCurrentFolder) {
    TempDir dir;
    testing::make_dirs(dir / "templates");
    testing::make_dirs(dir / "work");
    const std::string old_cwd = std::filesystem::current_path();
    ASSERT_EQ(::chdir((dir / "work").c_str()), 0);
    // A bare name is resolved against the current folder, so share comes out relative ("..") and
    // libexec empty.
    const InstallRoots roots = install_roots("memwarden");
    // The old folder is restored before any expectation, so a failure cannot leave later tests in
    // the temporary folder.
    ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
    expect_roots(roots, "..", "");
}

TEST(InstallRoots, BuildTreeFindsItsShareFolderWithoutEnvironment) {
    const std::string build = MEMWARDEN_BUILD_DIR;
    // The build folder comes from a compile-time macro; without its share and program layout there
    // is nothing to check.
    if (!path_exists(build + "/config/default.conf") || !is_directory(build + "/notifier"))
        GTEST_SKIP() << "share folder or program not laid out in " << build;
    const InstallRoots roots = install_roots(build + "/notifier/memwarden-notify");
    EXPECT_EQ(roots.share, build + "/notifier/..");
    EXPECT_TRUE(path_exists(roots.share + "/config/default.conf"));
}

TEST(InstallRoots, EnvironmentOverridesEachFolderOnItsOwn) {
    // Resolved before any override, as the baseline for each folder left unset.
    const InstallRoots computed = install_roots();
    {
        ScopedEnv share("MEMWARDEN_SHARE", "/opt/share");
        ScopedEnv libexec("MEMWARDEN_LIBEXEC", std::nullopt);
        EXPECT_EQ(share_dir(), "/opt/share");
        EXPECT_EQ(libexec_dir(), computed.libexec);
    }
    {
        ScopedEnv share("MEMWARDEN_SHARE", "");
        ScopedEnv libexec("MEMWARDEN_LIBEXEC", "");
        // A variable set to the empty string is used as given, not treated as unset.
        EXPECT_EQ(share_dir(), "");
        EXPECT_EQ(libexec_dir(), "");
    }
    ScopedEnv share("MEMWARDEN_SHARE", std::nullopt);
    ScopedEnv libexec("MEMWARDEN_LIBEXEC", "/opt/libexec");
    EXPECT_EQ(share_dir(), computed.share);
    EXPECT_EQ(libexec_dir(), "/opt/libexec");
}

class PolkitHelper : public ::testing::Test {
protected:
    // Declared first so the later members can build paths under it; the ScopedEnv members restore
    // PATH and MEMWARDEN_LIBEXEC when the test ends.
    TempDir dir_;
    std::string installed_ = dir_ / "installed";
    std::string local_ = dir_ / "libexec";
    ScopedEnv path_{"PATH", dir_ / "bin"};
    ScopedEnv libexec_{"MEMWARDEN_LIBEXEC", local_};

    PolkitHelper() {
        testing::make_dirs(installed_);
        testing::make_dirs(local_);
        testing::make_dirs(dir_ / "bin");
    }
    void fake_pkexec(const std::string& body) { testing::write_script(dir_ / "bin/pkexec", body); }
};

TEST_F(PolkitHelper, HelperPathPrefersTheInstalledCopy) {
    // With no copy anywhere, the installed path is still returned.
    EXPECT_EQ(helper_path(HelperKind::Probe, installed_), installed_ + "/pkexec-probe");
    write_file(local_ + "/pkexec-probe", "");
    // A copy only in the MEMWARDEN_LIBEXEC folder wins when the installed one is absent.
    EXPECT_EQ(helper_path(HelperKind::Probe, installed_), local_ + "/pkexec-probe");
    write_file(installed_ + "/pkexec-probe", "");
    EXPECT_EQ(helper_path(HelperKind::Probe, installed_), installed_ + "/pkexec-probe");
    EXPECT_EQ(helper_path(HelperKind::Recover, installed_), installed_ + "/pkexec-recover");
    EXPECT_STREQ(helper_file_name(HelperKind::Snapshot), "pkexec-snapshot");
}

TEST_F(PolkitHelper, RunsTheHelperThroughPkexecAndReturnsWhatItGave) {
    testing::write_script(local_ + "/pkexec-recover", "echo '{\"cleared\": true}'\necho 'note' >&2\nexit 4\n");
    // This pkexec just runs its arguments, so the helper's output, stderr and exit code 4 come
    // back as a successful run.
    fake_pkexec("exec \"$@\"\n");
    auto run = run_polkit_helper(HelperKind::Recover, installed_);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run.value().exit_code, 4);
    EXPECT_FALSE(run.value().signaled);
    EXPECT_EQ(run.value().out, "{\"cleared\": true}\n");
    EXPECT_EQ(run.value().err, "note\n");

    // pkexec gets the helper path as its only argument, and empty input.
    fake_pkexec("printf '%s|' \"$#\" \"$@\"\nread line && echo got-input\nexit 0\n");
    run = run_polkit_helper(HelperKind::Recover, installed_);
    ASSERT_TRUE(run.ok());
    // "1|" shows exactly one argument, and the missing "got-input" shows that stdin was empty.
    EXPECT_EQ(run.value().out, "1|" + local_ + "/pkexec-recover|");

    // pkexec killing itself still counts as a completed run, reported as signaled rather than as
    // an error.
    fake_pkexec("kill -9 $$\n");
    run = run_polkit_helper(HelperKind::Recover, installed_);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.value().signaled);
}

TEST_F(PolkitHelper, FailsWithoutHelperOrPkexec) {
    fake_pkexec("echo started > \"" + dir_ / "pkexec-ran" + "\"\n");
    auto missing = run_polkit_helper(HelperKind::Probe, installed_);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "polkit helper missing (" + installed_ + "/pkexec-probe)");
    // The marker file stays absent, which proves pkexec was never started for a missing helper.
    EXPECT_FALSE(path_exists(dir_ / "pkexec-ran"));

    write_file(local_ + "/pkexec-probe", "");
    ::unlink((dir_ / "bin/pkexec").c_str());
    auto no_pkexec = run_polkit_helper(HelperKind::Probe, installed_);
    ASSERT_FALSE(no_pkexec.ok());
    // The error is "pkexec", the helper path, then the system's reason.
    EXPECT_EQ(no_pkexec.error(), "pkexec " + local_ + "/pkexec-probe: No such file or directory");

    // Found on PATH but not runnable: the system's own reason.
    write_file(dir_ / "bin/pkexec", "#!/bin/sh\necho started\n");
    // Written without the executable bit, unlike the scripts from write_script, so starting it
    // fails with the permission error.
    auto not_executable = run_polkit_helper(HelperKind::Probe, installed_);
    ASSERT_FALSE(not_executable.ok());
    EXPECT_EQ(not_executable.error(), "pkexec " + local_ + "/pkexec-probe: Permission denied");
}

}  // namespace
}  // namespace memwarden
