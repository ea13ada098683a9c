"""Stand-in for the freedesktop notification server (org.freedesktop.Notifications).

    fdo_notifications.py LOG [--id N] [--fail | --silent] [--script FILE]

Answers Notify with the id N (17 by default), with --fail with an error, and
with --silent never.
Records every call, and every AddMatch any client sends to the bus daemon
(seen through a monitor connection), as MEMBER "AddMatch" with the rule.

FILE holds one signal per line, sent once the client that called Notify has
put a match rule in place:

    DELAY_MS <TAB> FROM <TAB> MEMBER <TAB> BODY

FROM is "server" (the connection that owns the name and answered Notify) or
"other" (a second connection of this process). BODY is a GVariant text. Each
signal goes only to the client that called Notify, as real servers do.
"""
import argparse
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

from fake_bus import GLib, Gio, CallLog, connect, own_name, run, serve

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/>
      <arg type="u" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="s" direction="in"/>
      <arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"


def read_script(path):
    steps = []
    if not path:
        return steps
    with open(path, encoding="utf-8") as script:
        for line in script:
            line = line.rstrip("\n")
            if not line:
                continue
            delay, origin, member, body = line.split("\t", 3)
            steps.append((int(delay), origin, member, GLib.Variant.parse(None, body, None, None)))
    return steps


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--id", type=int, default=17)
    parser.add_argument("--fail", action="store_true")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--script")
    args = parser.parse_args()

    log = CallLog(args.log)
    steps = read_script(args.script)
    state = {"client": None, "started": False}
    unanswered = []  # held, so no reply ever leaves for them
    server = connect()
    other = connect()

    def send_steps():
        if state["started"] or state["client"] is None:
            return False
        state["started"] = True
        delay_total = 0
        for delay, origin, member, body in steps:
            delay_total += delay
            connection = server if origin == "server" else other

            def emit(connection=connection, member=member, body=body):
                connection.emit_signal(state["client"], PATH, INTERFACE, member, body)
                connection.flush_sync(None)
                return False

            GLib.timeout_add(delay_total, emit)
        return False

    def on_add_match(sender, rule):
        log.record("AddMatch", sender, GLib.Variant("(s)", (rule,)))
        if sender == state["client"] and "org.freedesktop.Notifications" in rule:
            send_steps()
        return False

    # Watches AddMatch calls to the bus daemon; everything else passes by.
    monitor = connect()

    def on_message(_conn, message, incoming):
        if (incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL
                and message.get_member() == "AddMatch"):
            body = message.get_body()
            GLib.idle_add(on_add_match, message.get_sender(), body.unpack()[0])
            return None
        return message

    monitor.add_filter(on_message)
    monitor.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                      GLib.Variant("(asu)", (["type='method_call',member='AddMatch'"], 0)),
                      None, Gio.DBusCallFlags.NONE, -1, None)

    def on_call(_conn, sender, _path, _iface, method, params, invocation):
        log.record(method, sender, params)
        if method == "Notify":
            if args.silent:
                unanswered.append(invocation)
                return
            if args.fail:
                invocation.return_dbus_error("org.freedesktop.Notifications.Error.Refused",
                                             "refused")
                return
            state["client"] = sender
            invocation.return_value(GLib.Variant("(u)", (args.id,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "memwarden", "1", "1.2")))

    serve(server, PATH, XML, on_call)
    own_name(server, "org.freedesktop.Notifications")
    run(GLib.MainLoop())


main()
