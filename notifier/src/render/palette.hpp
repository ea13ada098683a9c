#pragma once
// The report's colours, in one table that both the style sheet and the label
// markup read. The colours were chosen for a dark background and hold on dark
// themes; on a light theme each uses the same hue, darkened until it reads at
// 4.5:1 or better on the window's background, alternating table rows
// included.
#include <cstdint>
#include <span>
#include <string_view>

namespace memwarden {

enum class ThemeTone { Dark, Light };

// What a colour marks.
enum class ReportColour : std::uint8_t {
    Ram,       // System RAM and usable e820 lines, "healthy"
    Reserved,  // reserved e820 lines
    Acpi,      // ACPI data
    AcpiNvs,   // ACPI NVS
    Pmem,      // persistent memory
    Other,     // any other e820 line, "BIOS-e820"
    Bad,       // "corrupted", "corrupt", "unknown"
};

struct PaletteEntry {
    ReportColour colour;
    const char* e820_class;  // the style class of e820 lines in it; null for none
    const char* dark;        // "#rrggbb" on dark themes
    const char* light;       // "#rrggbb" on light themes
};

std::span<const PaletteEntry> report_palette();

const char* palette_colour(ReportColour colour, ThemeTone tone);
const char* palette_e820_class(ReportColour colour);

// The tone a theme asks for: dark when the application prefers the dark
// variant or the theme's name ends in ":dark" or "-dark" (any case).
ThemeTone theme_tone(bool prefer_dark, std::string_view theme_name);

// The tone report markup is made for. Dark until the window has looked at the
// theme; the window sets it whenever the theme changes.
ThemeTone report_tone();
void set_report_tone(ThemeTone tone);

// palette_colour for report_tone().
const char* report_colour(ReportColour colour);

}  // namespace memwarden
