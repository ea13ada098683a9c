#pragma once
// Small helpers over the GTK 4 C API: signal handlers written as C++
// callables and plain-text setters for labels and tooltips. References that
// outlive a scope are held in ObjectRef.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "glib_ref.hpp"

namespace memwarden {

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

// Removes every child of a box, first child first.
void box_remove_all(GtkBox* box);

// The application's top-level windows now, oldest first (GTK holds them).
std::vector<GtkWindow*> toplevel_windows();

}  // namespace memwarden
