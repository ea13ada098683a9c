#pragma once
// Helpers for tests that build real GTK widgets. They run under
// scripts/test-session.sh (Xvfb and a private session bus).
//
//   class MyTest : public memwarden::testing::GtkTest {};
//   TEST_F(MyTest, X) { GtkWidget* box = ...; EXPECT_TRUE(iterate_until([&]{...})); }
//
// The fixture starts GTK once per process and installs a log writer that
// fails the running test on any WARNING or CRITICAL message (Gtk, Gdk, GLib,
// GObject, Pango, ...) unless an ExpectLogWarning lets it through. Every other
// message is printed as usual.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace memwarden::testing {

// Installs (once per process) the log writer that fails the running test on
// any WARNING or CRITICAL message; for tests that use GLib without GTK.
void install_failing_log_writer();

// Installs the failing log writer and initialises GTK, both once; false when
// there is no display.
bool ensure_gtk();

class GtkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Lets the named domain's warnings through for the life of the object (for a
// test that provokes one on purpose); each one it lets through is counted.
class ExpectLogWarning {
public:
    explicit ExpectLogWarning(std::string domain, std::string message_part = {});
    ~ExpectLogWarning();
    ExpectLogWarning(const ExpectLogWarning&) = delete;
    ExpectLogWarning& operator=(const ExpectLogWarning&) = delete;
    int count() const;

private:
    int id_;
};

// Runs the default main context until `done` holds or the timeout passes;
// returns whether it held.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Dispatches what is ready now, up to a bounded number of iterations.
void iterate_pending();

// A top-level window destroyed with the object; `show()` presents it and
// waits (bounded) until it is mapped.
class TestWindow {
public:
    TestWindow();
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    GtkWindow* window() const { return window_; }
    void set_child(GtkWidget* child);
    bool show();

private:
    GtkWindow* window_;
};

// Widget tree helpers. Searches are depth first, in child order, and include
// the root itself.
std::vector<GtkWidget*> children(GtkWidget* widget);
std::vector<GtkWidget*> find_widgets(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
std::vector<GtkWidget*> find_by_type(GtkWidget* root, GType type);
std::vector<GtkWidget*> find_by_css_class(GtkWidget* root, const char* css_class);
std::vector<std::string> css_classes(GtkWidget* widget);
bool has_css_class(GtkWidget* widget, const char* css_class);

// The label's text without markup, and the markup it was given.
std::string label_text(GtkWidget* label);
std::string label_markup(GtkWidget* label);

// Foreground colours (as "#rrggbb") that the label's laid-out text carries.
std::vector<std::string> label_foregrounds(GtkWidget* label);

}  // namespace memwarden::testing
