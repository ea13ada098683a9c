#pragma once
// Small RAII helpers over the GTK 4 and GObject C API: owned references,
// g_free'd strings and GErrors, signal handlers written as C++ callables, and
// plain-text setters for labels and tooltips.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace memwarden {

// One strong reference to a GObject, released when the holder goes. Copies
// take a reference of their own.
template <class T>
class ObjectRef {
public:
    ObjectRef() = default;
    ~ObjectRef() { reset(); }

    // Takes over a reference the caller already owns (a "transfer full" result).
    static ObjectRef adopt(T* object) { return ObjectRef(object); }
    // Adds a reference of its own; a floating reference (a new widget) is sunk.
    static ObjectRef retain(T* object) {
        if (object) g_object_ref_sink(G_OBJECT(object));
        return ObjectRef(object);
    }

    ObjectRef(const ObjectRef& other) : object_(other.object_) {
        if (object_) g_object_ref(G_OBJECT(object_));
    }
    ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ObjectRef& operator=(ObjectRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    T* release() { return std::exchange(object_, nullptr); }
    void reset() {
        if (T* old = std::exchange(object_, nullptr)) g_object_unref(G_OBJECT(old));
    }

private:
    explicit ObjectRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
// A string (or any block) that must be released with g_free.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// Copies a g_malloc'ed string into a std::string and frees it; null gives "".
std::string take_gchar(char* owned);

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Receives a GError** out-parameter and owns what it gets:
//   GErrorOut err; if (!g_file_load_contents(..., err.out())) use(err.message());
class GErrorOut {
public:
    GError** out() { return &error_; }
    ~GErrorOut() {
        if (error_) g_error_free(error_);
    }
    GErrorOut() = default;
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    explicit operator bool() const { return error_ != nullptr; }
    const GError* get() const { return error_; }
    std::string message() const { return error_ && error_->message ? error_->message : ""; }

private:
    GError* error_ = nullptr;
};

namespace detail {
template <class Sig>
struct SignalThunk;

template <class R, class... Args>
struct SignalThunk<R(Args...)> {
    using Fn = std::function<R(Args...)>;
    static R call(Args... args, gpointer data) { return (*static_cast<Fn*>(data))(args...); }
    static void destroy(gpointer data, GClosure*) { delete static_cast<Fn*>(data); }
};
}  // namespace detail

// Connects a C++ callable to a GObject signal. `Sig` is the handler's C
// signature without the trailing user-data pointer, e.g.
//   connect_signal<void(GtkButton*)>(button, "clicked", [state](GtkButton*) {...});
//   connect_signal<gboolean(GtkLabel*, const char*)>(label, "activate-link", ...);
// The callable (and whatever it captured) lives as long as the connection and
// is destroyed when the handler is disconnected or the object finalized.
template <class Sig, class F>
gulong connect_signal(gpointer instance, const char* signal, F&& callable, bool after = false) {
    using Thunk = detail::SignalThunk<Sig>;
    auto* fn = new typename Thunk::Fn(std::forward<F>(callable));
    return g_signal_connect_data(instance, signal, G_CALLBACK(&Thunk::call), fn, &Thunk::destroy,
                                 after ? G_CONNECT_AFTER : GConnectFlags(0));
}

// Text fit for a GTK C-string property: cut at an embedded NUL, invalid UTF-8
// replaced by U+FFFD.
std::string c_text(std::string_view text);

// Plain text, never markup: invalid UTF-8 becomes U+FFFD so Pango never warns.
void set_label_text(GtkLabel* label, std::string_view text);
void set_tooltip_text(GtkWidget* widget, std::string_view text);

// Direct children of a widget, first child first.
std::vector<GtkWidget*> widget_children(GtkWidget* widget);

// Removes every child of a box, first child first.
void box_remove_all(GtkBox* box);

// True when the GTK running now is at least major.minor (pair it with
// GTK_CHECK_VERSION for code that also needs the newer headers).
bool gtk_runtime_at_least(unsigned major, unsigned minor);

}  // namespace memwarden
