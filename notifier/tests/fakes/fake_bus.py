"""Shared pieces of the stand-in notification servers used by the D-Bus tests.

Each server connects to the bus named by DBUS_SESSION_BUS_ADDRESS over a
connection of its own, serves one object, takes its well-known name and writes
one line per call it receives to a log file:

    MEMBER <TAB> SENDER <TAB> SIGNATURE <TAB> BODY

BODY is the GVariant text form with type annotations, so a test can parse it
back with g_variant_parse and see every argument with its exact D-Bus type.
"""
import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_FLAGS = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)


def connect():
    return Gio.DBusConnection.new_for_address_sync(
        os.environ["DBUS_SESSION_BUS_ADDRESS"], BUS_FLAGS, None, None)


class CallLog:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8", buffering=1)

    def record(self, member, sender, body):
        if body is None:
            body = GLib.Variant.new_tuple()
        self._file.write("\t".join([member, sender or "", body.get_type_string(),
                                    body.print_(True)]) + "\n")
        self._file.flush()


def bus_call(connection, member, body, reply_type):
    return connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", member, body,
                                GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE, -1,
                                None).unpack()


def own_name(connection, name):
    # Do not queue: we are the only owner or we fail loudly.
    flags = int(Gio.BusNameOwnerFlags.DO_NOT_QUEUE)
    (answer,) = bus_call(connection, "RequestName", GLib.Variant("(su)", (name, flags)), "(u)")
    if answer != 1:
        sys.exit(f"cannot own {name}: {answer}")


def serve(connection, path, xml, on_call):
    node = Gio.DBusNodeInfo.new_for_xml(xml)
    connection.register_object(path, node.interfaces[0], on_call, None, None)


def run(loop):
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
