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
#include "state/loaded_state.hpp"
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
    ObjectRef<GtkListView> content_list;  // the report area (render/report_list.hpp)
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

// The text of a view (one of the four words) and whether it is Markdown:
// the live Probe runs the probe helper, every other view loads the state.
struct ViewText {
    std::string text;
    bool markdown = false;
    std::optional<LoadedState> loaded;  // the load the text came from; none for the live Probe
};
ViewText load_view_text(std::string_view view, const std::optional<std::string>& package_root);

// Fills the window with the view the action names (normalised first), sets
// the titles, the view buttons and the Fix button, and clears the notice.
void show_view(ReportWindow& window, std::string_view action);

// Renders the shown view's text again, without loading anything, so that its
// colours follow a change of theme.
void rerender_view(ReportWindow& window);

// Enables Fix only while the live SPD state is corrupted and no clear
// succeeded in the current boot; never while a package is viewed. The first
// form loads the live state itself; the second decides from a load just made
// for a view (a package's or the live one), so a click reads the folder once.
void update_fix_button(GtkButton* fix_button, bool viewing_package);
void update_fix_button(GtkButton* fix_button, const LoadedState& loaded);

}  // namespace memwarden
