#include "render/palette.hpp"

#include <atomic>

#include "util/text.hpp"

namespace memwarden {

namespace {

// Light values: the dark value's hue and saturation with less lightness, at
// least 4.5:1 on the light window background behind an alternating table row
// (#eeedec); ACPI NVS is darker still so it stays apart from ACPI data.
constexpr PaletteEntry kPalette[] = {
    {ReportColour::Ram, "e820-ram", "#8ff0a4", "#107826"},
    {ReportColour::Reserved, "e820-reserved", "#ffbe6f", "#9d5600"},
    {ReportColour::Acpi, "e820-acpi", "#99c1f1", "#1b67c2"},
    {ReportColour::AcpiNvs, "e820-nvs", "#62a0ea", "#15539e"},
    {ReportColour::Pmem, "e820-pmem", "#dc8add", "#ac32ad"},
    {ReportColour::Other, "e820-other", "#c0bfbc", "#6a6862"},
    {ReportColour::Bad, nullptr, "#f66151", "#cc1d0b"},
};

std::atomic<ThemeTone> g_report_tone{ThemeTone::Dark};

const PaletteEntry& entry(ReportColour colour) {
    for (const PaletteEntry& e : kPalette)
        if (e.colour == colour) return e;
    return kPalette[0];  // every colour has its entry
}

}  // namespace

std::span<const PaletteEntry> report_palette() {
    return kPalette;
}

const char* palette_colour(ReportColour colour, ThemeTone tone) {
    const PaletteEntry& e = entry(colour);
    return tone == ThemeTone::Dark ? e.dark : e.light;
}

const char* palette_e820_class(ReportColour colour) {
    return entry(colour).e820_class;
}

ThemeTone theme_tone(bool prefer_dark, std::string_view theme_name) {
    const std::string name = ascii_lower(theme_name);
    if (prefer_dark || ends_with(name, ":dark") || ends_with(name, "-dark")) return ThemeTone::Dark;
    return ThemeTone::Light;
}

ThemeTone report_tone() {
    return g_report_tone.load(std::memory_order_relaxed);
}

void set_report_tone(ThemeTone tone) {
    g_report_tone.store(tone, std::memory_order_relaxed);
}

const char* report_colour(ReportColour colour) {
    return palette_colour(colour, report_tone());
}

}  // namespace memwarden
