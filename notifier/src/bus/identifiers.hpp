#pragma once
// The names the program is known by on the desktop and the bus, and the
// names of the peers it talks to. The install files (desktop entry, D-Bus
// service, icon) carry the application id too.

namespace memwarden {

// Where a call goes.
struct BusTarget {
    const char* destination;
    const char* object_path;
    const char* interface;
};

// The program: its application id is also its well-known bus name, desktop
// entry and icon name.
inline constexpr const char* kApplicationId = "org.larkfen.memWarden";
inline constexpr const char* kApplicationObjectPath = "/org/larkfen/memWarden";
inline constexpr const char* kApplicationInterface = "org.freedesktop.Application";
inline constexpr const char* kIntrospectableInterface = "org.freedesktop.DBus.Introspectable";

// The one id of the program's GTK notification.
inline constexpr const char* kNotificationId = "spd-corruption";

inline constexpr const char* kBusDaemonName = "org.freedesktop.DBus";
inline constexpr BusTarget kBusDaemon{kBusDaemonName, "/org/freedesktop/DBus", kBusDaemonName};

inline constexpr const char* kGtkNotificationsName = "org.gtk.Notifications";
inline constexpr BusTarget kGtkNotifications{kGtkNotificationsName, "/org/gtk/Notifications", kGtkNotificationsName};

inline constexpr const char* kFdoNotificationsName = "org.freedesktop.Notifications";
inline constexpr BusTarget kFdoNotifications{kFdoNotificationsName, "/org/freedesktop/Notifications",
                                             kFdoNotificationsName};

}  // namespace memwarden
