/*
 * Builds one CSS sheet for the report and keeps a single process-wide provider loaded with the
 * version for the current theme tone. The sheet is made of fixed layout rules, then one monospace
 * colour rule per palette entry that has a class, then a scrollbar rule. install_report_css
 * creates and registers the provider on the first call that finds a default display, and hooks
 * both theme settings to sync_report_theme. That function reloads the sheet only when the tone has
 * changed, but passes the tone on to the markup every time, and does nothing until the provider
 * exists.
 */
#include "window/style.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include "render/palette.hpp"

namespace memwarden {

namespace {

// These rules do not depend on the tone: borders and shading use alpha(currentColor, …), so they
// follow the text colour of either theme.
constexpr std::string_view kLayoutCss =
    "label.memwarden-md-h1 { font-weight: 700; font-size: 18pt; margin-top: 8px; }\n"
    "label.memwarden-md-h2 { font-weight: 700; font-size: 15pt; margin-top: 10px; }\n"
    "label.memwarden-md-h3 { font-weight: 600; font-size: 13pt; margin-top: 8px; }\n"
    "label.memwarden-md-li { margin-left: 8px; }\n"
    "label.memwarden-md-pre { font-family: monospace; }\n"
    ".memwarden-md-table { margin: 8px 0 12px 0; }\n"
    ".memwarden-md-th, .memwarden-md-td { padding: 5px 10px; border: 1px solid alpha(currentColor, 0.18); }\n"
    ".memwarden-md-th { font-weight: 700; background-color: alpha(currentColor, 0.10); }\n"
    ".memwarden-md-td-alt { background-color: alpha(currentColor, 0.04); }\n";

constexpr std::string_view kScrollbarCss = "scrollbar slider { min-width: 8px; min-height: 8px; }\n";

// The one provider of the process, and the tone its sheet was made for.
GtkCssProvider* g_provider = nullptr;
// This is only a starting value: install_report_css calls load_sheet before sync_report_theme can
// get past its null check, so any comparison sees a tone that was really loaded.
ThemeTone g_loaded_tone = ThemeTone::Dark;

// Loading replaces the provider's whole contents, and the tone is recorded so sync_report_theme
// can skip a reload that would change nothing.
void load_sheet(ThemeTone tone) {
    const std::string css = report_css(tone);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // Deprecated from GTK 4.12 on in favour of a call 4.8 lacks.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_css_provider_load_from_data(g_provider, css.data(), static_cast<gssize>(css.size()));
    G_GNUC_END_IGNORE_DEPRECATIONS
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_loaded_tone = tone;
}

// The notify arguments are ignored; either setting changing leads to the same full re-check.
void on_theme_setting(GObject*, GParamSpec*, gpointer) {
    sync_report_theme();
}

}  // namespace

std::string report_css(ThemeTone tone) {
    std::string css(kLayoutCss);
    for (const PaletteEntry& entry : report_palette()) {
        // Entries without a class get no rule.
        if (entry.e820_class == nullptr) continue;
        // Doubled braces are fmt escapes for literal braces: class "x" with dark colour "#abc" in
        // Dark gives "label.x { font-family: monospace; color: #abc; }".
        css += fmt::format("label.{} {{ font-family: monospace; color: {}; }}\n", entry.e820_class,
                           tone == ThemeTone::Dark ? entry.dark : entry.light);
    }
    css += kScrollbarCss;
    return css;
}

ThemeTone settings_tone(GtkSettings* settings) {
    gboolean prefer_dark = FALSE;
    // g_autofree frees the name at scope end; an unset name reaches theme_tone as "".
    g_autofree char* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    const ThemeTone tone = theme_tone(prefer_dark != FALSE, theme_name != nullptr ? theme_name : "");
    return tone;
}

void install_report_css() {
    // Runs once per process: the provider, its registration and the two signal connections are
    // never repeated.
    if (g_provider != nullptr) return;
    GdkDisplay* display = gdk_display_get_default();
    // With no display nothing is created, so a later call can still install.
    if (display == nullptr) return;
    GtkSettings* settings = gtk_settings_get_for_display(display);
    g_provider = gtk_css_provider_new();  // kept for the life of the process
    const ThemeTone tone = settings_tone(settings);
    load_sheet(tone);
    set_report_tone(tone);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(g_provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_USER);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_setting), nullptr);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting), nullptr);
}

void sync_report_theme() {
    if (g_provider == nullptr) return;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    const ThemeTone tone = settings_tone(gtk_settings_get_for_display(display));
    // The markup tone is set even when the sheet is kept, so both always agree with the settings.
    if (tone != g_loaded_tone) load_sheet(tone);
    set_report_tone(tone);
}

}  // namespace memwarden
