// The report palette: the given colours on dark themes, readable ones of the
// same hue on light themes, the theme's tone, and markup made for each tone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/markup.hpp"
#include "render/palette.hpp"
#include "support/contrast.hpp"

namespace memwarden {
namespace {

using testing::contrast_ratio;
using testing::hue_degrees;
using testing::rgb_from_hex;

// Light backgrounds a report is read on: the window of GTK 4.8's light theme,
// that of later ones, and an alternating table row on the former.
constexpr const char* kLightBackgrounds[] = {"#f6f5f4", "#fafafa", "#eeedec"};

class ToneGuard {
public:
    explicit ToneGuard(ThemeTone tone) : saved_(report_tone()) { set_report_tone(tone); }
    ~ToneGuard() { set_report_tone(saved_); }

private:
    ThemeTone saved_;
};

TEST(ReportPalette, DarkKeepsTheGivenColoursAndLightReadsInTheSameHue) {
    const struct {
        ReportColour colour;
        const char* e820_class;
        const char* dark;
    } cases[] = {
        {ReportColour::Ram, "e820-ram", "#8ff0a4"},   {ReportColour::Reserved, "e820-reserved", "#ffbe6f"},
        {ReportColour::Acpi, "e820-acpi", "#99c1f1"}, {ReportColour::AcpiNvs, "e820-nvs", "#62a0ea"},
        {ReportColour::Pmem, "e820-pmem", "#dc8add"}, {ReportColour::Other, "e820-other", "#c0bfbc"},
        {ReportColour::Bad, nullptr, "#f66151"},
    };
    ASSERT_EQ(report_palette().size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dark);
        EXPECT_STREQ(palette_colour(c.colour, ThemeTone::Dark), c.dark);
        if (c.e820_class) {
            EXPECT_STREQ(palette_e820_class(c.colour), c.e820_class);
        } else {
            EXPECT_EQ(palette_e820_class(c.colour), nullptr);
        }
        const char* light = palette_colour(c.colour, ThemeTone::Light);
        for (const char* background : kLightBackgrounds)
            EXPECT_GE(contrast_ratio(light, background), 4.5) << light << " on " << background;
        EXPECT_NEAR(hue_degrees(rgb_from_hex(light)), hue_degrees(rgb_from_hex(c.dark)), 1.0) << light;
    }
    // The two ACPI colours stay apart on a light theme as on a dark one.
    EXPECT_GT(contrast_ratio(palette_colour(ReportColour::Acpi, ThemeTone::Light),
                             palette_colour(ReportColour::AcpiNvs, ThemeTone::Light)),
              1.2);
}

TEST(ReportPalette, ThemeToneFromTheSettings) {
    const struct {
        bool prefer_dark;
        const char* theme_name;
        ThemeTone tone;
    } cases[] = {
        {false, "Adwaita", ThemeTone::Light},
        {true, "Adwaita", ThemeTone::Dark},
        {false, "Adwaita:dark", ThemeTone::Dark},
        {false, "Adwaita-dark", ThemeTone::Dark},
        {false, "Arc-Dark", ThemeTone::Dark},
        {false, "Default", ThemeTone::Light},
        {false, "Darkroom", ThemeTone::Light},
        {false, "", ThemeTone::Light},
        {true, "", ThemeTone::Dark},
    };
    for (const auto& c : cases)
        EXPECT_EQ(theme_tone(c.prefer_dark, c.theme_name), c.tone) << c.prefer_dark << " " << c.theme_name;
}

TEST(ReportPalette, MarkupIsMadeForTheToneInForce) {
    const std::string text = "SPD healthy, then corrupted";
    const std::string e820 = "BIOS-e820: [mem 0x000000000a000000-0x000000000a1fffff] ACPI NVS";
    for (ThemeTone tone : {ThemeTone::Light, ThemeTone::Dark}) {
        ToneGuard guard(tone);
        const std::string green = palette_colour(ReportColour::Ram, tone);
        const std::string red = palette_colour(ReportColour::Bad, tone);
        EXPECT_EQ(colorize(text), "SPD <span foreground=\"" + green + "\">healthy</span>, then <span foreground=\"" +
                                      red + "\">corrupted</span>");
        const auto style = e820_style(e820);
        ASSERT_TRUE(style);
        EXPECT_STREQ(style->css_class, "e820-nvs");
        EXPECT_STREQ(style->colour, palette_colour(ReportColour::AcpiNvs, tone));
    }
}

}  // namespace
}  // namespace memwarden
