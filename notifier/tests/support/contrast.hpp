#pragma once
// Contrast of two sRGB colours as WCAG 2 defines it (relative luminance), and
// their hue, for tests that check what a person can read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace memwarden::testing {

struct Rgb {
    double r = 0, g = 0, b = 0;  // 0..1
};

// "#rrggbb"; black for anything else.
inline Rgb rgb_from_hex(std::string_view hex) {
    if (hex.size() != 7 || hex[0] != '#') return {};
    const auto channel = [&](std::size_t at) {
        return static_cast<double>(std::strtol(std::string(hex.substr(at, 2)).c_str(), nullptr, 16)) / 255.0;
    };
    return {channel(1), channel(3), channel(5)};
}

inline std::string hex_of(const Rgb& c) {
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", static_cast<int>(std::lround(c.r * 255)),
                  static_cast<int>(std::lround(c.g * 255)), static_cast<int>(std::lround(c.b * 255)));
    return out;
}

inline double relative_luminance(const Rgb& c) {
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

inline double contrast_ratio(const Rgb& a, const Rgb& b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline double contrast_ratio(std::string_view a, std::string_view b) {
    return contrast_ratio(rgb_from_hex(a), rgb_from_hex(b));
}

// The hue in degrees, 0..360 (0 for a grey).
inline double hue_degrees(const Rgb& c) {
    const double max = std::max({c.r, c.g, c.b}), min = std::min({c.r, c.g, c.b});
    const double d = max - min;
    if (d <= 0) return 0;
    double h = 0;
    if (max == c.r)
        h = std::fmod((c.g - c.b) / d, 6.0);
    else if (max == c.g)
        h = (c.b - c.r) / d + 2;
    else
        h = (c.r - c.g) / d + 4;
    h *= 60;
    return h < 0 ? h + 360 : h;
}

}  // namespace memwarden::testing
