"""End to end: the desktop surfaces of the real program under Xvfb with openbox, a mock
notification daemon and a mock StatusNotifier watcher on a private session bus. The tray menu is
read as the indicator exports it over com.canonical.dbusmenu. Run by scripts/test.d/e2e-surfaces."""
import os
import signal
import subprocess
import sys
import time
import unittest

import dbus
import glob
import sqlite3

sys.path.insert(0, os.path.dirname(__file__))
import desktop_e2e  # noqa: E402
from program_case import ROOT, ProgramCase  # noqa: E402
from webdriver import find_other_window, wait_for  # noqa: E402
import session_bus  # noqa: E402
from session_bus import ITEM, MOCK, click, menu_rows  # noqa: E402

PROGRAM = os.path.join(os.environ.get("QC_BUILD_DIR", os.path.join(ROOT, "build")), "quenbrix-companion")
# Two monitors side by side; the right one is primary and the only one with an output, which is
# what GDK lists (it leaves out monitors without outputs), so the corner is the right one's.
SCREEN = (3840, 1080)
PRIMARY_X = 1920
CORNER = (PRIMARY_X + 1604, 16)

INVOKE = desktop_e2e.INVOKE
LISTEN = """
const [name, done] = arguments;
window.__heard = window.__heard || {};
window.__heard[name] = [];
window.__QC_BRIDGE__.listenEvent(name, (m) => window.__heard[name].push(m.payload)).then(() => done(true));
"""


def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=20).stdout


def visible_windows(name):
    return x("xdotool", "search", "--onlyvisible", "--name", f"^{name}$").split()


class Surfaces(ProgramCase):
    PROGRAM = PROGRAM

    @classmethod
    def prepare_desktop(cls):
        cls.procs.append(session_bus.start_window_manager())
        x("xrandr", "--setmonitor", "left", "1920/508x1080/286+0+0", "none")
        x("xrandr", "--setmonitor", "*right", "1920/508x1080/286+1920+0", "screen")
        monitors = x("xrandr", "--listmonitors")
        assert "Monitors: 2" in monitors and "*right" in monitors, monitors
        cls.bus = dbus.SessionBus()
        cls.watcher, cls.notifyd = session_bus.start_desktop_mocks(cls.bus, cls.procs)

    def invoke(self, cmd, args=None):
        answer = self.driver.execute_async(INVOKE, cmd, args or {})
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def listen(self, name):
        self.driver.execute_async(LISTEN, name)

    def heard(self, name):
        return self.driver.execute(f"return window.__heard[{name!r}]")

    def on_mini_page(self):
        """Switches the driver to the mini window's page once it has loaded its bridge."""
        return find_other_window(self.driver, self.main_handle, "return !!window.__QC_BRIDGE__ && location.href")

    # --- the tray as the indicator exports it ---

    def tray_item(self, registrations=1):
        return session_bus.tray_item(self.bus, self.watcher, registrations)

    def menu_rows(self, menu):
        return menu_rows(menu)

    def click(self, menu, ids, label):
        click(menu, ids, label)

    def test_1_tray_menu_and_title_follow_the_status(self):
        # The page publishes its own status from its first draw: signed out, nothing linked, the
        # watcher not active; the tray starts at "Offline" only until then.
        item, menu = self.tray_item()
        wait_for(lambda: self.menu_rows(menu)[0][6] == "Status: Signed out|off")
        rows, _ = self.menu_rows(menu)
        self.assertEqual(rows, ["Show|on", "Validate Now (sign in first)|off", "Resume Watching|on",
                                "Show or hide mini window|on", "Bring back the mini window|on", "-",
                                "Status: Signed out|off", "-", "Quit|on"])
        wait_for(lambda: item.Get(ITEM, "Title", dbus_interface="org.freedesktop.DBus.Properties")
                 == "Quenbrix \u2014 Signed out")
        # The page reports again on each of its store changes: once its account restore has
        # settled, a report sent here stays until the next one.
        wait_for(lambda: self.driver.execute(
            "const p = document.querySelector('[data-account-status]');"
            " return !!p && p.dataset.accountStatus !== 'loading'"))
        time.sleep(1)
        self.assertIsNone(self.invoke("update_tray_status", {"status": "watching", "watcherActive": False,
                                                             "sessionReady": True, "sourceFocused": True}))
        wait_for(lambda: self.menu_rows(menu)[0][6] == "Status: Watching for saves|off")
        rows, _ = self.menu_rows(menu)
        self.assertEqual(rows[1:3], ["Validate Now|on", "Resume Watching|on"])
        wait_for(lambda: item.Get(ITEM, "Title", dbus_interface="org.freedesktop.DBus.Properties")
                 == "Quenbrix \u2014 Watching for saves")

    def test_2_first_close_keeps_the_window_and_the_second_hides_it(self):
        self.listen("tray:first-close-notice")
        self.assertEqual(len(visible_windows("Quenbrix Companion")), 1)
        x("wmctrl", "-c", "Quenbrix Companion")
        wait_for(lambda: self.heard("tray:first-close-notice") == [None])
        self.assertEqual(len(visible_windows("Quenbrix Companion")), 1)
        x("wmctrl", "-c", "Quenbrix Companion")
        wait_for(lambda: not visible_windows("Quenbrix Companion"))
        self.assertEqual(self.heard("tray:first-close-notice"), [None])

    def mini_place(self):
        w = visible_windows("Quenbrix")
        if not w:
            return None
        v = dict(line.split("=") for line in x("xdotool", "getwindowgeometry", "--shell", w[0]).split())
        return int(v["X"]), int(v["Y"])

    def at_corner(self, place):
        # The frame's corner is placed; the client area sits inside the decorations.
        return bool(place) and CORNER[0] <= place[0] <= CORNER[0] + 12 and CORNER[1] <= place[1] <= CORNER[1] + 40

    def test_3_mini_window_opens_above_everything_at_the_default_corner(self):
        self.listen("mini:status")
        self.assertIsNone(self.invoke("set_floating_window", {"enabled": True}))
        self.assertTrue(self.invoke("get_floating_window"))
        wid = wait_for(lambda: visible_windows("Quenbrix"))[0]
        props = wait_for(lambda: (lambda p: p if "_NET_WM_STATE_ABOVE" in p else None)(x("xprop", "-id", wid)))
        for state in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"):
            self.assertIn(state, props)
        # Openbox shows a sticky window as one on every desktop rather than with the STICKY state.
        self.assertTrue("_NET_WM_STATE_STICKY" in props or "_NET_WM_DESKTOP(CARDINAL) = 4294967295" in props, props)
        self.assertIn("_NET_WM_WINDOW_TYPE_UTILITY", props)
        self.assertRegex(props, r"Client accepts input or input focus: False")
        geometry = x("xdotool", "getwindowgeometry", "--shell", wid)
        values = dict(line.split("=") for line in geometry.split())
        self.assertEqual((values["WIDTH"], values["HEIGHT"]), ("300", "96"))
        self.assertTrue(self.at_corner((int(values["X"]), int(values["Y"]))), geometry)

    def test_4_mini_status_reaches_the_mini_page_only(self):
        mini = self.on_mini_page()
        self.driver.switch_to(mini)
        try:
            self.listen("mini:status")
        finally:
            self.driver.switch_to(self.main_handle)
        self.assertIsNone(self.invoke("publish_mini_status", {"status": {"kinds": ["a", "b", "c", "d"]}}))
        self.assertEqual(self.invoke("mini_get_status"), {"state": None, "openCount": None, "kinds": ["a", "b", "c"]})
        sent = {"state": None, "openCount": None, "kinds": ["a", "b", "c"]}
        self.driver.switch_to(mini)
        try:
            wait_for(lambda: self.heard("mini:status") == [sent])
        finally:
            self.driver.switch_to(self.main_handle)
        self.assertEqual(self.heard("mini:status"), [])  # heard on the mini page first, so nothing is in flight

    def saved_setting(self, key):
        path = glob.glob(os.path.join(os.environ["HOME"], "**", "companion.sqlite3"), recursive=True)[0]
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5) as db:
            row = db.execute("SELECT value_json FROM settings WHERE key = ?", (key,)).fetchone()
        return row[0] if row else None

    def test_5_mini_window_keeps_its_place_across_a_restart_until_reset(self):
        wid = wait_for(lambda: visible_windows("Quenbrix"))[0]
        before = self.saved_setting("floating_window_pos")
        x("xdotool", "windowmove", wid, str(PRIMARY_X + 400), "300")
        moved = wait_for(lambda: (lambda p: p if p and not self.at_corner(p) else None)(self.mini_place()))
        time.sleep(0.6)  # the place is saved 500 ms after the last move
        wait_for(lambda: self.saved_setting("floating_window_pos") != before)  # a loaded machine may lag
        self.stop_program()
        registrations = len(self.watcher.GetMethodCalls("RegisterStatusNotifierItem", dbus_interface=MOCK))
        self.start_program()
        wait_for(lambda: self.mini_place() == moved)

        _, menu = self.tray_item(registrations + 1)
        _, ids = wait_for(lambda: (lambda r: r if "Bring back the mini window" in r[1] else None)(self.menu_rows(menu)))
        self.click(menu, ids, "Bring back the mini window")
        wait_for(lambda: self.at_corner(self.mini_place()))
        # Nobody moved it since the reset: its place stays forgotten (placing it is no move).
        time.sleep(1.5)
        self.assertEqual(self.saved_setting("floating_window_pos"), "")

    def test_6_new_findings_reach_the_notification_daemon(self):
        # A focused main window sees the findings itself; the restarted program shows it again,
        # mapped a moment after its page runs, so it is waited for before it is closed (closed
        # too early, it would appear focused afterwards and see the findings).
        wait_for(lambda: visible_windows("Quenbrix Companion"))
        x("wmctrl", "-c", "Quenbrix Companion")
        wait_for(lambda: not visible_windows("Quenbrix Companion"))
        self.assertEqual(self.invoke("set_notifications", {"enabled": True}), "on")
        self.assertIn(self.invoke("notify_new_findings", {"count": 2}), ("held", "sent"))
        remaining = self.launched + 62 - time.time()
        if remaining > 0:
            time.sleep(remaining)
        notifyd = self.bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
        notifyd.ClearCalls(dbus_interface=MOCK)
        self.assertEqual(self.invoke("notify_new_findings", {"count": 2}), "sent")
        calls = notifyd.GetMethodCalls("Notify", dbus_interface=MOCK)
        self.assertEqual(len(calls), 1)
        args = calls[0][1]
        self.assertEqual((str(args[3]), str(args[4])), ("Quenbrix", "Quenbrix found 2 things to look at."))
        self.assertEqual(self.invoke("notify_new_findings", {"count": 2}), "held")

    def test_7_quit_from_the_tray_ends_with_exit_code_0(self):
        # The automated instance goes; a plain launch is the program as the user starts it.
        self.stop_program()
        before = len(self.watcher.GetMethodCalls("RegisterStatusNotifierItem", dbus_interface=MOCK))
        proc = subprocess.Popen([PROGRAM], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            _, menu = self.tray_item(before + 1)
            _, ids = wait_for(lambda: (lambda r: r if "Quit" in r[1] else None)(self.menu_rows(menu)))
            self.click(menu, ids, "Quit")
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGKILL)


if __name__ == "__main__":
    unittest.main(verbosity=2)
