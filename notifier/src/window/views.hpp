#pragma once
// The report window's state and the view loader: every view is rebuilt from
// disk (or from the probe helper) on each call; nothing is cached.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis.hpp"
#include "render/palette.hpp"
#include "system/config.hpp"
#include "window/gtk_api.hpp"

namespace memwarden {

// The window state the button handlers share. Each handler connection that
// needs it holds a share; every widget field holds its own reference, given
// up when the window is destroyed (see release_widgets).
struct ReportWindow {
    std::optional<std::string> package_root;  // the package viewed; none for the live system
    ObjectRef<GtkWindow> window;
    ObjectRef<GtkLabel> title_label;
    ObjectRef<GtkBox> content_box;
    std::shared_ptr<std::string> report_text = std::make_shared<std::string>();
    bool report_is_markdown = false;            // how report_text is rendered
    ThemeTone rendered_tone = ThemeTone::Dark;  // the theme its colours were made for
    ObjectRef<GtkButton> status_button;
    ObjectRef<GtkButton> analyze_button;
    ObjectRef<GtkButton> report_button;
    ObjectRef<GtkButton> probe_button;
    ObjectRef<GtkButton> fix_button;
    ObjectRef<GtkLabel> notice_label;

    // Drops the widget references, so that the handlers holding shares of
    // this record (on the window's own buttons) can be released with the
    // widgets. Views shown after that do nothing.
    void release_widgets();
};

// What one load of a state folder gives: the six steps every caller repeats.
struct LoadedState {
    std::string share;
    Config config;
    std::string state_dir;
    EventList events;
    Analysis analysis;
};

// share_dir (exported as MEMWARDEN_SHARE), load_config, the state folder
// (`package_root`, else config_state_dir), load_captures, build_analysis.
// `live_dmi` stands in for reading the running system's DMI identity again
// when the caller already has it.
LoadedState load_state(const std::optional<std::string>& package_root, const TextMap* live_dmi = nullptr);

// The text of a view (one of the four words) and whether it is Markdown:
// the live Probe runs the probe helper, every other view loads the state.
struct ViewText {
    std::string text;
    bool markdown = false;
};
ViewText load_view_text(std::string_view view, const std::optional<std::string>& package_root);

// Fills the window with the view the action names (normalised first), sets
// the titles, the view buttons and the Fix button, and clears the notice.
void show_view(ReportWindow& window, std::string_view action);

// Renders the shown view's text again, without loading anything, so that its
// colours follow a change of theme.
void rerender_view(ReportWindow& window);

// Enables Fix only while the live SPD state is corrupted and no clear
// succeeded in the current boot; never while a package is viewed.
void update_fix_button(GtkButton* fix_button, bool viewing_package);

}  // namespace memwarden
