/*
 * Builds the body of GTK's "AddNotification" call and sends it over a private session-bus
 * connection. gtk_notification_parameters nests a themed icon, two buttons and the cleaned texts
 * into one floating (ssa{sv}) tuple. send_gtk_notification passes that tuple straight to
 * session_call, which consumes it.
 */
#include "bus/gtk_notification.hpp"

#include "bus/identifiers.hpp"
#include "bus/session_bus.hpp"
#include "util/text.hpp"

namespace memwarden {

namespace {

// One button as a floating a{sv} dictionary with "label" and "action" keys. The stack builder is
// ended here, so nothing is left to clear.
GVariant* button(const char* label, const char* action) {
    GVariantBuilder entries;
    g_variant_builder_init(&entries, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&entries, "{sv}", "label", g_variant_new_string(label));
    g_variant_builder_add(&entries, "{sv}", "action", g_variant_new_string(action));
    return g_variant_builder_end(&entries);
}

}  // namespace

GVariant* gtk_notification_parameters(const std::string& title, const std::string& body) {
    const std::string title_text = utf8_lossy(title);
    const std::string body_text = utf8_lossy(body);

    // The icon is a themed icon serialised as GIcon does: ("themed", <(names, true)>).
    const char* icon_names[] = {"dialog-warning", nullptr};
    // "^as" reads the array up to its nullptr, so only "dialog-warning" goes in; TRUE fills the
    // boolean after the names.
    GVariant* themed = g_variant_new("(^asb)", icon_names, TRUE);
    GVariant* icon = g_variant_new("(sv)", "themed", themed);

    GVariantBuilder buttons;
    g_variant_builder_init(&buttons, G_VARIANT_TYPE("aa{sv}"));
    // Each floating button is sunk by the builder that takes it, and the buttons keep the order
    // added: Analyze, then Report.
    g_variant_builder_add_value(&buttons, button("Analyze", "app.analyze"));
    g_variant_builder_add_value(&buttons, button("Report", "app.report"));

    GVariantBuilder notification;
    g_variant_builder_init(&notification, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&notification, "{sv}", "title", g_variant_new_string(title_text.c_str()));
    g_variant_builder_add(&notification, "{sv}", "body", g_variant_new_string(body_text.c_str()));
    g_variant_builder_add(&notification, "{sv}", "icon", icon);
    g_variant_builder_add(&notification, "{sv}", "priority", g_variant_new_string("urgent"));
    g_variant_builder_add(&notification, "{sv}", "default-action", g_variant_new_string("app.status"));
    // Ending the buttons builder inside the call puts its floating array straight into the
    // dictionary, so no reference is left over.
    g_variant_builder_add(&notification, "{sv}", "buttons", g_variant_builder_end(&buttons));

    // "@a{sv}" takes the finished dictionary as a value. The tuple stays floating until
    // call_method consumes it.
    return g_variant_new("(ss@a{sv})", kApplicationId, kNotificationId, g_variant_builder_end(&notification));
}

bool send_gtk_notification(const std::string& title, const std::string& body, std::chrono::milliseconds wait) {
    return session_call(kGtkNotifications, "AddNotification", gtk_notification_parameters(title, body), wait);
}

}  // namespace memwarden
