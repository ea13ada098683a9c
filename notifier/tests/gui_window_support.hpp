#pragma once
// Shared pieces of the report-window tests: a session with fake pkexec,
// systemctl and helpers, a registered application to hang windows on, a
// window that goes away with the test, and readers of dialogs and the
// clipboard. Header-only; the tests run under scripts/test-session.sh.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
    explicit OpenWindow(const std::string& action)
        : OpenWindow(WindowLaunch{action, std::nullopt, nullptr, nullptr, {}}) {}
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
    GtkWidget* content() const { return GTK_WIDGET(state->content_list.get()); }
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

    static std::vector<GtkWindow*> toplevels() { return toplevel_windows(); }

    std::shared_ptr<ReportWindow> state;
    GtkWidget* window;
};

// The message dialogs open now: the confirmations and alerts of older GTK,
// and the windows GTK builds for its alert dialogs from 4.10 on.
inline std::vector<GtkWidget*> message_dialogs() {
    std::vector<GtkWidget*> out;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (GtkWindow* w : OpenWindow::toplevels())
        if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w))) out.push_back(GTK_WIDGET(w));
    G_GNUC_END_IGNORE_DEPRECATIONS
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

// Draws a widget at its allocated size with its window's renderer, over
// `background` when given (a widget inside a window has none of its own);
// null when it has no size yet. The caller owns the texture.
inline GdkTexture* render_widget(GtkWidget* widget, const GdkRGBA* background = nullptr) {
    const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
    if (width <= 0 || height <= 0) return nullptr;
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    if (background != nullptr) {
        const graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        gtk_snapshot_append_color(snapshot, background, &area);
    }
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    GdkTexture* texture = nullptr;
    if (node != nullptr) {
        GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
        const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        texture = gsk_renderer_render_texture(renderer, node, &bounds);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return texture;
}

inline bool save_widget_png(GtkWidget* widget, const std::string& path, const GdkRGBA* background = nullptr) {
    GdkTexture* texture = render_widget(widget, background);
    if (texture == nullptr) return false;
    const bool saved = gdk_texture_save_to_png(texture, path.c_str());
    g_object_unref(texture);
    return saved;
}

// The colour most pixels of `area` have as drawn in its window: the
// background its text is read on. "" when nothing could be drawn.
inline std::string dominant_colour(GtkWidget* window, GtkWidget* area) {
    GdkTexture* texture = render_widget(window);
    if (texture == nullptr) return {};
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    std::vector<guchar> pixels(static_cast<std::size_t>(width) * height * 4);
    // Premultiplied ARGB in native byte order; the window is opaque.
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
    g_object_unref(texture);
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(area, window, &bounds)) return {};
    const int x0 = std::clamp(static_cast<int>(bounds.origin.x), 0, width);
    const int y0 = std::clamp(static_cast<int>(bounds.origin.y), 0, height);
    const int x1 = std::clamp(static_cast<int>(bounds.origin.x + bounds.size.width), 0, width);
    const int y1 = std::clamp(static_cast<int>(bounds.origin.y + bounds.size.height), 0, height);
    std::map<guint32, int> counts;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            guint32 pixel;
            std::memcpy(&pixel, &pixels[(static_cast<std::size_t>(y) * width + x) * 4], 4);
            ++counts[pixel & 0xffffffu];
        }
    if (counts.empty()) return {};
    const auto top = std::max_element(counts.begin(), counts.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%06x", top->first);
    return hex;
}

// The theme settings of the default display, set for a while and put back
// as they were when the object goes.
class ThemeSettings {
public:
    ThemeSettings() : settings_(gtk_settings_get_default()) {
        gboolean prefer_dark = FALSE;
        char* name = nullptr;
        g_object_get(settings_, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
        prefer_dark_ = prefer_dark != FALSE;
        name_ = name ? name : "";
        g_free(name);
    }
    ~ThemeSettings() { set(prefer_dark_, name_); }
    ThemeSettings(const ThemeSettings&) = delete;
    ThemeSettings& operator=(const ThemeSettings&) = delete;

    const std::string& initial_name() const { return name_; }
    void set(bool prefer_dark, const std::string& name) const {
        g_object_set(settings_, "gtk-application-prefer-dark-theme", prefer_dark ? TRUE : FALSE, "gtk-theme-name",
                     name.c_str(), nullptr);
        iterate_pending();
    }

private:
    GtkSettings* settings_;
    bool prefer_dark_ = false;
    std::string name_;
};

}  // namespace memwarden::testing
