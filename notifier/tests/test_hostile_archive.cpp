// The archives the hostile-package tests open in place of folders, as GNU
// tar reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/e2e_session.hpp"
#include "support/fixtures.hpp"
#include "support/hostile_archive.hpp"

namespace memwarden {
namespace {

using namespace std::chrono_literals;
using namespace memwarden::testing;

// A shape's archive stands for its folder: GNU tar unpacks it into what
// FolderSink writes, a hard link as a second name of the same file, and the
// archive counts that name as the bytes it names.
TEST(HostileArchive, UnpacksAsItsFolder) {
    TempDir dir;
    // A stretch past deflate's window is packed once and reused (Run alone
    // names the test's own Run() here).
    const std::vector<memwarden::testing::Run> page{{"head\n"}, {"x\n", 40'000}, {"\xff\n"}};
    const auto write = [&](ShapeSink& sink) {
        sink.file("events/a/page.txt", page);
        sink.link("events/b/page.txt", "events/a/page.txt");
        sink.file("events/b/log.txt", {{"log\n"}});
    };
    FolderSink folder(dir / "folder/shape");
    write(folder);
    ArchiveSink archive(dir / "shape.tar.gz", "shape");
    write(archive);
    archive.finish();
    EXPECT_EQ(archive.unpacked_bytes(), 2 * runs_size(page) + 4);

    const std::string unpacked = dir / "unpacked";
    make_dirs(unpacked);
    const CommandResult tar = run_command({"tar", "-xzf", dir / "shape.tar.gz", "-C", unpacked}, dir.path(), 60s);
    ASSERT_TRUE(tar.ok()) << tar.err;
    std::string page_text = "head\n";
    for (int n = 0; n < 40'000; ++n) page_text += "x\n";
    page_text += "\xff\n";
    for (const std::string& top : {dir / "folder/shape", unpacked + "/shape"}) {
        SCOPED_TRACE(top);
        EXPECT_TRUE(read_file(top + "/events/b/page.txt") == page_text) << "the page's bytes differ";
        EXPECT_EQ(read_file(top + "/events/b/log.txt"), "log\n");
        struct stat first {};
        struct stat second {};
        ASSERT_EQ(::stat((top + "/events/a/page.txt").c_str(), &first), 0);
        ASSERT_EQ(::stat((top + "/events/b/page.txt").c_str(), &second), 0);
        EXPECT_EQ(first.st_ino, second.st_ino) << "not one file under two names";
        EXPECT_EQ(first.st_nlink, 2u);
    }
}

}  // namespace
}  // namespace memwarden
