#pragma once
// The report window's state and the view loader: every view is rebuilt from
// disk (or from the probe helper) on each call; nothing is cached.
#include <gtk/gtk.h>

#include <array>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis.hpp"
#include "report/live_facts.hpp"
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

// The first view's load, begun before GTK starts so that reading the state
// folder overlaps GTK's own start-up. What reads the environment (the running
// system's facts, where the state folder is) is done at once by the caller;
// the reading of the state folder runs on a thread of its own, and so do the
// unit states' systemctl runs, started with a copy of the environment.
struct ViewPreload {
    std::string view;
    std::optional<LiveFacts> live;  // none for a package's Probe; no unit lines yet
    std::future<LoadedState> state;
    std::future<std::array<std::string, MONITOR_UNITS.size()>> unit_lines;  // for Status only
};
// Null for a view that has nothing to load ahead (the live Probe).
std::shared_ptr<ViewPreload> preload_view(std::string_view view, const std::optional<std::string>& package_root);

// Fills the window with the view the action names (normalised first), sets
// the titles, the view buttons and the Fix button, and clears the notice.
// A preload of the same view is used, once, in place of loading again.
void show_view(ReportWindow& window, std::string_view action, ViewPreload* preload = nullptr);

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
