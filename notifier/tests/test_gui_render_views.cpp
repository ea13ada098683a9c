// Renders the four views of the demo state folder to PNG files in the build
// folder ("views/"), so a person can look at the window without a desktop:
// "{view}.png" is the window as shown, "{view}-content.png" the whole report
// area, scrolled part included.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "window/app.hpp"
#include "gui_window_support.hpp"

namespace memwarden {
namespace {

using namespace memwarden::testing;

class RenderViewsTest : public GtkTest {};

// Draws a widget at its allocated size with the window's renderer and saves it.
bool save_png(GtkWidget* widget, const std::string& path, int* width, int* height) {
    *width = gtk_widget_get_width(widget);
    *height = gtk_widget_get_height(widget);
    if (*width <= 0 || *height <= 0) return false;
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, *width, *height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool saved = false;
    if (node != nullptr) {
        GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
        const graphene_rect_t bounds =
            GRAPHENE_RECT_INIT(0, 0, static_cast<float>(*width), static_cast<float>(*height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        saved = gdk_texture_save_to_png(texture, path.c_str());
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return saved;
}

TEST_F(RenderViewsTest, RendersTheDemoStateViewsToPng) {
    WindowSession session(demo_state_dir());
    // The live Probe answers with the hub probe of the demo's latest capture.
    session.helper("pkexec-probe", "cat '" + demo_state_dir() + "/events/20260129T072109Z-recover/hub.json'\n");
    on_startup(nullptr, nullptr);  // the icon theme path, as the program has it
    const std::string out = build_share_dir() + "/views";
    std::filesystem::create_directories(out);

    for (const char* view : {"status", "analyze", "report", "probe"}) {
        OpenWindow w(view);
        ASSERT_TRUE(
            iterate_until([&] { return gtk_widget_get_mapped(w.window) && gtk_widget_get_height(w.content()) > 0; }));
        iterate_pending();
        int width = 0, height = 0;
        EXPECT_TRUE(save_png(w.window, out + "/" + view + ".png", &width, &height)) << view;
        EXPECT_GT(width, 900) << view;
        EXPECT_GT(height, 600) << view;
        EXPECT_TRUE(save_png(w.content(), out + "/" + view + "-content.png", &width, &height)) << view;
        EXPECT_GT(height, 100) << view;
    }
}

}  // namespace
}  // namespace memwarden
