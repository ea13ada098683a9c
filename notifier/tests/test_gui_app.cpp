// The application shell run for real: run_gui in this process on the test
// session's display and private bus, with a stand-in GTK notification server,
// activation tokens, an opened archive and a second owner of the application
// id; and the "startup" handler's icon path.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "package/package.hpp"
#include "window/app.hpp"
#include "gui_window_support.hpp"
#include "support/dbus_harness.hpp"
#include "util/process.hpp"

// From GDK's X11 backend; its header brings in Xlib, whose macros clash with
// ordinary names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace memwarden {
namespace {

using namespace memwarden::testing;
namespace fs = std::filesystem;

// Every test here runs run_gui against the session's bus. The fixture checks for that bus only
// after the base GTK setup has run.
class AppShellTest : public GtkTest {
protected:
    void SetUp() override {
        GtkTest::SetUp();
        MEMWARDEN_REQUIRE_TEST_BUS();
    }
};

// Runs run_gui; once its window is shown, `look` sees it, then the window is
// closed, which ends run_gui. Returns whether a window was seen.
bool run_gui_and_close(std::string action, std::optional<std::string> token, std::optional<OpenedPackage> package,
                       const std::function<void(GtkWindow*)>& look) {
    // This state is shared with the timeout callback through its gpointer. It stays on this stack
    // frame for the whole blocking run_gui call. The callable is held by pointer, not copied.
    struct Watch {
        const std::function<void(GtkWindow*)>* look;
        bool seen = false;
        int ticks = 0;
    } watch{&look};
    // The callback polls every 20 ms, so 1000 ticks make the 20 s bound noted below.
    const guint source = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            // Only a mapped application window counts, so `look` sees the window once it is on
            // screen, not while it is being built.
            for (GtkWindow* window : OpenWindow::toplevels()) {
                if (!GTK_IS_APPLICATION_WINDOW(window) || !gtk_widget_get_mapped(GTK_WIDGET(window))) continue;
                w->seen = true;
                (*w->look)(window);
                // Destroying the window ends run_gui. Returning right away means at most one
                // window is looked at per tick.
                gtk_window_destroy(window);
                return G_SOURCE_CONTINUE;
            }
            // Bounded: after 20 s whatever is open goes.
            if (++w->ticks > 1000)
                for (GtkWindow* window : OpenWindow::toplevels()) gtk_window_destroy(window);
            // The source is kept alive here and removed only after run_gui has returned.
            return G_SOURCE_CONTINUE;
        },
        &watch);
    // This blocks in run_gui's main loop, which is the loop that dispatches the polling source
    // above.
    run_gui(std::move(action), std::move(token), std::move(package));
    // The source must be removed before `watch` leaves scope, or a later loop iteration would call
    // back into a dead frame.
    g_source_remove(source);
    iterate_pending();
    return watch.seen;
}

// With no server, nothing is sent. With a server, exactly one RemoveNotification is sent, and it
// is already logged when the window appears. A server that answers with an error still lets the
// window open.
TEST_F(AppShellTest, WithdrawsTheNotificationOnlyFromAPresentServer) {
    WindowSession session(demo_state_dir());
    const struct {
        const char* name;
        bool server;
        bool fails;
    } cases[] = {{"no server", false, false}, {"server", true, false}, {"server answers with an error", true, true}};
    for (const auto& c : cases) {
        const std::string log = session.path(std::string("calls-") + (c.fails ? "fail" : "ok"));
        // The server is declared inside the loop, so each case starts with only the fake it asks
        // for.
        std::unique_ptr<Launched> server;
        if (c.server) {
            std::vector<std::string> args{log};
            if (c.fails) args.push_back("--fail");
            server = start_fake("gtk_notifications.py", "org.gtk.Notifications", args);
        }
        // Detection must agree with whether a fake owns org.gtk.Notifications in this case.
        EXPECT_EQ(gtk_notifications_available(), c.server) << c.name;
        std::string title;
        std::size_t calls_when_shown = 0;
        EXPECT_TRUE(run_gui_and_close("analyze", std::nullopt, std::nullopt, [&](GtkWindow* w) {
            title = gtk_window_get_title(w);
            // The calls are counted at the moment the window is visible, which proves the
            // withdrawal came before the window opened.
            if (c.server) calls_when_shown = read_calls(log).size();
        })) << c.name;
        EXPECT_EQ(title, "Zaviz IRAD · Memwarden Analyze") << c.name;
        if (!c.server) continue;
        // Withdrawn beside GTK's start, but before the window opened.
        EXPECT_EQ(calls_when_shown, 1u) << c.name;
        const auto calls = read_calls(log);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].member, "RemoveNotification");
        // The body is the application id followed by the notification id.
        EXPECT_EQ(variant_text(calls[0].body.get()), "('org.larkfen.memWarden', 'spd-corruption')");
    }
}

// The _NET_STARTUP_ID the X server holds for the window, as xprop prints it.
std::string x11_startup_id(GtkWindow* window) {
    // Sentinel strings take the place of a property value, so a non-X11 display or a missing xprop
    // fails the comparison with a readable reason. The type is looked up by name to avoid
    // including the X11 header.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !G_TYPE_CHECK_INSTANCE_TYPE(surface, g_type_from_name("GdkX11Surface"))) return "(not x11)";
    const auto xid = gdk_x11_surface_get_xid(surface);
    auto out = run_program({"xprop", "-id", std::to_string(xid), "_NET_STARTUP_ID"});
    // xprop ends its output with a newline, which trim removes before comparing.
    return out ? trim(out.value().out) : "(no xprop)";
}

// Surrounding blanks are trimmed before both variables are exported, while the window gets the
// untrimmed token. Blank, empty or absent tokens export nothing, and for them the window property
// is not checked.
TEST_F(AppShellTest, ExportsTheTrimmedTokenAndHandsTheWindowTheWholeOne) {
    WindowSession session(demo_state_dir());
    const struct {
        const char* name;
        std::optional<std::string> token;
        const char* exported;  // null: left as it was
        const char* startup_id;
    } cases[] = {
        {"blanks around", std::string(" \ttok-7\n "), "tok-7", "_NET_STARTUP_ID(UTF8_STRING) = \" \\ttok-7\\n \""},
        {"empty", std::string(), nullptr, nullptr},
        {"only blanks", std::string(" \xC2\xA0 "), nullptr, nullptr},
        {"none", std::nullopt, nullptr, nullptr},
        // A token no real server sends counts as none: neither exported
        // (every later helper would inherit it) nor handed to the window.
        {"a peer's 200,000 bytes", std::string(200000, 't'), nullptr, "_NET_STARTUP_ID:  not found."},
        {"a newline inside", std::string("tok\nEVIL=1"), nullptr, "_NET_STARTUP_ID:  not found."},
    };
    for (const auto& c : cases) {
        // Both variables are reset for each case, so a case that exports nothing still reads
        // "before" rather than the token left by the previous case.
        session.set("XDG_ACTIVATION_TOKEN", "before");
        session.set("DESKTOP_STARTUP_ID", "before");
        std::string startup_id;
        EXPECT_TRUE(run_gui_and_close("status", c.token, std::nullopt, [&](GtkWindow* w) {
            startup_id = x11_startup_id(w);
        })) << c.name;
        EXPECT_EQ(env_var("XDG_ACTIVATION_TOKEN"), c.exported ? c.exported : "before") << c.name;
        EXPECT_EQ(env_var("DESKTOP_STARTUP_ID"), c.exported ? c.exported : "before") << c.name;
        // A null expectation means this case does not check the window property.
        if (c.startup_id) {
            EXPECT_EQ(startup_id, c.startup_id) << c.name;
        }
    }
}

// A real archive is built from the demo state and opened, and the opened package is handed to
// run_gui. Its extracted folder must exist while the window is shown and be gone once run_gui
// returns.
TEST_F(AppShellTest, KeepsAnOpenedArchiveUntilTheWindowHasClosed) {
    WindowSession session(demo_state_dir());
    auto loaded = load_state(std::nullopt);
    auto archive = build_package(loaded.share, loaded.state_dir, loaded.config, loaded.events, loaded.analysis,
                                 session.packages());
    ASSERT_TRUE(archive) << archive.error();
    auto opened = open_package(archive.value());
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(opened.value().temp_dir.has_value());
    // The path is copied now because the package itself is moved into run_gui below.
    const std::string extracted = opened.value().temp_dir->path();
    ASSERT_TRUE(fs::is_directory(extracted));

    bool present_while_open = false;
    std::string title;
    EXPECT_TRUE(run_gui_and_close("report", std::nullopt, std::move(opened.value()), [&](GtkWindow* w) {
        present_while_open = fs::is_directory(extracted);
        title = gtk_window_get_title(w);
    }));
    EXPECT_TRUE(present_while_open);
    EXPECT_EQ(title, "Zaviz IRAD · Memwarden Report");
    EXPECT_FALSE(fs::exists(extracted));
}

TEST_F(AppShellTest, OpensItsOwnWindowWhileAnotherProcessOwnsTheApplicationId) {
    WindowSession session(demo_state_dir());
    const std::string owner_script = session.path("owner.py");
    write_file(owner_script,
               "import sys\n"
               "sys.path.insert(0, '" +
                   fakes_dir() +
                   "')\n"
                   "from fake_bus import GLib, connect, own_name, run\n"
                   "connection = connect()\n"
                   "own_name(connection, 'org.larkfen.memWarden')\n"
                   "run(GLib.MainLoop())\n");
    auto owner = std::make_unique<Launched>(std::vector<std::string>{"/usr/bin/python3", owner_script});
    // The test waits for the other process to own the name first, so run_gui cannot win the name
    // by starting earlier.
    ASSERT_TRUE(wait_until([&] { return session_name_has_owner("org.larkfen.memWarden"); }));

    std::string title;
    EXPECT_TRUE(run_gui_and_close("report", std::nullopt, std::nullopt,
                                  [&](GtkWindow* w) { title = gtk_window_get_title(w); }));
    EXPECT_EQ(title, "Zaviz IRAD · Memwarden Report");
    // Opening its own window leaves the other owner running.
    EXPECT_TRUE(owner->running());
}

// The share's icons folder joins the theme search path only when icons/hicolor is a directory,
// including one reached through a symlink. A regular file or a missing folder adds nothing, and
// the default icon name is set in every case.
TEST_F(AppShellTest, StartupAddsTheShareIconsOnlyWhenTheyHoldHicolor) {
    TempDir tmp;
    make_dirs(tmp / "dir/icons/hicolor");
    write_file(tmp / "file/icons/hicolor", "");
    make_dirs(tmp / "none/icons");
    make_dirs(tmp / "target/hicolor");
    make_dirs(tmp / "link/icons");
    fs::create_directory_symlink(tmp / "target/hicolor", tmp / "link/icons/hicolor");
    const struct {
        const char* share;
        bool added;
    } cases[] = {{"dir", true}, {"file", false}, {"none", false}, {"link", true}};

    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    auto on_path = [&](const std::string& folder) {
        // The returned array is newly allocated, which is why it is freed with g_strfreev after
        // the scan.
        char** paths = gtk_icon_theme_get_search_path(theme);
        bool found = false;
        for (char** p = paths; p && *p; ++p) found = found || folder == *p;
        g_strfreev(paths);
        return found;
    };
    for (const auto& c : cases) {
        ScopedEnv share("MEMWARDEN_SHARE", tmp / c.share);
        // The handler is called directly, with no application and no user data.
        on_startup(nullptr, nullptr);
        // The expected entry is the share's icons folder, not its hicolor child. Each case's
        // folder is distinct, so entries added by earlier cases cannot make a later check pass.
        EXPECT_EQ(on_path(tmp / (std::string(c.share) + "/icons")), c.added) << c.share;
        EXPECT_STREQ(gtk_window_get_default_icon_name(), "org.larkfen.memWarden");
    }

    // The build's own share folder makes the application icon findable.
    ScopedEnv share("MEMWARDEN_SHARE", build_share_dir());
    // With the build's real share folder, the application icon must resolve by name.
    on_startup(nullptr, nullptr);
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "org.larkfen.memWarden"));
}

}  // namespace
}  // namespace memwarden
