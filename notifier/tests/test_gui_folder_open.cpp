// Opening the folder that holds a new evidence archive when that cannot be
// done: no file manager is registered, or the folder is gone. The window says
// nothing about it (no dialog of GTK's or ours, no warning) and the program
// still learns the outcome. This program sees no desktop entries at all: its
// XDG data folders are empty ones of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "gui_window_support.hpp"
#include "window/actions.hpp"

namespace memwarden {
namespace {

using namespace memwarden::testing;

class FolderOpenTest : public GtkTest {
protected:
    static void SetUpTestSuite() {
        // Before GTK starts: GIO reads the data folders once.
        static TempDir data;
        make_dirs(data / "applications");
        ::setenv("XDG_DATA_DIRS", data.path().c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (data / "config").c_str(), 1);
    }

    // GTK 4.18 says once per process that the test session has no desktop
    // portal; that is the session's, not the window's.
    ExpectLogWarning no_portal_{"Gtk", "OpenURI portal"};
};

TEST_F(FolderOpenTest, AFailureToOpenTheFolderShowsNothing) {
    ASSERT_TRUE(env_var("XDG_DATA_HOME")) << "run under scripts/test-session.sh";
    TempDir tmp;
    make_dirs(tmp / "packages");
    write_file(tmp / "packages/memwarden-20260101T000000Z.tar.gz", "x");
    const struct {
        const char* name;
        std::string archive;
    } cases[] = {
        {"no file manager", tmp / "packages/memwarden-20260101T000000Z.tar.gz"},
        {"folder gone", tmp / "gone/memwarden-20260101T000000Z.tar.gz"},
    };
    for (const auto& c : cases) {
        TestWindow window;
        ASSERT_TRUE(window.show()) << c.name;
        std::optional<bool> opened;
        open_containing_folder(window.window(), c.archive, [&opened](bool ok) { opened = ok; });
        ASSERT_TRUE(iterate_until([&] { return opened.has_value(); }, std::chrono::seconds(10))) << c.name;
        EXPECT_FALSE(*opened) << c.name;
        // Whatever GTK would have shown comes within a few iterations.
        iterate_until([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(OpenWindow::toplevels().size(), 1u) << c.name;
    }
}

}  // namespace
}  // namespace memwarden
