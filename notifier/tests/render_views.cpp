// memwarden-render-views FOLDER: draws each view of the demo state folder on
// the light and on the dark theme and writes PNG files into FOLDER, so a
// person can look at the window without a desktop. "{view}-{theme}.png" is
// the window as shown, "{view}-{theme}-content.png" the whole report area,
// scrolled part included. Prints each path it wrote; exits 1 when one could
// not be drawn. Needs a display: run it under scripts/test-session.sh.
#include <cstdio>
#include <filesystem>
#include <string>

#include "gui_window_support.hpp"
#include "window/app.hpp"

namespace {

using namespace memwarden;
using namespace memwarden::testing;

bool write_view(const std::string& folder, const char* view, const char* theme) {
    OpenWindow w(view);
    if (!iterate_until([&] { return gtk_widget_get_mapped(w.window) && gtk_widget_get_height(w.content()) > 0; }))
        return false;
    iterate_pending();
    // The report area alone is drawn on the window's background, as it shows.
    GdkRGBA background{1, 1, 1, 1};
    const std::string window_colour =
        dominant_colour(w.window, gtk_widget_get_ancestor(w.content(), GTK_TYPE_SCROLLED_WINDOW));
    if (!window_colour.empty()) gdk_rgba_parse(&background, window_colour.c_str());
    bool ok = true;
    for (const auto& [widget, suffix] : {std::pair{w.window, ""}, std::pair{w.content(), "-content"}}) {
        const std::string path = folder + "/" + view + "-" + theme + suffix + ".png";
        if (save_widget_png(widget, path, &background)) {
            std::printf("%s\n", path.c_str());
        } else {
            std::fprintf(stderr, "memwarden-render-views: could not draw %s\n", path.c_str());
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: memwarden-render-views FOLDER\n");
        return 2;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "memwarden-render-views: no display\n");
        return 1;
    }
    const std::string folder = std::filesystem::absolute(argv[1]).string();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "memwarden-render-views: %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }

    WindowSession session(demo_state_dir());
    // The live Probe answers with the hub probe of the demo's latest capture.
    session.helper("pkexec-probe", "cat '" + demo_state_dir() + "/events/20260129T072109Z-recover/hub.json'\n");
    on_startup(nullptr, nullptr);  // the icon theme path, as the program has it

    ThemeSettings theme;
    bool ok = true;
    for (const auto& [name, prefer_dark] : {std::pair{"light", false}, std::pair{"dark", true}}) {
        theme.set(prefer_dark, theme.initial_name());
        for (const char* view : {"status", "analyze", "report", "probe"}) ok = write_view(folder, view, name) && ok;
    }
    return ok ? 0 : 1;
}
