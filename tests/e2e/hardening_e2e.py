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
import pwd

sys.path.insert(0, os.path.dirname(__file__))
import desktop_e2e  # noqa: E402
import session_bus  # noqa: E402
from program_case import ROOT, ProgramCase  # noqa: E402
from webdriver import WebDriverError, free_port, start_driver, wait_for as wait_within  # noqa: E402

# The driven cases need a test build (the automation switch); the build for users must refuse it.
PROGRAM = os.path.join(os.environ.get("QC_BUILD_DIR", os.path.join(ROOT, "build-automation")), "quenbrix-companion")
USER_PROGRAM = os.path.join(os.environ.get("QC_USER_BUILD_DIR", os.path.join(ROOT, "build")), "quenbrix-companion")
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
# A command's answer with its round trip as the page sees it, in milliseconds.
TIMED_ANSWER = """
const [cmd, args, done] = arguments;
const start = performance.now();
window.__QC_BRIDGE__.invoke(cmd, args).then((value) => done({ ms: performance.now() - start, value }),
  (e) => done({ error: String(e) }));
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


class WithDriver(ProgramCase):
    """One automated instance: links, notices and the mini window, read through its page."""

    PROGRAM = PROGRAM

    @classmethod
    def prepare_desktop(cls):
        cls.bus = dbus.SessionBus()
        # A notification daemon that takes every notice and never answers in time.
        cls.procs.append(subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--session", NOTIFY,
                                           "/org/freedesktop/Notifications", NOTIFY],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: cls.bus.name_has_owner(NOTIFY))
        daemon = cls.bus.get_object(NOTIFY, "/org/freedesktop/Notifications")
        daemon.AddMethod(NOTIFY, "Notify", "susssasa{sv}i", "u", "import time; time.sleep(45); ret = 1",
                         dbus_interface=MOCK)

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

    def test_d_a_copy_of_the_page_inside_a_frame_never_runs(self):
        # The page's policy lets it frame its own origin; the web view refuses the frame's document.
        loaded = self.driver.execute_async("""
            const done = arguments[0];
            const frame = document.createElement('iframe');
            frame.id = 'qc-framed';
            frame.onload = () => done(true);
            frame.src = 'quenbrix-app://localhost/index.html';
            document.body.appendChild(frame);
            setTimeout(() => done(false), 20000);
        """)
        framed = self.driver.execute("""
            const w = document.getElementById('qc-framed').contentWindow;
            let doc = null;
            try { doc = w.document; } catch (e) { return 'unreachable'; }
            return {bridge: !!w.__QC_BRIDGE__, view: !!(doc && doc.querySelector('[data-view]')),
                    url: String(w.location.href)};
        """)
        self.assertTrue(framed == "unreachable" or (not framed["bridge"] and not framed["view"]), (loaded, framed))
        # The window's own page still answers.
        self.assertIsInstance(self.invoke("get_notifications"), bool)
        self.driver.execute("document.getElementById('qc-framed').remove()")

    def test_e_a_notification_daemon_that_never_answers_holds_nothing_up(self):
        self.assertEqual(self.invoke("set_notifications", {"enabled": True}), "on")
        # Past the launch minute (the last case, so the others run within it), and the main window
        # not focused, so the notice goes to the daemon.
        remaining = self.launched + 62 - time.time()
        if remaining > 0:
            time.sleep(remaining)
        x("xdotool", "search", "--onlyvisible", "--name", "^Quenbrix Companion$", "windowminimize")
        answered = wait_for(lambda: (lambda r: r if r.get("value") != "seen" else None)(
            self.driver.execute_async(TIMED_ANSWER, "notify_new_findings", {"count": 3})))
        self.assertEqual(answered.get("value"), "sent", answered)
        # The call that sent it did not wait for the daemon, which holds it 45 s, nor for the
        # program's 5 s limit on it: timed by the page, so that a busy machine's polling is left out.
        self.assertLess(answered["ms"], 5000, answered)
        # The daemon sits on the call (and, single-threaded, answers nothing else meanwhile); the
        # main window answers a command at once. A main loop waiting on the daemon would take
        # seconds for each; a loaded two-core machine leaves a round trip well under one.
        time.sleep(0.5)
        timings = [self.driver.execute_async(TIMED, "get_notifications") for _ in range(5)]
        self.assertTrue(all(isinstance(t, (int, float)) for t in timings), timings)
        self.assertLess(min(timings), 1000, timings)
        # Once the time limit passed, notices are still on: a late daemon switches nothing off.
        time.sleep(6)
        self.assertTrue(self.invoke("get_notifications"))


class UsersBuild(unittest.TestCase):
    """The build for users, as a user starts it: it cannot be driven, takes no inspector port,
    writes nothing through a link planted in its data folder, and keeps no sign-in link in its
    world-readable command line. One launch serves every case it can."""

    DRIVEN_TEXTS = [b"automation-started", b"is-controlled-by-automation", b"webkit_web_context_set_automation_allowed",
                    b"webkit_automation_session_set_application_info", b"create-web-view"]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)

    def tearDown(self):
        self.tmp.cleanup()

    def test_the_binary_holds_none_of_the_automation_code(self):
        with open(USER_PROGRAM, "rb") as f:
            binary = f.read()
        self.assertEqual([t for t in self.DRIVEN_TEXTS if t in binary], [])
        with open(PROGRAM, "rb") as f:
            self.assertIn(b"automation-started", f.read(), "the test build's texts are the ones looked for")

    def test_automation_is_refused_and_no_webdriver_session_starts(self):
        env = fresh_env(self.tmp.name)
        refused = subprocess.run([USER_PROGRAM, "--automation"], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(refused.returncode, 2, refused.stderr)
        self.assertIn("--automation is for test builds only", refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(data_folder(env), "companion.sqlite3")), "it ended before starting")
        driver_proc, driver = start_driver()
        try:
            # The driver waits on a browser that ended at once: no session comes, in any time.
            caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": USER_PROGRAM, "args": ["--automation"]}}}}
            with self.assertRaises((WebDriverError, TimeoutError)):
                driver._call("POST", "/session", caps, timeout=20)
        finally:
            driver_proc.terminate()
            driver_proc.wait(timeout=20)

    def test_links_in_the_data_folder_an_inspector_port_and_the_sign_in_link(self):
        inspector = free_port()
        env = fresh_env(self.tmp.name, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}",
                        WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{inspector}", QUENBRIX_COMPANION_DEBUG_LOG="1")
        data = data_folder(env)
        outside = os.path.join(self.tmp.name, "outside")
        os.makedirs(os.path.join(outside, "icons"))
        os.makedirs(os.path.join(outside, "webview"))
        with open(os.path.join(outside, "debug.log"), "w") as f:
            f.write("theirs\n")
        os.makedirs(data, mode=0o755)
        os.chmod(data, 0o755)
        planted = {"debug.log": "debug.log", "companion.sqlite3": "store", "install_id": "install_id",
                   "session_open": "session_open", "icons": "icons", "webview": "webview"}
        for name, target in planted.items():
            os.symlink(os.path.join(outside, target), os.path.join(data, name))
        link = "quenbrix://auth/callback?code=cold-start-secret&state=cold-state"
        proc = subprocess.Popen([USER_PROGRAM, link], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            sock = os.path.join(env["XDG_RUNTIME_DIR"], ID, "instance.sock")
            wait_for(lambda: socket_answers(sock) and x("xdotool", "search", "--onlyvisible", "--name",
                                                        "^Quenbrix Companion$").split())
            with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
                cmdline = f.read()
            self.assertNotIn(b"cold-start-secret", cmdline)
            self.assertNotIn(b"cold-state", cmdline)
            with socket.socket() as s:
                self.assertNotEqual(s.connect_ex(("127.0.0.1", inspector)), 0, "an inspector port is open")
            self.assertEqual(os.stat(data).st_mode & 0o777, 0o700)
        finally:
            end(proc)
            err = proc.stderr.read().decode(errors="replace")
            proc.stderr.close()
        with open(os.path.join(outside, "debug.log")) as f:
            self.assertEqual(f.read(), "theirs\n")
        self.assertEqual(sorted(os.listdir(outside)), ["debug.log", "icons", "webview"], err)
        self.assertEqual(os.listdir(os.path.join(outside, "icons")) + os.listdir(os.path.join(outside, "webview")), [])
        # Each link is left for the user to look at, but the session marker's: the program removes
        # its own marker (unlinking never follows a link) before it writes a new one.
        for name in planted:
            if name != "session_open":
                self.assertTrue(os.path.islink(os.path.join(data, name)), name)
        self.assertIn("refused the link at", err)


class OwnInstances(unittest.TestCase):
    """Plain launches of the build for users as a user starts them, each with homes of its own."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            end(p)
            p.stderr.close()
        self.tmp.cleanup()

    def launch(self, env, *args, display=None):
        """A launch in a session of its own, as a desktop's launcher makes one. In the run's process
        group a stopped instance would be woken by the kernel with SIGHUP and SIGCONT whenever
        that group lost its last parent outside it (a shell that started the run in the
        background ending meanwhile, say): the hung instance would take the launch after all, and
        SIGHUP would end it."""
        if display:
            env = dict(env, DISPLAY=display)
        proc = subprocess.Popen([USER_PROGRAM, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                start_new_session=True)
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
            second = subprocess.run([USER_PROGRAM, "quenbrix://auth/callback?code=r"], env=second_env, capture_output=True,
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
        self.assertEqual(subprocess.run([USER_PROGRAM], env=env, timeout=60).returncode, 0)
        self.assertIsNone(first.poll())

    def test_a_lock_that_cannot_be_taken_ends_the_launch_with_a_dialog(self):
        """A link at instance.lock, and root launching on a user's data folder: neither runs."""
        def refused(env, why):
            proc = subprocess.Popen([USER_PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.procs.append(proc)
            dialog = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name",
                                        "^Quenbrix Companion did not start$").split(), limit=90)
            x("wmctrl", "-i", "-c", dialog[0])
            self.assertEqual(proc.wait(timeout=30), 1, why)
            self.assertIn("no instance lock could be taken", proc.stderr.read().decode(errors="replace"), why)
            self.assertFalse(os.path.lexists(os.path.join(data_folder(env), "companion.sqlite3")), why)
            self.assertFalse(os.path.lexists(os.path.join(data_folder(env), "session_open")), why)

        env = fresh_env(os.path.join(self.tmp.name, "planted"))
        os.makedirs(data_folder(env), mode=0o700)
        os.symlink(os.path.join(self.tmp.name, "elsewhere"), os.path.join(data_folder(env), "instance.lock"))
        refused(env, "a link at instance.lock")
        self.assertFalse(os.path.lexists(os.path.join(self.tmp.name, "elsewhere")))

        # As root under the environment of a user (nobody) whose data folder it is.
        env = fresh_env(os.path.join(self.tmp.name, "theirs"))
        nobody = pwd.getpwnam("nobody")
        os.makedirs(data_folder(env), mode=0o700)
        for folder in (env["XDG_DATA_HOME"], data_folder(env)):
            os.chown(folder, nobody.pw_uid, nobody.pw_gid)
        refused(env, "root on a user's folder")

    def test_a_data_folder_reached_through_a_link_has_one_instance(self):
        env = fresh_env(self.tmp.name)
        real = os.path.join(self.tmp.name, "real-data")
        os.makedirs(real, mode=0o700)
        os.makedirs(env["XDG_DATA_HOME"], exist_ok=True)
        os.symlink(real, data_folder(env))
        # One launch through the link, one through the folder the link names: one store, one lock.
        first = self.launch(env)
        wait_for(lambda: os.path.exists(os.path.join(real, "companion.sqlite3")))
        wait_for(lambda: socket_answers(os.path.join(env["XDG_RUNTIME_DIR"], ID, "instance.sock")))
        other = os.path.join(self.tmp.name, "other-data")
        os.makedirs(other)
        os.symlink(real, os.path.join(other, ID))
        second = subprocess.run([USER_PROGRAM], env=dict(env, XDG_DATA_HOME=other), capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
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
