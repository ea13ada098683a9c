// The GTK helpers: reference holders, signal connections with C++ callables
// and plain-text setters.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "window/gtk_api.hpp"
#include "support/gtk_test.hpp"

namespace memwarden {
namespace {

using GtkApiTest = testing::GtkTest;

// A weak ref watches the label, showing that copies add a reference, moves transfer one, and the
// last holder's release finalizes the object. It also shows that adopt takes over an existing
// reference without adding one.
TEST_F(GtkApiTest, ObjectRefOwnsExactlyItsReferences) {
    GtkWidget* raw = gtk_label_new("x");
    GWeakRef weak;
    g_weak_ref_init(&weak, raw);
    // The strong reference returned by g_weak_ref_get is dropped at once, so the probe itself
    // never keeps the object alive.
    auto alive = [&weak] {
        GObject* o = static_cast<GObject*>(g_weak_ref_get(&weak));
        if (o) g_object_unref(o);
        return o != nullptr;
    };
    {
        auto held = ObjectRef<GtkWidget>::retain(raw);  // sinks the floating reference
        EXPECT_FALSE(g_object_is_floating(raw));
        ObjectRef<GtkWidget> copy = held;
        ObjectRef<GtkWidget> moved = std::move(held);
        EXPECT_FALSE(held);
        EXPECT_EQ(moved.get(), raw);
        // After the copy is released, `moved` still holds one reference, so the label must
        // survive.
        copy.reset();
        EXPECT_TRUE(alive());
    }
    // `moved` held the last reference, so leaving the scope finalizes the label.
    EXPECT_FALSE(alive());

    GtkWidget* other = g_object_ref_sink(gtk_label_new("y"));
    g_weak_ref_set(&weak, other);
    {
        auto adopted = ObjectRef<GtkWidget>::adopt(other);  // takes over our reference
        EXPECT_TRUE(alive());
    }
    // Adopt added no reference, so dropping the holder balances the single ref_sink and the label
    // is gone.
    EXPECT_FALSE(alive());
    g_weak_ref_clear(&weak);
}

TEST_F(GtkApiTest, SignalCallableRunsAndIsFreedWithTheObject) {
    auto token = std::make_shared<int>(0);
    GtkWidget* button = g_object_ref_sink(gtk_button_new());
    int clicks = 0;
    connect_signal<void(GtkButton*)>(button, "clicked", [token, &clicks](GtkButton*) { ++clicks; });
    bool destroyed = false;
    connect_signal<void(GtkWidget*)>(
        button, "destroy", [token, &destroyed](GtkWidget*) { destroyed = true; }, true);
    // The count of 3 is the test's pointer plus one in each stored callable.
    EXPECT_EQ(token.use_count(), 3);
    g_signal_emit_by_name(button, "clicked");
    g_signal_emit_by_name(button, "clicked");
    EXPECT_EQ(clicks, 2);
    // Dropping the only reference disposes the button, which emits destroy and frees both
    // callables, bringing the count back to 1.
    g_object_unref(button);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(token.use_count(), 1);
}

// The callable's return value reaches the emitter, and the returned handler id can disconnect it.
TEST_F(GtkApiTest, SignalCallableReturnsItsValue) {
    GtkWidget* label = g_object_ref_sink(gtk_label_new(nullptr));
    std::string seen;
    const gulong id =
        connect_signal<gboolean(GtkLabel*, const char*)>(label, "activate-link", [&seen](GtkLabel*, const char* uri) {
            seen = uri;
            return TRUE;
        });
    gboolean handled = FALSE;
    g_signal_emit_by_name(label, "activate-link", "https://example.org", &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(seen, "https://example.org");
    g_signal_handler_disconnect(label, id);
    g_object_unref(label);
}

TEST_F(GtkApiTest, PlainTextSettersNeverParseMarkup) {
    GtkWidget* label = g_object_ref_sink(gtk_label_new(nullptr));
    set_label_text(GTK_LABEL(label), "<b>not bold</b> & \xff");
    // The markup stays literal text, and the invalid byte is replaced rather than causing the text
    // to be rejected.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "<b>not bold</b> & \xEF\xBF\xBD");
    set_tooltip_text(label, "<i>tip</i>\xc3");
    // A truncated sequence at the end is replaced in the same way for tooltips.
    EXPECT_STREQ(gtk_widget_get_tooltip_text(label), "<i>tip</i>\xEF\xBF\xBD");
    g_object_unref(label);
}

// The appended labels are owned by the box, so unreffing the box frees them too. Children come
// back in insertion order.
TEST_F(GtkApiTest, ChildrenAndRemoval) {
    GtkWidget* box = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    GtkWidget* a = gtk_label_new("a");
    GtkWidget* b = gtk_label_new("b");
    gtk_box_append(GTK_BOX(box), a);
    gtk_box_append(GTK_BOX(box), b);
    EXPECT_EQ(testing::children(box), (std::vector<GtkWidget*>{a, b}));
    box_remove_all(GTK_BOX(box));
    EXPECT_TRUE(testing::children(box).empty());
    g_object_unref(box);
}

TEST_F(GtkApiTest, VariantRefSinksAFloatingValue) {
    // A signal body arrives floating or not; either way the holder must own a
    // reference of its own.
    GVariant* raw = g_variant_new_uint32(7);
    ASSERT_TRUE(g_variant_is_floating(raw));
    VariantRef held = VariantRef::retain(raw);
    EXPECT_FALSE(g_variant_is_floating(raw));
    VariantRef copy = held;
    held.reset();
    // The copy holds its own reference, so it still reads the value after the original holder is
    // reset.
    EXPECT_EQ(g_variant_get_uint32(copy.get()), 7u);
    // Retaining null gives an empty holder.
    EXPECT_FALSE(VariantRef::retain(nullptr));
}

}  // namespace
}  // namespace memwarden
