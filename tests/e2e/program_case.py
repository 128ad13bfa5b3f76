"""The set-up every end-to-end suite of the driven program shares: a private desktop (home, runtime
and XDG folders in a temporary folder), what the suite's desktop needs started around the program
(`prepare_desktop`), the service double when the suite talks to it, WebKitWebDriver and the
program it starts; and the tear-down that stops them in the reverse order and waits until the
program is gone, since its exit step and WebKit's own clean-up still write into the temporary
home. A suite is a subclass that says what differs through the class attributes and hooks below."""
import contextlib
import fcntl
import os
import signal
import socket
import struct
import tempfile
import time
import unittest

from webdriver import private_desktop_env, start_driver, start_service_double, stop_service_double, wait_for

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
E2E_BUILD = os.environ.get("QC_E2E_BUILD_DIR", os.path.join(ROOT, "build-e2e"))
PORT = int(os.environ.get("QC_E2E_SERVICE_PORT", "47615"))
OUTPUT = os.environ.get("QC_E2E_OUTPUT", os.path.join(E2E_BUILD, "e2e-output"))
PAGE = "quenbrix-app://localhost/index.html"
ID = "com.quenbrix.companion"


def web_storage_holds(text):
    """Whether the web view's local storage on disk (its database and the journal beside it) holds
    `text`: the web view writes it on its own schedule, and a restart reads only what is there. Its
    values are kept as UTF-16."""
    folder = os.path.join(os.environ["XDG_DATA_HOME"], ID, "webview", "localstorage")
    needle = text.encode("utf-16-le")
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        return False
    for name in names:
        try:
            with open(os.path.join(folder, name), "rb") as f:
                if needle in f.read():
                    return True
        except OSError:
            continue
    return False


def zombie_or_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2] == "Z"


def stop_program(driver, instance_pid, limit=90):
    """Ends the driver's session and the program it started, waiting until the program is gone.
    The limit is for a loaded two-core machine; a program still there after it is a fault of its
    own, said so here rather than by the next start, which would meet the old instance's lock."""
    try:
        pid = instance_pid()
    except OSError:
        pid = None
    driver.stop()
    if pid:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        end = time.time() + limit
        while time.time() < end and os.path.exists(f"/proc/{pid}") and not zombie_or_gone(pid):
            time.sleep(0.1)
        if os.path.exists(f"/proc/{pid}") and not zombie_or_gone(pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
            raise AssertionError(f"the program (pid {pid}) had not ended {limit} s after SIGTERM")
    wait_for(instance_lock_free, 2 * limit)


def instance_lock_free():
    """Whether no program holds the instance lock: a launch while one still does (a program slow to
    end on a loaded machine) hands itself to that one's closed socket and ends, and the driver then
    waits for it for good."""
    try:
        fd = os.open(os.path.join(os.environ["XDG_DATA_HOME"], ID, "instance.lock"), os.O_RDONLY | os.O_CLOEXEC)
    except FileNotFoundError:
        return True
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(fd, fcntl.LOCK_UN)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


def stop_processes(procs):
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
        p.wait(timeout=20)


class ProgramCase(unittest.TestCase):
    # The program the driver starts.
    PROGRAM = os.path.join(E2E_BUILD, "quenbrix-companion")
    # Whether the suite talks to the service double (the end-to-end build's page is pointed at it).
    DOUBLE = False
    # Whether set-up starts the program; a suite that starts it in its cases says False.
    START = True
    # A script that answers true once the started page is ready for the cases.
    READY = "return !!(window.__QC_BRIDGE__ && document.querySelector('[data-view]'))"

    @classmethod
    def prepare_desktop(cls):
        """Runs in the private desktop before the double, the driver and the program start; a
        process it starts goes into `cls.procs`, to be stopped after the program."""

    @classmethod
    def setUpClass(cls):
        # A web process of the stopped program may still be writing its caches into the home.
        cls.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        cls.procs, cls.double, cls.driver, cls.driver_proc = [], None, None, None
        try:
            private_desktop_env(cls.tmp.name)
            cls.prepare_desktop()
            if cls.DOUBLE:
                cls.double = start_service_double(ROOT, PORT)
            cls.driver_proc, cls.driver = start_driver()
            if cls.START:
                cls.start_program()
        except BaseException:
            # tearDownClass does not run after a failed set-up: stop what was started here.
            cls.stop_started()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stop_started()

    @classmethod
    def stop_started(cls):
        try:
            if cls.driver is not None:
                try:
                    cls.stop_program()
                finally:
                    cls.driver_proc.terminate()
                    cls.driver_proc.wait(timeout=20)
        finally:
            if cls.double is not None:
                stop_service_double(cls.double)
            stop_processes(cls.procs)
            cls.tmp.cleanup()

    @classmethod
    def start_program(cls):
        cls.driver.start(cls.PROGRAM, ["--automation"])
        # The program's own launch instant is no later than this: the cases that wait out its first
        # minute count from here.
        cls.launched = time.time()
        cls.wait_for(lambda: cls.driver.url() == PAGE and cls.driver.execute(cls.READY), limit=120)
        cls.main_handle = cls.driver.current_handle()

    @classmethod
    def stop_program(cls):
        stop_program(cls.driver, cls.instance_pid)

    @classmethod
    def wait_for(cls, check, limit=30):
        return wait_for(check, limit)

    @classmethod
    def instance_socket(cls):
        return os.path.join(os.environ["XDG_RUNTIME_DIR"], ID, "instance.sock")

    @classmethod
    def instance_pid(cls):
        # The running instance's process id, from the credentials of its socket.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(cls.instance_socket())
            creds = s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
            return struct.unpack("3i", creds)[0]
