"""The private desktop of the end-to-end tests: the window manager on the test's display, and on the
session bus a mock notification daemon and a mock StatusNotifier watcher (python3-dbusmock), and
the program's tray as the indicator exports it over com.canonical.dbusmenu."""
import subprocess
import threading
import time

import dbus

from webdriver import wait_for

MOCK = "org.freedesktop.DBus.Mock"
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
NOTIFICATIONS = "org.freedesktop.Notifications"
PROPERTIES = "org.freedesktop.DBus.Properties"


def start_window_manager():
    """openbox on the display, once it holds it (so windows can be closed, hidden and placed)."""
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: subprocess.run(["wmctrl", "-m"], capture_output=True, text=True).stdout)
    return wm


def start_mock(bus, procs, args, name):
    proc = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session"] + args,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(proc)
    wait_for(lambda: bus.name_has_owner(name))
    return proc


def start_tray_watcher(bus, procs):
    """A StatusNotifier watcher with a registered host, so the program builds its tray (and with it
    the main window's hide-on-close); answers its bus object."""
    start_mock(bus, procs, [WATCHER, "/StatusNotifierWatcher", WATCHER], WATCHER)
    watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
    watcher.AddProperties(WATCHER, {"IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0),
                                    "RegisteredStatusNotifierItems": dbus.Array([], signature="s")},
                          dbus_interface=MOCK)
    watcher.AddMethod(WATCHER, "RegisterStatusNotifierItem", "s", "", "", dbus_interface=MOCK)
    watcher.AddMethod(WATCHER, "RegisterStatusNotifierHost", "s", "", "", dbus_interface=MOCK)
    return watcher


def start_desktop_mocks(bus, procs):
    """The notification daemon and a watcher with a host registered; answers both bus objects."""
    start_mock(bus, procs, ["--template", "notification_daemon"], NOTIFICATIONS)
    watcher = start_tray_watcher(bus, procs)
    notifyd = bus.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications")
    return watcher, notifyd


def registrations(watcher):
    return len(watcher.GetMethodCalls("RegisterStatusNotifierItem", dbus_interface=MOCK))


def tray_item(bus, watcher, registration=1):
    """The item and menu objects of the `registration`-th registered indicator."""
    calls = wait_for(lambda: [c for c in watcher.GetMethodCalls("RegisterStatusNotifierItem",
                                                                dbus_interface=MOCK)][registration - 1:])
    path = str(calls[-1][1][0])
    if not path.startswith("/"):
        path = "/StatusNotifierItem"
    for name in bus.list_names():
        if not name.startswith(":"):
            continue
        try:
            obj = bus.get_object(name, path, introspect=False)
            menu = obj.Get(ITEM, "Menu", dbus_interface=PROPERTIES, timeout=2)
            return obj, bus.get_object(name, menu, introspect=False)
        except dbus.DBusException:
            continue
    raise AssertionError("no status notifier item on the bus")


def title(item):
    return str(item.Get(ITEM, "Title", dbus_interface=PROPERTIES))


def menu_rows(menu):
    """The menu as "label|on" or "label|off" rows ("-" for a separator), and the ids by label."""
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    rows = []
    for child in layout[2]:
        ident, props, _ = child
        if props.get("type") == "separator":
            rows.append("-")
        else:
            rows.append(f"{props.get('label')}|{'on' if props.get('enabled', True) else 'off'}")
    return rows, {str(c[1].get("label")): int(c[0]) for c in layout[2]}


def click(menu, ids, label):
    menu.Event(dbus.Int32(ids[label]), "clicked", dbus.Int32(0), dbus.UInt32(0), dbus_interface=MENU, signature="isvu")


def notices(notifyd):
    """(title, body) of every notice the daemon received since its calls were last cleared."""
    return [(str(c[1][3]), str(c[1][4])) for c in notifyd.GetMethodCalls("Notify", dbus_interface=MOCK)]


class SignalCounter:
    """Counts a signal on the session bus through dbus-monitor, which needs no main loop here."""

    def __init__(self, interface, member):
        self.proc = subprocess.Popen(["dbus-monitor", "--session", f"type='signal',interface='{interface}',member='{member}'"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.member = member
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line)

    def count(self):
        return sum(1 for line in self.lines if line.startswith("signal") and f"member={self.member}" in line)

    def settled(self, quiet=1.0, limit=60):
        """The count once no new signal has come for `quiet` seconds: a rebuild's signals may trail
        what the menu shows, and further behind on a busy machine."""
        last, since, end = self.count(), time.monotonic(), time.monotonic() + limit
        while time.monotonic() < end:
            time.sleep(0.1)
            now = self.count()
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return now
        raise AssertionError(f"{self.member} never held still for {quiet} s in {limit} s")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)
