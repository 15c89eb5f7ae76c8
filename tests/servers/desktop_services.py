#!/usr/bin/env python3
"""Stand-ins for the desktop services the downloader talks to over D-Bus,
on a bus the test names (python3-gi).

Usage: desktop_services.py --bus ADDRESS [--answer-after MILLIS] SERVICE...

SERVICE is one of:
  logind         org.freedesktop.login1: Manager.Inhibit(what, who, why, mode)
                 answers the write end of a pipe; the hold ends when every
                 copy of it is closed (the read end sees the hang-up).
  portal         org.freedesktop.portal.Desktop: Inhibit.Inhibit(window,
                 flags, options) answers a request object; Request.Close or
                 the caller leaving the bus ends the hold.
  notifications  org.freedesktop.Notifications: Notify answers the ids 1, 2, ...

--answer-after holds every inhibit answer that long after the call's line
is printed (a client can act between the two).

Prints "READY" once every name is owned, then one tab-separated line per
event, flushed:
  INHIBIT <n> <what> <who> <why> <mode>      RELEASE <n>
  PORTAL <n> <flags> <reason>                PORTAL_RELEASE <n> close|gone
  NOTIFY <n> <app> <icon> <summary> <body> <urgency> <desktop-entry>
"""
import os
import signal
import sys

try:
    from gi.repository import Gio, GLib
except ImportError:
    # The Debian package installs for the system interpreter only.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", "-u"] + sys.argv)
    raise

LOGIND = """<node><interface name="org.freedesktop.login1.Manager">
<method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="h" direction="out"/></method>
</interface></node>"""
PORTAL = """<node><interface name="org.freedesktop.portal.Inhibit">
<method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>"""
REQUEST = """<node><interface name="org.freedesktop.portal.Request">
<method name="Close"/></interface></node>"""
NOTIFICATIONS = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>"""


def emit(*fields):
    print("\t".join(str(f) for f in fields), flush=True)


class Services:
    def __init__(self, connection, answer_after):
        self.connection = connection
        self.answer_after = answer_after
        self.count = 0
        self.portal_holds = {}  # request path -> (n, sender, registration id)
        self.notifications = 0
        connection.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                    "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, self.on_owner_changed)

    def register(self, path, xml, handler):
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        return self.connection.register_object(path, info, handler, None, None)

    def own(self, name):
        self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", GLib.Variant("(su)", (name, 4)), None, Gio.DBusCallFlags.NONE,
                                  5000, None)

    # logind
    def on_logind(self, connection, sender, path, interface, method, parameters, invocation):
        what, who, why, mode = parameters.unpack()
        self.count += 1
        n = self.count
        read_end, write_end = os.pipe()
        emit("INHIBIT", n, what, who, why, mode)

        def hang_up(fd, condition):
            emit("RELEASE", n)
            os.close(fd)
            return False

        GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, read_end, GLib.IOCondition.HUP | GLib.IOCondition.ERR, hang_up)
        fds = Gio.UnixFDList.new_from_array([write_end])  # the list owns it now
        self.answer(lambda: invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds))

    def answer(self, send):
        if self.answer_after <= 0:
            send()
            return

        def later():
            send()
            return False

        GLib.timeout_add(self.answer_after, later)

    # portal
    def on_portal(self, connection, sender, path, interface, method, parameters, invocation):
        window, flags, options = parameters.unpack()
        self.count += 1
        n = self.count
        token = options.get("handle_token", "t%d" % n)
        request = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        emit("PORTAL", n, flags, options.get("reason", ""))
        registration = self.register(request, REQUEST, self.on_request)
        self.portal_holds[request] = (n, sender, registration)
        self.answer(lambda: invocation.return_value(GLib.Variant("(o)", (request,))))

    def on_request(self, connection, sender, path, interface, method, parameters, invocation):
        self.end_portal_hold(path, "close")
        invocation.return_value(None)

    def end_portal_hold(self, path, why):
        n, _, registration = self.portal_holds.pop(path)
        self.connection.unregister_object(registration)
        emit("PORTAL_RELEASE", n, why)

    def on_owner_changed(self, connection, sender, path, interface, signal_name, parameters):
        name, old, new = parameters.unpack()
        if new:
            return
        for request, (_, holder, _) in list(self.portal_holds.items()):
            if holder == name:
                self.end_portal_hold(request, "gone")

    # notifications
    def on_notifications(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
            return
        if method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "brambleton-tests", "1", "1.2")))
            return
        app, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
        self.notifications += 1
        emit("NOTIFY", self.notifications, app, icon, summary, body, hints.get("urgency", ""),
             hints.get("desktop-entry", ""))
        invocation.return_value(GLib.Variant("(u)", (self.notifications,)))


def main():
    args = sys.argv[1:]
    if len(args) < 3 or args[0] != "--bus":
        sys.exit(__doc__)
    address, wanted = args[1], args[2:]
    answer_after = 0
    if wanted[0] == "--answer-after":
        answer_after, wanted = int(wanted[1]), wanted[2:]
    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    services = Services(connection, answer_after)
    for service in wanted:
        if service == "logind":
            services.register("/org/freedesktop/login1", LOGIND, services.on_logind)
            services.own("org.freedesktop.login1")
        elif service == "portal":
            services.register("/org/freedesktop/portal/desktop", PORTAL, services.on_portal)
            services.own("org.freedesktop.portal.Desktop")
        elif service == "notifications":
            services.register("/org/freedesktop/Notifications", NOTIFICATIONS, services.on_notifications)
            services.own("org.freedesktop.Notifications")
        else:
            sys.exit("unknown service " + service)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    emit("READY")
    loop.run()


if __name__ == "__main__":
    main()
