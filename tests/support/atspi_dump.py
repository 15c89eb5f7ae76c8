"""Reads a program's window through the accessibility bus (AT-SPI), as a
screen reader does, for the end-to-end tests.

  atspi_dump.py tree PID [TIMEOUT]
      one line per object of the program's windows:
      depth, role, name, value (or -), actions (or -), states, tab-separated
  atspi_dump.py click PID ROLE NAME
      does the first action of the showing object with that role and name
      (a screen reader's "click"); exit status 1 when there is none
  atspi_dump.py names PID SECONDS
      the name changes the program announces in that time:
      role, new name, tab-separated

The program must run with its accessibility bridge on (NO_AT_BRIDGE unset)
on the same session bus.
"""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The action name getter is marked deprecated without a replacement in this
# binding.
warnings.filterwarnings("ignore", category=DeprecationWarning)

STATES = [
    ("focused", Atspi.StateType.FOCUSED),
    ("focusable", Atspi.StateType.FOCUSABLE),
    ("enabled", Atspi.StateType.ENABLED),
    ("showing", Atspi.StateType.SHOWING),
]


def find_app(pid, timeout):
    end = time.monotonic() + timeout
    while True:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except GLib.Error:
                pass
        if time.monotonic() > end:
            return None
        time.sleep(0.2)


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def describe(node):
    interfaces = node.get_interfaces()
    value = "-"
    if "Value" in interfaces:
        value = "%g" % Atspi.Value.get_current_value(node)
    actions = "-"
    if "Action" in interfaces and Atspi.Action.get_n_actions(node) > 0:
        actions = ",".join(Atspi.Action.get_action_name(node, i) for i in range(Atspi.Action.get_n_actions(node)))
    states = node.get_state_set()
    shown = ",".join(name for name, state in STATES if states.contains(state))
    return "\t".join([node.get_role_name(), clean(node.get_name()), value, actions, shown or "-"])


def walk(node, depth, out):
    out.append("%d\t%s" % (depth, describe(node)))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)


def tree(pid, timeout):
    app = find_app(pid, timeout)
    if app is None:
        print("no accessible application with pid %d" % pid, file=sys.stderr)
        return 1
    # The window's controls register a moment after the window shows.
    end = time.monotonic() + timeout
    while True:
        lines = []
        walk(app, 0, lines)
        if any("\tpush button\t" in line for line in lines) or time.monotonic() > end:
            break
        time.sleep(0.2)
    print("\n".join(lines))
    return 0


def find(node, role, name):
    if (node.get_role_name() == role and node.get_name() == name
            and node.get_state_set().contains(Atspi.StateType.SHOWING)):
        return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = find(child, role, name) if child is not None else None
        if found is not None:
            return found
    return None


def click(pid, role, name):
    app = find_app(pid, 20)
    node = find(app, role, name) if app is not None else None
    if node is None or "Action" not in node.get_interfaces():
        print("no %s \"%s\" to click" % (role, name), file=sys.stderr)
        return 1
    return 0 if Atspi.Action.do_action(node, 0) else 1


def names(pid, seconds):
    if find_app(pid, seconds) is None:
        print("no accessible application with pid %d" % pid, file=sys.stderr)
        return 1

    def changed(event):
        try:
            if event.source.get_process_id() == pid and event.type.endswith("accessible-name"):
                print("%s\t%s" % (event.source.get_role_name(), clean(event.source.get_name())), flush=True)
        except GLib.Error:
            pass

    listener = Atspi.EventListener.new(changed)
    listener.register("object:property-change:accessible-name")
    GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit() or False)
    print("listening", flush=True)
    Atspi.event_main()
    listener.deregister("object:property-change:accessible-name")
    return 0


def main():
    mode, pid = sys.argv[1], int(sys.argv[2])
    if mode == "click":
        return click(pid, sys.argv[3], sys.argv[4])
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
    return tree(pid, seconds) if mode == "tree" else names(pid, seconds)


if __name__ == "__main__":
    sys.exit(main())
