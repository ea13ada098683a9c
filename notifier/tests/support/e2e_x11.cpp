/*
 * Finds the program's windows and acts on them from outside. Search, titles, owners, geometry and
 * clicks run xdotool as a child process and parse its standard output, while text properties and
 * close requests go straight to the X server through Xlib functions looked up with dlsym. The Xlib
 * table is loaded once and shared by every call, and each X request opens its own display
 * connection through XConnection and closes it on return. The waits rerun the full search, with a
 * 50 ms pause between rounds, until a window matches or the deadline passes.
 */
#include "support/e2e_x11.hpp"

#include <dlfcn.h>

#include <charconv>
#include <functional>
#include <thread>

#include "util/process.hpp"
#include "util/text.hpp"

// Last: Xlib's macros (Status, None, Bool, ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace memwarden::testing {

namespace {

// Xlib is loaded at run time: GTK has it in the process already, and the test
// programs then need no link line of their own.
struct Xlib {
    Display* (*open_display)(const char*) = nullptr;
    int (*close_display)(Display*) = nullptr;
    Atom (*intern_atom)(Display*, const char*, Bool) = nullptr;
    Status (*send_event)(Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*sync)(Display*, Bool) = nullptr;
    int (*get_window_property)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                               unsigned long*, unsigned char**) = nullptr;
    int (*free)(void*) = nullptr;
    XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;
    // True only when the library opened and all eight symbols resolved; XConnection checks it, so
    // no function pointer is called unless every one is set.
    bool ok = false;
};

template <class F>
void load(void* handle, F& slot, const char* name) {
    // dlsym returns void*, and the cast to the slot's own pointer type lets one template fill
    // every field; a missing symbol leaves its slot null.
    slot = reinterpret_cast<F>(::dlsym(handle, name));
}

// A window that went away between the search and the request must not end
// the test process, which Xlib's default error handler would do.
int ignore_x_error(Display*, XErrorEvent*) {
    // Returning 0 lets the process go on after the error; the handler stays installed for the
    // whole process.
    return 0;
}

const Xlib& xlib() {
    // A function-local static, so the first call does the dlopen and lookups and later calls, from
    // any thread, get the same table. On a failed dlopen the table stays null with ok false, and
    // loading is not tried again.
    static const Xlib loaded = [] {
        Xlib x;
        void* handle = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (!handle) return x;
        load(handle, x.open_display, "XOpenDisplay");
        load(handle, x.close_display, "XCloseDisplay");
        load(handle, x.intern_atom, "XInternAtom");
        load(handle, x.send_event, "XSendEvent");
        load(handle, x.sync, "XSync");
        load(handle, x.get_window_property, "XGetWindowProperty");
        load(handle, x.free, "XFree");
        load(handle, x.set_error_handler, "XSetErrorHandler");
        x.ok = x.open_display && x.close_display && x.intern_atom && x.send_event && x.sync && x.get_window_property &&
               x.free && x.set_error_handler;
        // Installed once, and only when the whole table resolved, set_error_handler being one of
        // the symbols checked.
        if (x.ok) x.set_error_handler(ignore_x_error);
        return x;
    }();
    return loaded;
}

// One display connection for one request.
class XConnection {
public:
    // A null name makes Xlib use the DISPLAY environment variable; without a display or without
    // Xlib, get() returns null and callers give up before any request.
    XConnection() : display_(xlib().ok ? xlib().open_display(nullptr) : nullptr) {}
    ~XConnection() {
        if (display_) xlib().close_display(display_);
    }
    // Not copyable, so each connection is closed exactly once.
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_;
};

// Standard error is not captured. A program that cannot start or exits unsuccessfully gives an
// empty string, which callers see as no lines or no value.
std::string program_output(const std::vector<std::string>& argv) {
    auto run = run_program(argv, RunOptions{.capture_err = false});
    if (!run || !run.value().success()) return {};
    return run.value().out;
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only text that is a number from start to end is accepted: "12" parses, while "12x", "" or "
    // 12" give nothing, which is why callers trim first.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string report_window_title(const std::string& view_label) {
    return "Zaviz IRAD · Memwarden " + view_label;
}

std::vector<FoundWindow> visible_report_windows() {
    std::vector<FoundWindow> found;
    // xdotool prints one decimal window id per line, and lines that do not parse are skipped. Each
    // id then costs two more xdotool runs, for its title and its owning pid.
    for (const auto& line :
         split_lines(program_output({"xdotool", "search", "--onlyvisible", "--name", "Memwarden"}))) {
        const auto id = parse_number<XWindow>(trim(line));
        if (!id) continue;
        FoundWindow window;
        window.id = *id;
        const std::string name = program_output({"xdotool", "getwindowname", std::to_string(*id)});
        // Only the single trailing newline of xdotool's output is dropped; an empty output stays
        // empty.
        window.title = ends_with(name, "\n") ? name.substr(0, name.size() - 1) : name;
        // A failed or unparsable getwindowpid run also gives 0.
        window.pid =
            parse_number<pid_t>(trim(program_output({"xdotool", "getwindowpid", std::to_string(*id)}))).value_or(0);
        found.push_back(std::move(window));
    }
    return found;
}

namespace {

std::optional<FoundWindow> wait_for_window(const std::function<bool(const FoundWindow&)>& match,
                                           std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The search runs at least once even with a zero limit, and the deadline is checked only after
    // a full search, so a match found in that last search is still returned.
    while (true) {
        for (const auto& window : visible_report_windows())
            if (match(window)) return window;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::optional<FoundWindow> wait_for_report_window(pid_t pid, std::chrono::milliseconds limit) {
    return wait_for_window([pid](const FoundWindow& window) { return window.pid == pid; }, limit);
}

std::optional<FoundWindow> wait_for_any_report_window(std::chrono::milliseconds limit) {
    // The first window in xdotool's output order wins.
    return wait_for_window([](const FoundWindow&) { return true; }, limit);
}

std::optional<std::string> window_text_property(XWindow window, const char* property) {
    XConnection x;
    if (!x.get()) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom name = xlib().intern_atom(x.get(), property, False);
    // Reads up to 65536 32-bit units from offset 0 without deleting the property, and anything
    // longer is cut off. Any type is accepted, but only 8-bit data becomes text, where count is
    // then the byte count.
    const int status = xlib().get_window_property(x.get(), window, name, 0, 65536, False, AnyPropertyType, &type,
                                                  &format, &count, &after, &data);
    std::optional<std::string> text;
    if (status == Success && type != None && format == 8 && data)
        text = std::string(reinterpret_cast<const char*>(data), count);
    // Freed whenever Xlib set it, after its bytes were copied into text.
    if (data) xlib().free(data);
    return text;
}

bool request_window_close(XWindow window) {
    XConnection x;
    if (!x.get()) return false;
    XEvent event{};
    // A WM_PROTOCOLS client message with WM_DELETE_WINDOW in l[0] and a timestamp in l[1]; format
    // 32 because the data is read as longs.
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = xlib().intern_atom(x.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(xlib().intern_atom(x.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the window itself with an empty event mask, which delivers it to the client that
    // created the window. XSync makes the request reach the server before the connection closes.
    // True means only that the event was sent, not that the window closed.
    const Status sent = xlib().send_event(x.get(), window, False, NoEventMask, &event);
    xlib().sync(x.get(), False);
    return sent != 0;
}

std::optional<std::string> window_title(XWindow window) {
    // Unlike program_output, a failed run gives nothing rather than an empty string, so a vanished
    // window and an empty title differ.
    auto run = run_program({"xdotool", "getwindowname", std::to_string(window)}, RunOptions{.capture_err = false});
    if (!run || !run.value().success()) return std::nullopt;
    std::string name = run.value().out;
    if (ends_with(name, "\n")) name.pop_back();
    return name;
}

std::optional<WindowSize> window_size(XWindow window) {
    std::optional<int> width;
    std::optional<int> height;
    for (const auto& line :
         split_lines(program_output({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)}))) {
        if (starts_with(line, "WIDTH=")) width = parse_number<int>(line.substr(6));
        if (starts_with(line, "HEIGHT=")) height = parse_number<int>(line.substr(7));
    }
    // Both must be found and parsed; for a vanished window xdotool fails, the output is empty and
    // nothing is returned.
    if (!width || !height) return std::nullopt;
    return WindowSize{*width, *height};
}

bool click_in_window(XWindow window, int x, int y) {
    // Moves the pointer to (x, y) relative to the window, then presses and releases button 1.
    // Success means xdotool exited well, not that the program handled the click.
    auto run = run_program({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
                            std::to_string(y), "click", "1"},
                           RunOptions{.capture_err = false});
    return run && run.value().success();
}

}  // namespace memwarden::testing
