#pragma once
// The report window's state and the view loader: every view is rebuilt from
// disk (or from the probe helper) on each call; nothing is cached.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis.hpp"
#include "state/loaded_state.hpp"
#include "system/config.hpp"
#include "window/report_window.hpp"

namespace memwarden {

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
