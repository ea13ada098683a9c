// The bodies of "AddNotification" and "Notify" for texts that D-Bus cannot
// carry as they are: a command-line argument may hold any bytes, and a
// string that is not UTF-8 must not break the call.
#include <gtest/gtest.h>

#include <string>

#include "bus/fdo_notification.hpp"
#include "bus/gtk_notification.hpp"
#include "bus/session_bus.hpp"

namespace memwarden {
namespace {

std::string string_child(GVariant* tuple, gsize index) {
    VariantRef value = VariantRef::adopt(g_variant_get_child_value(tuple, index));
    return g_variant_get_string(value.get(), nullptr);
}

std::string dict_string(GVariant* tuple, gsize index, const char* key) {
    VariantRef dict = VariantRef::adopt(g_variant_get_child_value(tuple, index));
    VariantRef value = VariantRef::adopt(g_variant_lookup_value(dict.get(), key, G_VARIANT_TYPE_STRING));
    return value ? g_variant_get_string(value.get(), nullptr) : "<missing>";
}

TEST(NotificationPayloads, TextsThatAreNotUtf8GoOutWithReplacementCharacters) {
    struct Case {
        std::string title;
        std::string body;
        std::string sent_title;
        std::string sent_body;
    };
    const Case cases[] = {
        {"\xff"
         "Alert",
         "body \xc3",
         "\xef\xbf\xbd"
         "Alert",
         "body \xef\xbf\xbd"},
        {"ok \xe2\x80", "\xed\xa0\x80", "ok \xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        // Valid text, markup and line breaks included, is left alone.
        {"<b>T</b> & \xc2\xb7", "a\nb\r\n", "<b>T</b> & \xc2\xb7", "a\nb\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + " / " + c.body);
        VariantRef gtk = VariantRef::retain(gtk_notification_parameters(c.title, c.body));
        ASSERT_TRUE(gtk);
        EXPECT_STREQ(g_variant_get_type_string(gtk.get()), "(ssa{sv})");
        EXPECT_EQ(dict_string(gtk.get(), 2, "title"), c.sent_title);
        EXPECT_EQ(dict_string(gtk.get(), 2, "body"), c.sent_body);

        VariantRef fdo = VariantRef::retain(notify_parameters(c.title, c.body));
        ASSERT_TRUE(fdo);
        EXPECT_STREQ(g_variant_get_type_string(fdo.get()), "(susssasa{sv}i)");
        EXPECT_EQ(string_child(fdo.get(), 3), c.sent_title);
        EXPECT_EQ(string_child(fdo.get(), 4), c.sent_body);
    }
}

}  // namespace
}  // namespace memwarden
