/*
 * Gives GUI tests a started GTK, a GLib log writer that turns unexpected warnings and criticals
 * into test failures, and helpers that run the main loop and inspect widgets. The writer checks a
 * mutex-guarded list of allowances that ExpectLogWarning objects add and remove by id, so
 * allowances can nest and the writer can run on a thread other than the test's. GtkTest's SetUp
 * starts GTK once, and its TearDown and TestWindow's destructor drain pending main-loop work, so
 * handlers run within the test that queued them.
 */
#include "support/gtk_test.hpp"

#include <cstdio>
#include <mutex>
#include <thread>

namespace memwarden::testing {

namespace {

// A message matches when its domain equals domain exactly and, if message_part is not empty,
// contains it; count tallies the matches.
struct Allowance {
    int id;
    std::string domain;
    std::string message_part;
    int count = 0;
};

std::mutex allowances_mutex;
std::vector<Allowance> allowances;
// Ids start at 1 and only grow, so removing one object's entry never takes another's, even when
// both allow the same domain.
int next_allowance_id = 1;

std::string field_text(const GLogField* fields, gsize n, const char* key) {
    for (gsize i = 0; i < n; ++i) {
        if (g_strcmp0(fields[i].key, key) != 0 || fields[i].value == nullptr) continue;
        const auto* value = static_cast<const char*>(fields[i].value);
        // GLib gives a negative length for a NUL-terminated value, and otherwise the byte count. A
        // missing key gives an empty string, so a message without GLIB_DOMAIN matches only an
        // allowance whose domain is empty.
        return fields[i].length < 0 ? std::string(value)
                                    : std::string(value, static_cast<std::size_t>(fields[i].length));
    }
    return {};
}

bool allowed(const std::string& domain, const std::string& message) {
    std::lock_guard<std::mutex> lock(allowances_mutex);
    // The first matching allowance in creation order takes the message, so when two overlap only
    // the older one's count grows.
    for (Allowance& a : allowances) {
        if (a.domain != domain) continue;
        if (!a.message_part.empty() && message.find(a.message_part) == std::string::npos) continue;
        ++a.count;
        return true;
    }
    return false;
}

GLogWriterOutput failing_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer user_data) {
    // Only these levels are checked; messages, info and debug output go to the default writer
    // untouched.
    constexpr int kBad = G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING;
    if ((level & kBad) != 0) {
        const std::string domain = field_text(fields, n, "GLIB_DOMAIN");
        const std::string message = field_text(fields, n, "MESSAGE");
        // An expected warning is counted, not printed.
        if (allowed(domain, message)) return G_LOG_WRITER_HANDLED;
        // An error is labelled CRITICAL as well, since only the warning bit picks the other label.
        const char* kind = (level & G_LOG_LEVEL_WARNING) ? "WARNING" : "CRITICAL";
        // ADD_FAILURE fails the running test but lets it go on, and the message still reaches the
        // default writer below.
        ADD_FAILURE() << domain << "-" << kind << ": " << message;
    }
    return g_log_writer_default(level, fields, n, user_data);
}

}  // namespace

void install_failing_log_writer() {
    static std::once_flag once;
    // GLib lets the writer be set only once per process, and call_once keeps later calls from
    // trying again.
    std::call_once(once, [] { g_log_set_writer_func(failing_writer, nullptr, nullptr); });
}

bool ensure_gtk() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        install_failing_log_writer();
        // gtk_init_check returns false without a display; the result is kept, so later calls do
        // not retry.
        ready = gtk_init_check();
    });
    return ready;
}

void GtkTest::SetUp() {
    ASSERT_TRUE(ensure_gtk()) << "no display: run GUI tests under scripts/test-session.sh";
}

void GtkTest::TearDown() {
    // Runs whatever the test left queued, such as idle callbacks and destroy handlers, before the
    // next test starts.
    iterate_pending();
}

ExpectLogWarning::ExpectLogWarning(std::string domain, std::string message_part) {
    std::lock_guard<std::mutex> lock(allowances_mutex);
    id_ = next_allowance_id++;
    allowances.push_back({id_, std::move(domain), std::move(message_part)});
}

ExpectLogWarning::~ExpectLogWarning() {
    std::lock_guard<std::mutex> lock(allowances_mutex);
    std::erase_if(allowances, [this](const Allowance& a) { return a.id == id_; });
}

int ExpectLogWarning::count() const {
    std::lock_guard<std::mutex> lock(allowances_mutex);
    for (const Allowance& a : allowances)
        if (a.id == id_) return a.count;
    return 0;
}

bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // At the deadline done is asked once more, so a condition met by the last iteration still
        // counts.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        // FALSE from a non-blocking iteration means nothing was ready; the 2 ms sleep keeps the
        // loop from spinning while waiting on timers or X events.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void iterate_pending() {
    // Stops at the first iteration with nothing to dispatch, or after 10000, so a source that
    // stays ready forever cannot hang the test.
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

TestWindow::TestWindow() : window_(GTK_WINDOW(gtk_window_new())) {
    gtk_window_set_default_size(window_, 800, 600);
}

TestWindow::~TestWindow() {
    // iterate_pending afterwards lets the unmap and destroy work run before the next test.
    gtk_window_destroy(window_);
    iterate_pending();
}

void TestWindow::set_child(GtkWidget* child) {
    gtk_window_set_child(window_, child);
}

bool TestWindow::show() {
    gtk_window_present(window_);
    // Uses iterate_until's default 5 second limit; false means the window was not mapped by then.
    return iterate_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(window_)) != FALSE; });
}

std::vector<GtkWidget*> children(GtkWidget* widget) {
    std::vector<GtkWidget*> out;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) out.push_back(c);
    return out;
}

std::vector<GtkWidget*> find_widgets(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    std::vector<GtkWidget*> out;
    // A std::function so the lambda can call itself; the recursion goes as deep as the tree.
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
        if (match(w)) out.push_back(w);
        for (GtkWidget* c : children(w)) walk(c);
    };
    walk(root);
    return out;
}

std::vector<GtkWidget*> find_by_type(GtkWidget* root, GType type) {
    return find_widgets(root, [type](GtkWidget* w) { return G_TYPE_CHECK_INSTANCE_TYPE(w, type); });
}

std::vector<GtkWidget*> find_by_css_class(GtkWidget* root, const char* css_class) {
    return find_widgets(root, [css_class](GtkWidget* w) { return has_css_class(w, css_class); });
}

std::vector<std::string> css_classes(GtkWidget* widget) {
    std::vector<std::string> out;
    char** classes = gtk_widget_get_css_classes(widget);
    for (char** c = classes; c && *c; ++c) out.emplace_back(*c);
    // The caller owns the returned array, so it is freed after the strings are copied out.
    g_strfreev(classes);
    return out;
}

bool has_css_class(GtkWidget* widget, const char* css_class) {
    return gtk_widget_has_css_class(widget, css_class) != FALSE;
}

std::string label_text(GtkWidget* label) {
    const char* text = gtk_label_get_text(GTK_LABEL(label));
    // A null text becomes an empty string, so callers compare without checking.
    return text ? text : "";
}

std::string label_markup(GtkWidget* label) {
    const char* markup = gtk_label_get_label(GTK_LABEL(label));
    return markup ? markup : "";
}

std::vector<std::string> label_foregrounds(GtkWidget* label) {
    std::vector<std::string> out;
    PangoAttrList* attrs = pango_layout_get_attributes(gtk_label_get_layout(GTK_LABEL(label)));
    // A label with no attributes on its layout gives an empty list.
    if (attrs == nullptr) return out;
    // The returned attributes are copies owned by the caller, so each one is destroyed, whatever
    // its type, and the list is freed.
    GSList* list = pango_attr_list_get_attributes(attrs);
    for (GSList* l = list; l; l = l->next) {
        auto* attr = static_cast<PangoAttribute*>(l->data);
        if (attr->klass->type == PANGO_ATTR_FOREGROUND) {
            const PangoColor& c = reinterpret_cast<PangoAttrColor*>(attr)->color;
            char hex[8];
            // Pango colours have 16 bits per channel and only the top byte is kept: red 0xffff,
            // green 0x8000, blue 0 gives "#ff8000".
            std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.red >> 8, c.green >> 8, c.blue >> 8);
            out.emplace_back(hex);
        }
        pango_attribute_destroy(attr);
    }
    g_slist_free(list);
    return out;
}

}  // namespace memwarden::testing
