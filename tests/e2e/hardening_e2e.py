"""End to end: the real program where the desktop around it misbehaves. Xvfb with openbox and a
private session bus without a StatusNotifier watcher (plain GNOME has none); a notification
daemon that never answers; xdg-open in its generic mode; launches that disagree about
XDG_RUNTIME_DIR; an X server that goes away. Run by scripts/test.d/e2e-hardening.

Every wait is for a condition, with room for a loaded two-core machine."""
import functools
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(__file__))
import desktop_e2e  # noqa: E402
import session_bus  # noqa: E402
from webdriver import start_driver, wait_for as wait_within  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = os.path.join(os.environ.get("QC_BUILD_DIR", os.path.join(ROOT, "build")), "quenbrix-companion")
MOCK = "org.freedesktop.DBus.Mock"
NOTIFY = "org.freedesktop.Notifications"
ID = "com.quenbrix.companion"

# A loaded two-core machine gets twice the usual room.
wait_for = functools.partial(wait_within, limit=60)

INVOKE = desktop_e2e.INVOKE
LISTEN_LINKS = """
const done = arguments[0];
window.__links = [];
window.__QC_BRIDGE__.listenEvent('deep-link://new-url', (m) => window.__links.push(m.payload)).then(() => done(true));
"""
# One command's round trip as the page sees it, in milliseconds.
TIMED = """
const [cmd, done] = arguments;
const start = performance.now();
window.__QC_BRIDGE__.invoke(cmd, {}).then(() => done(performance.now() - start), (e) => done(String(e)));
"""


def x(*args, env=None):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=30, env=env).stdout


def fresh_env(folder, **extra):
    """A home of its own: data, config, cache and runtime folders that no other run shares."""
    home = os.path.join(folder, "home")
    runtime = os.path.join(folder, "runtime")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               GTK_A11Y="none", NO_AT_BRIDGE="1")
    env.update(extra)
    return env


def data_folder(env):
    return os.path.join(env["XDG_DATA_HOME"], ID)


def started(env):
    """The instance is up and past its setup hook: it listens, and its store is open."""
    sock = os.path.join(env["XDG_RUNTIME_DIR"], ID, "instance.sock")
    return socket_answers(sock) and os.path.exists(os.path.join(data_folder(env), "companion.sqlite3"))


def socket_answers(path):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(path)
        return True
    except OSError:
        return False


def end(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class WithDriver(unittest.TestCase):
    """One automated instance: links, notices and the mini window, read through its page."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        os.environ.update(fresh_env(cls.tmp.name))
        cls.bus = dbus.SessionBus()
        # A notification daemon that takes every notice and never answers in time.
        cls.notifyd = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", NOTIFY,
                                        "/org/freedesktop/Notifications", NOTIFY],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: cls.bus.name_has_owner(NOTIFY))
        daemon = cls.bus.get_object(NOTIFY, "/org/freedesktop/Notifications")
        daemon.AddMethod(NOTIFY, "Notify", "susssasa{sv}i", "u", "import time; time.sleep(45); ret = 1",
                         dbus_interface=MOCK)
        cls.driver_proc, cls.driver = start_driver()
        cls.launched = time.time()
        cls.driver.start(PROGRAM, ["--automation"])
        wait_for(lambda: cls.driver.execute("return !!(window.__QC_BRIDGE__ && document.querySelector('[data-view]'))"))
        cls.main_handle = cls.driver.current_handle()

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        cls.driver_proc.terminate()
        cls.driver_proc.wait(timeout=20)
        cls.notifyd.terminate()
        cls.notifyd.wait(timeout=20)
        cls.tmp.cleanup()

    def invoke(self, cmd, args=None):
        answer = self.driver.execute_async(INVOKE, cmd, args or {})
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def test_a_link_through_xdg_open_in_its_generic_mode_reaches_the_page(self):
        entry = os.path.join(os.environ["XDG_DATA_HOME"], "applications", "quenbrix-companion.desktop")
        with open(entry) as f:
            exec_line = [line for line in f.read().splitlines() if line.startswith("Exec=")][0]
        self.assertEqual(exec_line, f"Exec={os.path.realpath(PROGRAM)} %u")  # a plain path stays bare
        self.assertEqual(os.stat(entry).st_mode & 0o777, 0o644)
        self.driver.execute_async(LISTEN_LINKS)
        # No desktop named: xdg-open reads the entry's Exec= itself, as it does for browsers of the
        # Chromium family on bare window managers.
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                            "XDG_SESSION_DESKTOP", "MATE_DESKTOP_SESSION_ID", "BROWSER")}
        for number, opener in enumerate((["xdg-open"], ["gio", "open"]), start=1):
            link = f"quenbrix://auth/callback?code=xdg{number}&state=s"
            opened = subprocess.run(opener + [link], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(opened.returncode, 0, f"{opener}: {opened.stdout} {opened.stderr}")
            wait_for(lambda: [link] in self.driver.execute("return window.__links"))
        time.sleep(0.5)
        self.assertEqual(self.driver.execute("return window.__links"),
                         [["quenbrix://auth/callback?code=xdg1&state=s"], ["quenbrix://auth/callback?code=xdg2&state=s"]])

    def test_b_a_notification_daemon_that_never_answers_holds_nothing_up(self):
        self.assertEqual(self.invoke("set_notifications", {"enabled": True}), "on")
        # Past the launch minute, and the main window not focused, so the notice goes to the daemon.
        remaining = self.launched + 62 - time.time()
        if remaining > 0:
            time.sleep(remaining)
        x("xdotool", "search", "--onlyvisible", "--name", "^Quenbrix Companion$", "windowminimize")
        before = time.time()
        self.assertEqual(wait_for(lambda: (lambda r: r if r != "seen" else None)(
            self.invoke("notify_new_findings", {"count": 3}))), "sent")
        self.assertLess(time.time() - before, 5)
        # The daemon sits on the call (and, single-threaded, answers nothing else meanwhile); the
        # main window answers a command at once.
        time.sleep(0.5)
        timings = [self.driver.execute_async(TIMED, "get_notifications") for _ in range(5)]
        self.assertTrue(all(isinstance(t, (int, float)) for t in timings), timings)
        self.assertLess(min(timings), 100, timings)
        # Once the time limit passed, notices are still on: a late daemon switches nothing off.
        time.sleep(6)
        self.assertTrue(self.invoke("get_notifications"))

    def test_c_the_mini_window_has_no_title_bar_actions(self):
        self.assertIsNone(self.invoke("set_floating_window", {"enabled": True}))
        wid = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", "^Quenbrix$").split())[0]
        props = wait_for(lambda: (lambda p: p if "_NET_WM_ALLOWED_ACTIONS" in p else None)(x("xprop", "-id", wid)))
        motif = [line for line in props.splitlines() if line.startswith("_MOTIF_WM_HINTS")]
        # Undecorated (the decorations field is 0): no title bar, so no buttons to close or
        # minimize it. Openbox still lists both actions for its keys and menus, so those are tried.
        self.assertTrue(motif and motif[0].split("=")[1].split(",")[2].strip() == "0x0", props)
        # A close asked for anyway leaves the window and its setting as they were.
        x("wmctrl", "-i", "-c", wid)
        time.sleep(1)
        self.assertIn(wid, x("xdotool", "search", "--onlyvisible", "--name", "^Quenbrix$").split())
        self.assertTrue(self.invoke("get_floating_window"))
        # Minimized anyway (a window manager's key): it comes back.
        x("xdotool", "windowminimize", wid)
        wait_for(lambda: wid in x("xdotool", "search", "--onlyvisible", "--name", "^Quenbrix$").split())


class OwnInstances(unittest.TestCase):
    """Plain launches as a user starts them, each with homes of its own."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            end(p)
            p.stderr.close()
        self.tmp.cleanup()

    def launch(self, env, *args, display=None):
        if display:
            env = dict(env, DISPLAY=display)
        proc = subprocess.Popen([PROGRAM, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.procs.append(proc)
        return proc

    def test_without_a_tray_host_closing_the_window_ends_the_program_with_0(self):
        env = fresh_env(self.tmp.name)
        proc = self.launch(env)
        wait_for(lambda: started(env))
        wid = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", "^Quenbrix Companion$").split())[0]
        x("wmctrl", "-i", "-c", wid)
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertFalse(os.path.exists(os.path.join(data_folder(env), "session_open")))  # the exit step ran
        # A whole run, start to end, without a GLib or GTK warning.
        err = proc.stderr.read().decode(errors="replace")
        self.assertNotRegex(err, r"-(WARNING|CRITICAL) \*\*", err)

    def test_two_runtime_folders_on_one_data_folder_give_one_instance(self):
        env = fresh_env(self.tmp.name)
        first = self.launch(env)
        wait_for(lambda: started(env))
        other_runtime = os.path.join(self.tmp.name, "runtime-2")
        os.makedirs(other_runtime, mode=0o700)
        for runtime in (other_runtime, "", "/nonexistent/runtime"):
            second_env = dict(env, XDG_RUNTIME_DIR=runtime)
            if not runtime:
                del second_env["XDG_RUNTIME_DIR"]
            second = subprocess.run([PROGRAM, "quenbrix://auth/callback?code=r"], env=second_env, capture_output=True,
                                    timeout=60)
            self.assertEqual(second.returncode, 0, f"{runtime!r}: {second.stderr.decode(errors='replace')}")
            self.assertIsNone(first.poll())
        self.assertFalse(os.path.exists(os.path.join(other_runtime, ID, "instance.sock")))

    def test_a_hung_instance_gets_the_link_once_and_the_second_launch_says_why_it_failed(self):
        env = fresh_env(self.tmp.name)
        first = self.launch(env)
        wait_for(lambda: started(env))
        sock = os.path.join(env["XDG_RUNTIME_DIR"], ID, "instance.sock")
        wait_for(lambda: socket_answers(sock))
        first.send_signal(signal.SIGSTOP)
        try:
            second = self.launch(env, "quenbrix://auth/callback?code=hung")
            dialog = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name",
                                        "^Quenbrix Companion did not start$").split(), limit=90)
            x("wmctrl", "-i", "-c", dialog[0])
            self.assertEqual(second.wait(timeout=30), 1)
        finally:
            first.send_signal(signal.SIGCONT)
        # Woken, it takes the waiting attempts (one link, delivered once: the unit tests count it)
        # and answers later launches as before.
        self.assertEqual(subprocess.run([PROGRAM], env=env, timeout=60).returncode, 0)
        self.assertIsNone(first.poll())

    def test_the_x_server_going_away_runs_the_normal_exit(self):
        display_fd_r, display_fd_w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_fd_w), "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp"], pass_fds=(display_fd_w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(display_fd_w)
        try:
            number = b""
            while not number.endswith(b"\n"):
                chunk = os.read(display_fd_r, 16)
                if not chunk:
                    break
                number += chunk
            os.close(display_fd_r)
            display = ":" + number.decode().strip()
            env = fresh_env(self.tmp.name)
            proc = self.launch(env, display=display)
            wait_for(lambda: started(env))
            sock = os.path.join(env["XDG_RUNTIME_DIR"], ID, "instance.sock")
            wait_for(lambda: socket_answers(sock))
            time.sleep(1)
            xvfb.kill()
            xvfb.wait(timeout=30)
            code = proc.wait(timeout=60)
            self.assertEqual(code, 0, proc.stderr.read().decode(errors="replace"))
            self.assertFalse(os.path.exists(sock))
            self.assertFalse(os.path.exists(os.path.join(data_folder(env), "session_open")))
        finally:
            if xvfb.poll() is None:
                xvfb.kill()
                xvfb.wait()


def main():
    wm = session_bus.start_window_manager()
    try:
        assert not dbus.SessionBus().name_has_owner("org.kde.StatusNotifierWatcher")
        result = unittest.main(verbosity=2, exit=False).result
    finally:
        wm.terminate()
        wm.wait(timeout=20)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
