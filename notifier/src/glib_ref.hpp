#pragma once
// Ownership of reference-counted GLib values. Inside one scope the program
// uses GLib's own g_autoptr, g_autofree and g_autoptr(GError); ObjectRef is
// for a reference that outlives the scope it was made in: returned, kept in
// an object, captured by a callback or handed to another thread.
#include <glib-object.h>

#include <utility>

namespace memwarden {

namespace glib_ref_detail {

// How a type is counted: GObjects (the default), GVariant and GMainContext.
template <class T>
struct Counting {
    static void ref(T* value) { g_object_ref(G_OBJECT(value)); }
    static void ref_sink(T* value) { g_object_ref_sink(G_OBJECT(value)); }
    static void unref(T* value) { g_object_unref(G_OBJECT(value)); }
};

template <>
struct Counting<GVariant> {
    static void ref(GVariant* value) { g_variant_ref(value); }
    static void ref_sink(GVariant* value) { g_variant_ref_sink(value); }
    static void unref(GVariant* value) { g_variant_unref(value); }
};

template <>
struct Counting<GMainContext> {
    static void ref(GMainContext* value) { g_main_context_ref(value); }
    static void ref_sink(GMainContext* value) { g_main_context_ref(value); }
    static void unref(GMainContext* value) { g_main_context_unref(value); }
};

}  // namespace glib_ref_detail

// One strong reference, released when the holder goes. Copies take a
// reference of their own.
template <class T>
class ObjectRef {
public:
    ObjectRef() = default;
    ~ObjectRef() { reset(); }

    // Takes over a reference the caller already owns (a "transfer full" result).
    static ObjectRef adopt(T* value) { return ObjectRef(value); }
    // Adds a reference of its own; a floating reference (a new widget, a new
    // GVariant) is sunk.
    static ObjectRef retain(T* value) {
        if (value) Counting::ref_sink(value);
        return ObjectRef(value);
    }

    ObjectRef(const ObjectRef& other) : value_(other.value_) {
        if (value_) Counting::ref(value_);
    }
    ObjectRef(ObjectRef&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    ObjectRef& operator=(ObjectRef other) noexcept {
        std::swap(value_, other.value_);
        return *this;
    }

    T* get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    // Hands the reference to the caller.
    T* release() { return std::exchange(value_, nullptr); }
    void reset() {
        if (T* old = std::exchange(value_, nullptr)) Counting::unref(old);
    }

private:
    using Counting = glib_ref_detail::Counting<T>;

    explicit ObjectRef(T* value) : value_(value) {}
    T* value_ = nullptr;
};

using VariantRef = ObjectRef<GVariant>;

// Hands `value` to the main loop, which destroys it once the frame being
// made is drawn (a low-priority idle): freeing a large load or a few hundred
// widgets at once would otherwise delay that frame. What is still waiting
// when the loop ends is not freed after GTK is.
template <class T>
void free_after_frame(T value) {
    g_idle_add_full(
        G_PRIORITY_LOW, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, new T(std::move(value)),
        [](gpointer data) { delete static_cast<T*>(data); });
}

}  // namespace memwarden
