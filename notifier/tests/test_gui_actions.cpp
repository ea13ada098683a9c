// Fix, Package and the alerts, clicked through GTK in a real window: the
// confirmation's answers, the recover helper run through a fake pkexec, the
// result alerts, and a real evidence archive whose folder a fake file manager
// is asked to open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "window/alerts.hpp"
#include "package/package.hpp"
#include "system/workdir.hpp"
#include "window/decisions.hpp"
#include "gui_window_support.hpp"
#include "support/dbus_harness.hpp"
#include "util/process.hpp"

namespace memwarden {
namespace {

using namespace memwarden::testing;
namespace fs = std::filesystem;

// A file manager for inode/directory in the session's XDG folders; it writes
// the URI it was asked to open to a file. Registered once per process, before
// the first launch.
std::string fake_file_manager_record() {
    static const std::string record = [] {
        const std::string data = env_var("XDG_DATA_HOME").value_or("");
        const std::string config = env_var("XDG_CONFIG_HOME").value_or("");
        const std::string out = data + "/opened-folders.txt";
        write_script(data + "/fake-file-manager", "printf '%s\\n' \"$1\" >> '" + out + "'\n");
        write_file(data + "/applications/memwarden-test-files.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test Files\nExec=" + data +
                       "/fake-file-manager %u\nMimeType=inode/directory;\n");
        write_file(config + "/mimeapps.list", "[Default Applications]\ninode/directory=memwarden-test-files.desktop\n");
        return out;
    }();
    return record;
}

std::vector<std::string> opened_folders() {
    if (!file_exists(fake_file_manager_record())) return {};
    return split_lines(read_file(fake_file_manager_record()));
}

class ActionsTest : public GtkTest {
protected:
    void SetUp() override {
        GtkTest::SetUp();
        ASSERT_TRUE(env_var("XDG_DATA_HOME") && env_var("XDG_CONFIG_HOME")) << "run under scripts/test-session.sh";
        fake_file_manager_record();
    }

    // GTK 4.18 says once per process that the test session has no desktop
    // portal; that is the session's, not the window's.
    ExpectLogWarning no_portal_{"Gtk", "OpenURI portal"};
};

std::string uri_of(const std::string& path) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autofree char* uri = g_file_get_uri(file);
    return uri;
}

// From GTK 4.10 on the confirmation and the alerts are GtkAlertDialogs: GTK
// builds their windows itself, with its own response ids and no message kind.
bool alert_dialog_road() {
    return gtk_check_version(4, 10, 0) == nullptr;
}

// A dialog's button by its label, mnemonic marks aside: the same on both
// roads.
GtkWidget* dialog_button(GtkWidget* dialog, const std::string& label) {
    for (GtkWidget* button : find_by_type(dialog, GTK_TYPE_BUTTON)) {
        const char* text = gtk_button_get_label(GTK_BUTTON(button));
        if (text == nullptr) continue;
        std::string plain = text;
        std::erase(plain, '_');
        if (plain == label) return button;
    }
    return nullptr;
}

GtkWidget* only_dialog() {
    const auto dialogs = message_dialogs();
    EXPECT_EQ(dialogs.size(), 1u);
    return dialogs.empty() ? nullptr : dialogs.front();
}

TEST_F(ActionsTest, FixAsksFirstAndRunsTheHelperOnlyWhenFixIsChosen) {
    TempDir tmp;
    WindowSession session(demo_before_fix(tmp));
    const std::string ran = session.path("recover-ran");
    session.helper("pkexec-recover", "echo \"$0\" >> '" + ran + "'\necho '{\"ok\": true}'\n");

    const struct {
        const char* answer;
        bool runs;
    } cases[] = {{"Cancel", false}, {"Escape", false}, {"close", false}, {"Fix", true}};
    for (const auto& c : cases) {
        std::remove(ran.c_str());
        OpenWindow w("analyze");
        ASSERT_TRUE(gtk_widget_get_sensitive(w.fix()));
        w.click("Fix");
        GtkWidget* dialog = only_dialog();
        ASSERT_NE(dialog, nullptr) << c.answer;
        EXPECT_EQ(string_property(dialog, "text"), "Experimental in-band SPD hub fix");
        EXPECT_EQ(string_property(dialog, "secondary-text"), fix_confirm_detail());
        EXPECT_NE(string_property(dialog, "secondary-text").find("BIOS may show “Devices Changed” after reboot."),
                  std::string::npos);
        EXPECT_TRUE(string_property(dialog, "secondary-text")
                        .ends_with("\n\nSource: https://docs.kernel.org/hwmon/spd5118.html"));
        if (!alert_dialog_road()) {
            EXPECT_EQ(int_property(dialog, "message-type"), GTK_MESSAGE_WARNING);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            EXPECT_EQ(dialog_button(dialog, "Cancel"),
                      gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
            EXPECT_EQ(dialog_button(dialog, "Fix"),
                      gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT));
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(w.window));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        ASSERT_NE(dialog_button(dialog, "Cancel"), nullptr);
        ASSERT_NE(dialog_button(dialog, "Fix"), nullptr);
        ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(dialog) != FALSE; }));

        const std::string answer = c.answer;
        if (answer == "Cancel") g_signal_emit_by_name(dialog_button(dialog, "Cancel"), "clicked");
        if (answer == "Escape") g_signal_emit_by_name(dialog, "close");  // the dialog's Escape binding
        if (answer == "close") gtk_window_close(GTK_WINDOW(dialog));
        if (answer == "Fix") g_signal_emit_by_name(dialog_button(dialog, "Fix"), "clicked");
        iterate_pending();

        EXPECT_EQ(file_exists(ran), c.runs) << c.answer;
        const auto dialogs = message_dialogs();
        if (!c.runs) {
            EXPECT_TRUE(dialogs.empty()) << c.answer;
            EXPECT_EQ(w.title(), "Zaviz IRAD · Memwarden Analyze") << c.answer;
            continue;
        }
        EXPECT_EQ(read_file(ran), session.path("libexec/pkexec-recover") + "\n");
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(string_property(dialogs.front(), "text"), "MR11 cleared — reboot now");
        EXPECT_EQ(w.title(), "Zaviz IRAD · Memwarden Status");
    }
}

TEST_F(ActionsTest, FixEndsInTheAlertItsAnswerCallsFor) {
    TempDir tmp;
    WindowSession session(demo_before_fix(tmp));
    const struct {
        const char* name;
        std::string helper;
        GtkMessageType kind;
        const char* message;
        std::string detail;
        bool refresh;
    } cases[] = {
        {"ok, exit 1", "echo '{\"ok\": true}'\nexit 1\n", GTK_MESSAGE_INFO, "MR11 cleared — reboot now",
         "The clear was recorded. Warm reboot now so firmware re-reads SPD. Do not expect identity to change "
         "until after reboot.",
         true},
        {"no stuck hub", "echo '{\"ok\": false, \"reason\": \"no_stuck_hub\"}'\n", GTK_MESSAGE_WARNING,
         "Fix did not clear MR11",
         "No hub with MR11=0x08 was found. Firmware can still publish Unknown/missing part until a reboot or AC "
         "power loss.",
         true},
        {"silent, 126", "exit 126\n", GTK_MESSAGE_ERROR, "Could not run fix", "pkexec-recover exited 126", false},
        {"denied", "echo 'Not authorized' >&2\nexit 127\n", GTK_MESSAGE_ERROR, "Could not run fix", "Not authorized",
         false},
    };
    for (const auto& c : cases) {
        session.helper("pkexec-recover", c.helper);
        OpenWindow w("analyze");
        w.click("Fix");
        GtkWidget* confirm = only_dialog();
        ASSERT_NE(confirm, nullptr) << c.name;
        const std::uint64_t loads = state_loads();
        g_signal_emit_by_name(dialog_button(confirm, "Fix"), "clicked");
        iterate_pending();
        // The Status view and the Fix button come from one load.
        EXPECT_EQ(state_loads() - loads, c.refresh ? 1u : 0u) << c.name;

        GtkWidget* alert = only_dialog();
        ASSERT_NE(alert, nullptr) << c.name;
        if (!alert_dialog_road()) {
            EXPECT_EQ(int_property(alert, "message-type"), c.kind) << c.name;
        }
        EXPECT_EQ(string_property(alert, "text"), c.message) << c.name;
        EXPECT_EQ(string_property(alert, "secondary-text"), c.detail) << c.name;
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), GTK_WINDOW(w.window)) << c.name;
        EXPECT_EQ(w.title(), c.refresh ? "Zaviz IRAD · Memwarden Status" : "Zaviz IRAD · Memwarden Analyze") << c.name;
        // Fix keeps its state: the helper changed nothing on disk.
        EXPECT_TRUE(gtk_widget_get_sensitive(w.fix())) << c.name;

        // The alert's Close button closes it.
        GtkWidget* close = dialog_button(alert, "Close");
        ASSERT_NE(close, nullptr) << c.name;
        g_signal_emit_by_name(close, "clicked");
        iterate_pending();
        EXPECT_TRUE(message_dialogs().empty()) << c.name;
    }
}

TEST_F(ActionsTest, AlertsShowTheirTextsAsPlainText) {
    WindowSession session(demo_state_dir());
    OpenWindow w("status");
    const struct {
        AlertKind kind;
        GtkMessageType type;
    } cases[] = {{AlertKind::Info, GTK_MESSAGE_INFO},
                 {AlertKind::Warning, GTK_MESSAGE_WARNING},
                 {AlertKind::Error, GTK_MESSAGE_ERROR}};
    for (const auto& c : cases) {
        show_alert(GTK_WINDOW(w.window), c.kind, "<b>bold</b> & co", "detail <i>x</i> %s %n");
        GtkWidget* alert = only_dialog();
        ASSERT_NE(alert, nullptr);
        if (!alert_dialog_road()) {
            EXPECT_EQ(int_property(alert, "message-type"), c.type);
        }
        EXPECT_EQ(string_property(alert, "text"), "<b>bold</b> & co");
        EXPECT_EQ(string_property(alert, "secondary-text"), "detail <i>x</i> %s %n");
        bool markup = true;
        g_object_get(alert, "use-markup", &markup, nullptr);
        EXPECT_FALSE(markup);
        gtk_window_close(GTK_WINDOW(alert));
        iterate_pending();
        EXPECT_TRUE(message_dialogs().empty());
    }
}

// Clicks Package and, when an archive was written, waits until its folder was
// handed to the fake file manager. Before GTK 4.10 the folder goes through
// GIO, which looks the file manager up on a thread of its own that reads the
// environment, and every test changes the environment as it ends: a lookup
// still running then reads freed memory. Later GTK asks the session's file
// manager over D-Bus, which this session has not got, and starts nothing.
void click_package(const OpenWindow& w) {
    const std::size_t before = opened_folders().size();
    w.click("Package");
    if (w.notice() == "Packaged" && !alert_dialog_road()) {
        EXPECT_TRUE(iterate_until([&] { return opened_folders().size() > before; }, std::chrono::seconds(10)))
            << "the archive's folder was never opened";
    }
}

// The archive written into `folder`, when there is exactly one.
std::string only_archive(const std::string& folder) {
    std::vector<std::string> found;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("memwarden-") &&
                entry.path().filename().string().ends_with(".tar.gz"))
                found.push_back(entry.path().string());
    EXPECT_EQ(found.size(), 1u) << folder;
    return found.size() == 1 ? found.front() : std::string();
}

TEST_F(ActionsTest, PackageWritesAnArchiveAndOpensItsFolder) {
    WindowSession session(demo_state_dir());
    const std::string file_manager_log = session.path("file-manager.log");
    write_file(file_manager_log, "");
    std::unique_ptr<Launched> file_manager;
    if (alert_dialog_road())
        file_manager = start_fake("file_manager.py", "org.freedesktop.FileManager1", {file_manager_log});
    const std::size_t opened_before = opened_folders().size();
    OpenWindow w("status");
    w.click("Package");
    EXPECT_EQ(w.notice(), "Packaged");
    EXPECT_EQ(gtk_widget_get_tooltip_text(GTK_WIDGET(w.state->notice_label.get())), nullptr);
    EXPECT_TRUE(message_dialogs().empty());

    const std::string archive = only_archive(session.packages());
    ASSERT_FALSE(archive.empty());
    auto opened = open_package(archive);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(file_exists(opened.value().root + "/report.md"));
    EXPECT_NE(read_file(opened.value().root + "/manifest.json").find("\"event_count\": 42"), std::string::npos);

    if (alert_dialog_road()) {
        // GTK's file launcher asks the session's file manager to show the
        // archive in its folder.
        ASSERT_TRUE(iterate_until([&] { return !calls_named(file_manager_log, "ShowItems").empty(); },
                                  std::chrono::seconds(10)));
        const auto calls = calls_named(file_manager_log, "ShowItems");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(variant_text(calls[0].body.get()).starts_with("(['" + uri_of(archive) + "'], '"))
            << variant_text(calls[0].body.get());
        return;
    }
    ASSERT_TRUE(iterate_until([&] { return opened_folders().size() > opened_before; }, std::chrono::seconds(10)));
    // GIO hands a local folder over as a path or as its URI.
    const std::string folder = opened_folders().back();
    EXPECT_TRUE(folder == session.packages() || folder == uri_of(session.packages())) << folder;
}

TEST_F(ActionsTest, PackageOfAnEmptyStateFolderIsStillWritten) {
    TempDir tmp;
    make_dirs(tmp / "state");
    WindowSession session(tmp / "state");
    OpenWindow w("status");
    click_package(w);
    EXPECT_EQ(w.notice(), "Packaged");
    const std::string archive = only_archive(session.packages());
    ASSERT_FALSE(archive.empty());
    // No timeline to open it by: unpack it as it is.
    make_dirs(tmp / "unpacked");
    auto unpacked = run_program({"tar", "-xzf", archive, "-C", tmp / "unpacked"});
    ASSERT_TRUE(unpacked && unpacked.value().success());
    const std::string root =
        tmp / ("unpacked/" + path_file_name(archive).substr(0, path_file_name(archive).size() - 7));
    EXPECT_NE(read_file(root + "/manifest.json").find("\"event_count\": 0"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(root + "/events"));
    EXPECT_TRUE(fs::is_empty(root + "/events"));
}

std::string utc_stamp_at(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

TEST_F(ActionsTest, AFailedPackageIsReportedEverywhere) {
    WindowSession session(demo_state_dir());
    // Folders in the archive's place for the next minute: writing it fails.
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now - 2; t < now + 60; ++t)
        make_dirs(session.packages() + "/memwarden-" + utc_stamp_at(t) + ".tar.gz");

    OpenWindow w("status");
    ::testing::internal::CaptureStderr();
    click_package(w);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(w.notice(), "Package failed");
    const char* tip = gtk_widget_get_tooltip_text(GTK_WIDGET(w.state->notice_label.get()));
    ASSERT_NE(tip, nullptr);
    const std::string error = tip;
    EXPECT_NE(error.find(session.packages()), std::string::npos) << error;
    EXPECT_NE(err.find("memwarden-notify: " + error + "\n"), std::string::npos) << err;
    GtkWidget* alert = only_dialog();
    ASSERT_NE(alert, nullptr);
    if (!alert_dialog_road()) {
        EXPECT_EQ(int_property(alert, "message-type"), GTK_MESSAGE_ERROR);
    }
    EXPECT_EQ(string_property(alert, "text"), "Could not write the evidence tarball");
    EXPECT_EQ(string_property(alert, "secondary-text"), error);
    gtk_window_close(GTK_WINDOW(alert));
    iterate_pending();

    // The next click starts without the old tooltip; a view clears the text.
    fs::remove_all(session.packages());
    click_package(w);
    EXPECT_EQ(w.notice(), "Packaged");
    EXPECT_EQ(gtk_widget_get_tooltip_text(GTK_WIDGET(w.state->notice_label.get())), nullptr);
    w.click("Analyze");
    EXPECT_EQ(w.notice(), "");
}

// Removes the folder when this test created it and left it empty.
void remove_if_created_empty(const std::string& folder, bool existed) {
    if (!existed) ::rmdir(folder.c_str());
}

TEST_F(ActionsTest, AnUnwritablePackageFolderFallsBackToThePerUserFolder) {
    TempDir tmp;
    write_file(tmp / "file", "");
    WindowSession session(demo_state_dir());
    session.set("MEMWARDEN_PACKAGE_DIR", tmp / "file/packages");  // ENOTDIR

    // The real per-user folder is written: note what exists, remove exactly
    // what this test adds.
    const std::string data = user_data_dir();
    std::vector<std::pair<std::string, bool>> levels;
    for (std::string p = path_join(data, "packages"); p.size() > 1 && p != "/root" && p != env_var("HOME");
         p = path_parent(p))
        levels.emplace_back(p, fs::exists(p));
    std::vector<std::string> before;
    if (fs::is_directory(path_join(data, "packages")))
        for (const auto& entry : fs::directory_iterator(path_join(data, "packages")))
            before.push_back(entry.path().string());

    {
        OpenWindow w("status");
        click_package(w);
        EXPECT_EQ(w.notice(), "Packaged");
    }
    std::vector<std::string> added;
    for (const auto& entry : fs::directory_iterator(path_join(data, "packages")))
        if (std::find(before.begin(), before.end(), entry.path().string()) == before.end())
            added.push_back(entry.path().string());
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(path_file_name(added.front()).starts_with("memwarden-"));
    fs::remove(added.front());
    for (const auto& [folder, existed] : levels) remove_if_created_empty(folder, existed);
}

}  // namespace
}  // namespace memwarden
