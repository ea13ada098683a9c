"""Stand-in for a file manager's D-Bus interface (org.freedesktop.FileManager1),
which GTK's file launcher asks to show a file in its folder.

    file_manager.py LOG

Records every call and answers it with an empty reply.
"""
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

from fake_bus import GLib, CallLog, connect, own_name, run, serve

XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg type="as" direction="in"/>
      <arg type="s" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg type="as" direction="in"/>
      <arg type="s" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" direction="in"/>
      <arg type="s" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    log = CallLog(sys.argv[1])
    connection = connect()

    def on_call(_conn, sender, _path, _iface, method, params, invocation):
        log.record(method, sender, params)
        invocation.return_value(None)

    serve(connection, "/org/freedesktop/FileManager1", XML, on_call)
    own_name(connection, "org.freedesktop.FileManager1")
    run(GLib.MainLoop())


main()
