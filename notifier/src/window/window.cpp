/*
 * Builds the report window and wires its handlers. build_window creates a shared ReportWindow
 * record and builds the header, the scrolled report list and the button bar. It stores retained
 * widget references in the record and gives that record to the view and Fix button handlers, while
 * the theme and destroy handlers hold only a weak pointer. It then shows the first view, using the
 * launch's preload when it matches, and moves focus to the first usable view button. Finally it
 * waits for any pending notification withdrawal and presents the window. Each view button calls
 * show_view with its fixed word and no preload, so every click loads afresh.
 */
#include "window/window.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include "bus/identifiers.hpp"
#include "window/actions.hpp"
#include "window/decisions.hpp"
#include "render/report_list.hpp"
#include "window/style.hpp"

namespace memwarden {

void on_status_clicked(GtkButton*, const std::shared_ptr<ReportWindow>& window) {
    show_view(*window, "status");
}
void on_analyze_clicked(GtkButton*, const std::shared_ptr<ReportWindow>& window) {
    show_view(*window, "analyze");
}
void on_report_clicked(GtkButton*, const std::shared_ptr<ReportWindow>& window) {
    show_view(*window, "report");
}
void on_probe_clicked(GtkButton*, const std::shared_ptr<ReportWindow>& window) {
    show_view(*window, "probe");
}

// report_text is the pointer shared with the record, so Copy takes whatever source text the
// current view left there; the "Copied" notice lasts until the next show_view clears it.
void on_copy_clicked(GtkButton*, GtkWindow* window, const std::shared_ptr<std::string>& report_text,
                     GtkLabel* notice_label) {
    GdkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(window));
    gdk_clipboard_set_text(clipboard, report_text->c_str());
    set_label_text(notice_label, "Copied");
}

void on_window_realize(GtkWidget* window, const std::string& token) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(window);
    if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (gtk_check_version(4, 10, 0) != nullptr) return;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    // The surface can still be missing, in which case only the display got the token.
    if (surface == nullptr) return;
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_TOPLEVEL(surface)) gdk_toplevel_set_startup_id(GDK_TOPLEVEL(surface), token.c_str());
#endif
}

namespace {

GtkWidget* titled_header(GtkWidget* title_label) {
    GtkWidget* header = gtk_header_bar_new();
    // Nothing goes before the colon, so the left side gets no window buttons and the icon packed
    // at the start stands alone there.
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":minimize,maximize,close");
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), title_label);
    GtkWidget* icon = gtk_image_new_from_icon_name(kApplicationId);
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 32);
    gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), icon);
    return header;
}

void set_margins(GtkWidget* widget, int start, int end, int top, int bottom) {
    gtk_widget_set_margin_start(widget, start);
    gtk_widget_set_margin_end(widget, end);
    gtk_widget_set_margin_top(widget, top);
    gtk_widget_set_margin_bottom(widget, bottom);
}

// Page Up, Page Down, Home and End scroll the report wherever the focus is
// (it starts on the view buttons). Keys the focused widget uses itself (a
// report label's cursor, the list's own scrolling) never get here.
void scroll_report_from_anywhere(GtkWindow* window, GtkScrolledWindow* scrolled) {
    GtkEventController* keys = gtk_event_controller_key_new();
    connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(
        keys, "key-pressed", [scrolled](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state) {
            // Keys with Ctrl, Shift or Alt pass through untouched, so combinations the focused
            // widget or the application bind keep working.
            if ((state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK)) != 0) return gboolean(FALSE);
            GtkScrollType scroll;
            switch (keyval) {
                case GDK_KEY_Page_Up:
                case GDK_KEY_KP_Page_Up:
                    scroll = GTK_SCROLL_PAGE_BACKWARD;
                    break;
                case GDK_KEY_Page_Down:
                case GDK_KEY_KP_Page_Down:
                    scroll = GTK_SCROLL_PAGE_FORWARD;
                    break;
                case GDK_KEY_Home:
                case GDK_KEY_KP_Home:
                    scroll = GTK_SCROLL_START;
                    break;
                case GDK_KEY_End:
                case GDK_KEY_KP_End:
                    scroll = GTK_SCROLL_END;
                    break;
                default:
                    return gboolean(FALSE);
            }
            gboolean handled = FALSE;
            // The scroll-child keybinding signal does the scrolling; its own result is ignored,
            // and the key counts as handled once it matched.
            g_signal_emit_by_name(scrolled, "scroll-child", scroll, FALSE, &handled);
            return gboolean(TRUE);
        });
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

using ViewHandler = void (*)(GtkButton*, const std::shared_ptr<ReportWindow>&);

void connect_view_button(GtkButton* button, ViewHandler handler, const std::shared_ptr<ReportWindow>& state) {
    // Each lambda holds a strong copy of the record, which in turn holds the buttons; the window's
    // destroy handler breaks this cycle by releasing the widgets.
    connect_signal<void(GtkButton*)>(button, "clicked", [handler, state](GtkButton* b) { handler(b, state); });
}

// The bar under the report: the four views, the notice next to Fix, then
// Package and Copy. Fills the record's button and notice fields and connects
// every button; the record's window field must be set.
GtkWidget* button_bar(const std::shared_ptr<ReportWindow>& state, bool viewing_package) {
    GtkWindow* window = state->window.get();
    GtkWidget* status = gtk_button_new_with_label("Status");
    GtkWidget* analyze = gtk_button_new_with_label("Analyze");
    GtkWidget* report = gtk_button_new_with_label("Report");
    GtkWidget* probe = gtk_button_new_with_label("Probe");
    GtkWidget* fix = gtk_button_new_with_label("Fix");
    GtkWidget* package = gtk_button_new_with_label("Package");
    GtkWidget* copy = gtk_button_new_with_label("Copy");
    GtkWidget* notice = gtk_label_new(nullptr);
    gtk_widget_add_css_class(notice, "dim-label");

    // A package cannot be packaged again, so Package is disabled while one is viewed.
    gtk_widget_set_sensitive(package, !viewing_package);
    gtk_widget_set_tooltip_text(package, PACKAGE_TOOLTIP);
    gtk_widget_set_tooltip_text(probe, PROBE_TOOLTIP);

    // Retained references keep these widgets valid through the record until release_widgets runs
    // at destroy.
    state->status_button = ObjectRef<GtkButton>::retain(GTK_BUTTON(status));
    state->analyze_button = ObjectRef<GtkButton>::retain(GTK_BUTTON(analyze));
    state->report_button = ObjectRef<GtkButton>::retain(GTK_BUTTON(report));
    state->probe_button = ObjectRef<GtkButton>::retain(GTK_BUTTON(probe));
    state->fix_button = ObjectRef<GtkButton>::retain(GTK_BUTTON(fix));
    state->notice_label = ObjectRef<GtkLabel>::retain(GTK_LABEL(notice));

    connect_view_button(GTK_BUTTON(status), on_status_clicked, state);
    connect_view_button(GTK_BUTTON(analyze), on_analyze_clicked, state);
    connect_view_button(GTK_BUTTON(report), on_report_clicked, state);
    connect_view_button(GTK_BUTTON(probe), on_probe_clicked, state);
    // The buttons' handlers may hold the window and the notice label plainly:
    // they cannot fire once the window, and the buttons in it, are gone.
    connect_signal<void(GtkButton*)>(
        fix, "clicked", [state, fix, window](GtkButton* b) { on_fix_clicked(b, state, GTK_BUTTON(fix), window); });
    // Copy captures only the shared text, not the whole record.
    connect_signal<void(GtkButton*)>(copy, "clicked", [window, text = state->report_text, notice](GtkButton* b) {
        on_copy_clicked(b, window, text, GTK_LABEL(notice));
    });
    connect_signal<void(GtkButton*)>(
        package, "clicked", [notice, window](GtkButton* b) { on_package_clicked(b, GTK_LABEL(notice), window); });

    // The expanding spacer pushes the notice and the action buttons to the right end of the bar.
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    set_margins(bar, 10, 10, 8, 8);
    for (GtkWidget* child : {status, analyze, report, probe, spacer, notice, fix, package, copy})
        gtk_box_append(GTK_BOX(bar), child);
    return bar;
}

}  // namespace

std::shared_ptr<ReportWindow> build_window(GtkApplication* application, const WindowLaunch& launch) {
    auto state = std::make_shared<ReportWindow>();
    // Set before show_view so that the first load reads the package instead of the live state.
    if (launch.package) state->package_root = launch.package->root;

    // A provisional title; show_view replaces it with the one for the action's view.
    const std::string first_title = window_title("status");
    GtkWindow* window =
        GTK_WINDOW(g_object_new(GTK_TYPE_APPLICATION_WINDOW, "application", application, "title", first_title.c_str(),
                                "default-width", 1024, "default-height", 680, nullptr));
    gtk_window_set_icon_name(window, kApplicationId);

    if (launch.token) {
        gtk_window_set_startup_id(window, launch.token->c_str());
        connect_signal<void(GtkWidget*)>(window, "realize",
                                         [token = *launch.token](GtkWidget* w) { on_window_realize(w, token); });
    }

    GtkWidget* title_label = gtk_label_new(nullptr);
    gtk_window_set_titlebar(window, titled_header(title_label));

    GtkListView* content_list = report_list_new();
    // Never showing a horizontal scrollbar keeps the list within the window's width; vertical
    // scrolling appears only when needed.
    GtkWidget* scrolled = GTK_WIDGET(g_object_new(GTK_TYPE_SCROLLED_WINDOW, "hscrollbar-policy", GTK_POLICY_NEVER,
                                                  "vscrollbar-policy", GTK_POLICY_AUTOMATIC, "hexpand", TRUE, "vexpand",
                                                  TRUE, "child", content_list, nullptr));
    scroll_report_from_anywhere(window, GTK_SCROLLED_WINDOW(scrolled));

    // These fields must be in place before button_bar, which reads state->window.
    state->window = ObjectRef<GtkWindow>::retain(window);
    state->title_label = ObjectRef<GtkLabel>::retain(GTK_LABEL(title_label));
    state->content_list = ObjectRef<GtkListView>::retain(content_list);
    GtkWidget* bar = button_bar(state, launch.package != nullptr);
    // Report markup carries its colours: a change of theme renders the shown
    // view again (the style sheet follows by itself).
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
    // The ids are kept because the settings object outlives the window; the destroy handler
    // disconnects them.
    std::vector<gulong> theme_handlers;
    for (const char* setting : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"})
        theme_handlers.push_back(connect_signal<void(GObject*, GParamSpec*)>(
            settings, setting, [weak = std::weak_ptr<ReportWindow>(state)](GObject*, GParamSpec*) {
                // sync_report_theme updates the sheet and the markup tone first. This window
                // re-renders only if the tone it last drew with differs, so a theme-name change
                // that keeps the tone costs nothing. The weak pointer keeps the handler from
                // holding the record alive.
                sync_report_theme();
                auto held = weak.lock();
                if (held && held->rendered_tone != report_tone()) rerender_view(*held);
            }));
    // The record holds the widgets and their handlers hold the record: let go
    // of the widgets with the window, so that both can be freed.
    connect_signal<void(GtkWidget*)>(window, "destroy",
                                     [weak = std::weak_ptr<ReportWindow>(state), settings, theme_handlers](GtkWidget*) {
                                         for (gulong id : theme_handlers) g_signal_handler_disconnect(settings, id);
                                         if (auto held = weak.lock()) held->release_widgets();
                                     });

    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(root), scrolled);
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(root), bar);
    gtk_window_set_child(window, root);

    // The preload may be null or be for another view; show_view then loads the view itself.
    show_view(*state, launch.action, launch.preload.get());
    // Without a focus widget GTK focuses the first selectable report label
    // when the window maps, which shows its whole text selected; start on the
    // first view button that can be used instead.
    for (GtkButton* button : {state->status_button.get(), state->analyze_button.get(), state->report_button.get(),
                              state->probe_button.get()}) {
        // The shown view's own button is insensitive, so a window opened on Status starts focused
        // on Analyze.
        if (!gtk_widget_get_sensitive(GTK_WIDGET(button))) continue;
        gtk_window_set_focus(window, GTK_WIDGET(button));
        break;
    }
    // The notification is withdrawn before the window opens.
    if (launch.withdrawal.valid()) launch.withdrawal.wait();
    // Presented only after the focus is chosen and the withdrawal is done, so the window maps in
    // its final state.
    gtk_window_present(window);
    return state;
}

}  // namespace memwarden
