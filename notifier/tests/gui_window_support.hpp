#pragma once
// Shared pieces of the report-window tests: a session with fake pkexec,
// systemctl and helpers, a registered application to hang windows on, a
// window that goes away with the test, and readers of dialogs and the
// clipboard. Header-only; the tests run under scripts/test-session.sh.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/package.hpp"
#include "support/fake_programs.hpp"
#include "support/fixtures.hpp"
#include "support/gtk_test.hpp"
#include "util/text.hpp"
#include "window/views.hpp"
#include "window/window.hpp"

namespace memwarden::testing {

// The build folder: the share folder (templates, config, icons) is laid out
// at its top.
inline std::string build_share_dir() {
    return MEMWARDEN_BUILD_DIR;
}

// The environment a window test runs in: fake pkexec (runs its arguments) and
// systemctl (prints nothing) first on PATH, helpers in a folder of their own,
// the share folder of the build, the state folder given, packages and work
// folders in the test's temporary folder. Everything is restored at the end.
class WindowSession {
public:
    explicit WindowSession(const std::string& state_dir)
        : bin_(tmp_ / "bin"), libexec_(tmp_ / "libexec"), packages_(tmp_ / "packages") {
        make_dirs(bin_);
        make_dirs(libexec_);
        make_dirs(tmp_ / "work");
        write_script(bin_ + "/pkexec", "exec \"$@\"\n");
        write_script(bin_ + "/systemctl", "exit 0\n");
        const auto path = env_var("PATH");
        set("PATH", bin_ + ":" + path.value_or("/usr/bin:/bin"));
        set("MEMWARDEN_SHARE", build_share_dir());
        set("MEMWARDEN_LIBEXEC", libexec_);
        set("MEMWARDEN_STATE_DIR", state_dir);
        set("MEMWARDEN_PACKAGE_DIR", packages_);
        set("TMPDIR", tmp_ / "work");
    }

    void set(const std::string& name, std::optional<std::string> value) {
        env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
    }

    // A helper script ("pkexec-probe", "pkexec-recover") run through the fake pkexec.
    void helper(const std::string& name, const std::string& body) { write_script(libexec_ + "/" + name, body); }

    const TempDir& tmp() const { return tmp_; }
    std::string path(const std::string& name) const { return tmp_ / name; }
    const std::string& packages() const { return packages_; }

private:
    TempDir tmp_;
    std::string bin_;
    std::string libexec_;
    std::string packages_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// A copy of the demo state folder without its last timeline line: the state
// before the in-band fix, with Fix enabled.
inline std::string demo_before_fix(const TempDir& tmp) {
    const std::string target = tmp / "demo-before-fix";
    std::filesystem::copy(demo_state_dir(), target, std::filesystem::copy_options::recursive);
    std::vector<std::string> lines = split_lines(read_file(target + "/timeline.jsonl"));
    lines.pop_back();
    write_file(target + "/timeline.jsonl", join(lines, "\n") + "\n");
    return target;
}

// One registered, non-unique application per process, for the windows.
inline GtkApplication* test_application() {
    static GtkApplication* application = [] {
        auto* app = GTK_APPLICATION(g_object_new(GTK_TYPE_APPLICATION, "application-id", "org.larkfen.memWarden",
                                                 "flags", G_APPLICATION_NON_UNIQUE, nullptr));
        GError* error = nullptr;
        if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
            ADD_FAILURE() << "register: " << (error ? error->message : "?");
            g_clear_error(&error);
        }
        return app;
    }();
    return application;
}

// The report window of one launch, destroyed with the object.
class OpenWindow {
public:
    explicit OpenWindow(WindowLaunch launch) : state(build_window(test_application(), launch)) {
        window = GTK_WIDGET(g_object_ref(state->window.get()));
    }
    explicit OpenWindow(const std::string& action) : OpenWindow(WindowLaunch{action, std::nullopt, nullptr}) {}
    ~OpenWindow() {
        for (GtkWindow* dialog : toplevels())
            if (dialog != GTK_WINDOW(window)) gtk_window_destroy(dialog);
        gtk_window_destroy(GTK_WINDOW(window));
        g_object_unref(window);
        iterate_pending();
    }
    OpenWindow(const OpenWindow&) = delete;
    OpenWindow& operator=(const OpenWindow&) = delete;

    std::string title() const { return gtk_window_get_title(GTK_WINDOW(window)); }
    std::string header_title() const { return gtk_label_get_text(state->title_label.get()); }
    std::string notice() const { return gtk_label_get_text(state->notice_label.get()); }
    GtkWidget* content() const { return GTK_WIDGET(state->content_box.get()); }
    GtkWidget* fix() const { return GTK_WIDGET(state->fix_button.get()); }
    std::string fix_tooltip() const {
        const char* text = gtk_widget_get_tooltip_text(fix());
        return text ? text : "";
    }

    // A button of the bar by its label.
    GtkWidget* button(const std::string& label) const {
        for (GtkWidget* b : find_by_type(window, GTK_TYPE_BUTTON))
            if (const char* l = gtk_button_get_label(GTK_BUTTON(b)); l && label == l) return b;
        ADD_FAILURE() << "no button " << label;
        return nullptr;
    }
    void click(const std::string& label) const { g_signal_emit_by_name(button(label), "clicked"); }

    static std::vector<GtkWindow*> toplevels() {
        std::vector<GtkWindow*> out;
        GListModel* list = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
            auto* w = GTK_WINDOW(g_list_model_get_item(list, i));
            out.push_back(w);
            g_object_unref(w);
        }
        return out;
    }

    std::shared_ptr<ReportWindow> state;
    GtkWidget* window;
};

// The message dialogs open now (older-GTK confirmations and alerts).
inline std::vector<GtkWidget*> message_dialogs() {
    std::vector<GtkWidget*> out;
    for (GtkWindow* w : OpenWindow::toplevels())
        if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w))) out.push_back(GTK_WIDGET(w));
    return out;
}

inline std::string string_property(gpointer object, const char* name) {
    char* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

inline int int_property(gpointer object, const char* name) {
    int value = 0;
    g_object_get(object, name, &value, nullptr);
    return value;
}

// The clipboard's text, read back through GDK (bounded wait).
inline std::optional<std::string> clipboard_text(GtkWidget* widget) {
    struct Read {
        bool done = false;
        std::optional<std::string> text;
    };
    // Left behind on a timeout: the callback may still come.
    auto* read = new Read;
    gdk_clipboard_read_text_async(
        gtk_widget_get_clipboard(widget), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Read*>(data);
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            if (text) r->text = text;
            g_free(text);
            r->done = true;
        },
        read);
    if (!iterate_until([&] { return read->done; })) {
        ADD_FAILURE() << "the clipboard did not answer";
        return std::nullopt;
    }
    std::optional<std::string> text = std::move(read->text);
    delete read;
    return text;
}

inline bool file_exists(const std::string& path) {
    return std::filesystem::exists(path);
}

}  // namespace memwarden::testing
