#pragma once
// The report style sheet (heading sizes, table cells, e820 line colours) and
// the theme it follows.
#include <gtk/gtk.h>

#include <string>

#include "render/palette.hpp"

namespace memwarden {

// The whole sheet for a theme tone, rules in order.
std::string report_css(ThemeTone tone);

// The tone the settings' theme asks for.
ThemeTone settings_tone(GtkSettings* settings);

// Installs the sheet on the default display at the user priority (800), for
// the theme in force, and sets the markup's tone to match; from then on both
// follow the theme's settings. Its body runs once per process, on the first
// view that finds a display. Main thread only.
void install_report_css();

// Brings the sheet and the markup's tone in line with the theme settings now
// (once the sheet is installed).
void sync_report_theme();

}  // namespace memwarden
