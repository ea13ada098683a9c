"""Stand-in for GTK's notification server (org.gtk.Notifications).

    gtk_notifications.py LOG [--fail | --silent]

Records AddNotification and RemoveNotification calls; with --fail every call is
answered with a D-Bus error instead of an empty reply, with --silent never.
"""
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

from fake_bus import GLib, CallLog, connect, own_name, run, serve

XML = """
<node>
  <interface name="org.gtk.Notifications">
    <method name="AddNotification">
      <arg type="s" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/>
    </method>
    <method name="RemoveNotification">
      <arg type="s" direction="in"/>
      <arg type="s" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    log = CallLog(sys.argv[1])
    fail = "--fail" in sys.argv[2:]
    silent = "--silent" in sys.argv[2:]
    unanswered = []  # held, so no reply ever leaves for them
    connection = connect()

    def on_call(_conn, sender, _path, _iface, method, params, invocation):
        log.record(method, sender, params)
        if silent:
            unanswered.append(invocation)
        elif fail:
            invocation.return_dbus_error("org.gtk.Notifications.Error.Refused", "refused")
        else:
            invocation.return_value(None)

    serve(connection, "/org/gtk/Notifications", XML, on_call)
    own_name(connection, "org.gtk.Notifications")
    run(GLib.MainLoop())


main()
