// A disk that fills while the archive is written: the window's own record of
// the failure (the notice, its tooltip, the alert), which the end-to-end
// test cannot read from outside the program. The disk is "filled" by a
// file-size limit on this process with SIGXFSZ ignored, so write() fails
// with EFBIG; both are put back before any check.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "gui_window_support.hpp"

namespace memwarden {
namespace {

using namespace memwarden::testing;
namespace fs = std::filesystem;

constexpr rlim_t kLimit = rlim_t{1} << 20;

class PackageFullDisk : public GtkTest {
protected:
    void SetUp() override {
        GtkTest::SetUp();
        ASSERT_TRUE(env_var("XDG_DATA_HOME") && env_var("XDG_CONFIG_HOME")) << "run under scripts/test-session.sh";
    }

    // GTK 4.18 says once per process that the test session has no desktop
    // portal; that is the session's, not the window's.
    ExpectLogWarning no_portal_{"Gtk", "OpenURI portal"};
};

// The limit and the ignored SIGXFSZ for the life of the object.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { bytes, saved_.rlim_max };
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool set() const { return set_; }

private:
    struct rlimit saved_ {};
    void (*old_handler_)(int) = SIG_DFL;
    bool set_ = false;
};

TEST_F(PackageFullDisk, TheFailureIsShownInTheNoticeItsTooltipAndAnAlert) {
    TempDir tmp;
    const std::string state = tmp / "state";
    fs::copy(demo_state_dir(), state, fs::copy_options::recursive);
    // An alert capture of the demo, always packed; twice the limit of bytes
    // gzip cannot shrink.
    std::mt19937_64 engine{11};
    std::string noise(2 * kLimit, '\0');
    for (char& c : noise) c = static_cast<char>(engine());
    write_file(state + "/events/20260129T065841Z-boot/noise.bin", noise);
    WindowSession session(state);
    OpenWindow w("status");

    std::string err;
    {
        const FileSizeLimit full(kLimit);
        ASSERT_TRUE(full.set());
        ::testing::internal::CaptureStderr();
        w.click("Package");
        err = ::testing::internal::GetCapturedStderr();
    }

    std::vector<std::string> archives;
    for (const auto& entry : fs::directory_iterator(session.packages())) archives.push_back(entry.path().string());
    ASSERT_EQ(archives.size(), 1u);
    const std::string error = "tar " + archives.front() + ": File too large";
    EXPECT_EQ(w.notice(), "Package failed");
    const char* tip = gtk_widget_get_tooltip_text(GTK_WIDGET(w.state->notice_label.get()));
    EXPECT_EQ(tip ? std::string(tip) : "(none)", error);
    EXPECT_EQ(err, "memwarden-notify: " + error + "\n");
    const auto dialogs = message_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(string_property(dialogs.front(), "text"), "Could not write the evidence tarball");
    EXPECT_EQ(string_property(dialogs.front(), "secondary-text"), error);
    // What was written of the archive stays; the staging folder goes.
    EXPECT_GT(fs::file_size(archives.front()), 0u);
    EXPECT_TRUE(fs::is_empty(session.path("work")));
}

}  // namespace
}  // namespace memwarden
