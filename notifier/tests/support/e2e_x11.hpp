#pragma once
// The X server side of the end-to-end tests: the program's windows found by
// title with xdotool, a window's text properties, and a close request sent
// the way a window manager sends it (WM_DELETE_WINDOW), so the program ends
// through its own main loop and its exit status can be checked. Every call
// returns at once; the waits poll with a bound.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace memwarden::testing {

using XWindow = unsigned long;

// "Zaviz IRAD · Memwarden {label}", the report window's title for a view.
std::string report_window_title(const std::string& view_label);

struct FoundWindow {
    XWindow id = 0;
    std::string title;
    pid_t pid = 0;  // _NET_WM_PID, 0 when the window does not name one
};

// Visible (mapped) windows whose title contains "Memwarden", with their exact
// titles and owners.
std::vector<FoundWindow> visible_report_windows();

// The first visible report window of process `pid`, waiting up to `limit`.
std::optional<FoundWindow> wait_for_report_window(pid_t pid, std::chrono::milliseconds limit);

// Any visible report window, whoever owns it, waiting up to `limit`.
std::optional<FoundWindow> wait_for_any_report_window(std::chrono::milliseconds limit);

// A text property of a window (e.g. "_NET_STARTUP_ID") as its raw bytes, or
// nothing when the window does not have it.
std::optional<std::string> window_text_property(XWindow window, const char* property);

// Asks the window to close, as a window manager's close button does.
bool request_window_close(XWindow window);

// The window's title now; nothing when it is gone.
std::optional<std::string> window_title(XWindow window);

// The window's size in pixels; nothing when it is gone.
struct WindowSize {
    int width = 0;
    int height = 0;
};
std::optional<WindowSize> window_size(XWindow window);

// A left click at (x, y) inside the window, through the X test extension as a
// real pointer gives it: the program sees it only when its main loop is free.
bool click_in_window(XWindow window, int x, int y);

}  // namespace memwarden::testing
