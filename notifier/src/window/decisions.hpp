#pragma once
// What the window decides from the loaded records and the helpers' answers,
// kept free of GTK so tests call it directly: the title of a view, whether
// Fix may be used, the live Probe text and the alert a Fix run ends with.
#include <string>
#include <string_view>

#include "analysis/analysis.hpp"
#include "analysis/this_boot.hpp"
#include "system/install.hpp"
#include "util/result.hpp"

namespace memwarden {

// The kind of a modal alert; the values are GtkMessageType's.
enum class AlertKind : int { Info = 0, Warning = 1, Error = 3 };

// "Status", "Analyze", "Report" or "Probe" for the normalised action.
std::string view_label(std::string_view action);

// "Zaviz IRAD · Memwarden {}" with the view label of the normalised action.
std::string window_title(std::string_view action);

// Fix button tooltips.
inline constexpr const char* FIX_TOOLTIP_PACKAGE = "Fix is not available while viewing a package";
inline constexpr const char* FIX_TOOLTIP_NOT_CORRUPTED = "SPD identity is not currently corrupted";
inline constexpr const char* FIX_TOOLTIP_ALREADY_CLEARED =
    "MR11 already cleared this boot; warm reboot so firmware re-reads SPD";
inline constexpr const char* FIX_TOOLTIP_AVAILABLE =
    "Experimental in-band MR11 clear (admin password). A warm reboot is required after success.";

struct FixButtonState {
    bool sensitive = false;
    std::string tooltip;
};

// Whether Fix may be used, and why (or why not). While a package is viewed
// the events and the analysis are not looked at.
FixButtonState fix_button_state(bool viewing_package, const EventList& events, const Analysis& analysis);

// The live Probe view's text from what running the probe helper gave back.
std::string probe_view_text(const Result<HelperOutput>& run);

// The alert a Fix run ends with, and whether the window is refreshed after it.
struct FixOutcome {
    AlertKind kind = AlertKind::Error;
    std::string message;
    std::string detail;
    bool refresh = false;
};

FixOutcome fix_outcome(const Result<HelperOutput>& run);

// The confirmation asked before the fix runs.
inline constexpr const char* FIX_CONFIRM_MESSAGE = "Experimental in-band SPD hub fix";
std::string fix_confirm_detail();

}  // namespace memwarden
