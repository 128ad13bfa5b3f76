"""A small W3C WebDriver client over HTTP, enough to drive WebKitWebDriver."""
import contextlib
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


# The key under which a script's answer names a DOM element.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def _call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None

    def wait_ready(self, limit=60):
        end = time.time() + limit
        while time.time() < end:
            try:
                self._call("GET", "/status", timeout=2)
                return
            except Exception:
                time.sleep(0.1)
        raise WebDriverError("driver did not come up")

    # A session start launches the program and its web process and waits for both: on a loaded
    # two-core machine that alone has taken well over a minute.
    SESSION_START_LIMIT = 300

    def start(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = self._call("POST", "/session", caps, timeout=self.SESSION_START_LIMIT)
        self.session = value["sessionId"]

    def stop(self):
        if self.session:
            try:
                self._call("DELETE", f"/session/{self.session}", timeout=20)
            except Exception:
                pass
            self.session = None

    def s(self, path):
        return f"/session/{self.session}{path}"

    def url(self):
        return self._call("GET", self.s("/url"))

    def navigate(self, url):
        return self._call("POST", self.s("/url"), {"url": url})

    def execute(self, script, *args):
        return self._call("POST", self.s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._call("POST", self.s("/execute/async"), {"script": script, "args": list(args)})

    def window_handles(self):
        return self._call("GET", self.s("/window/handles"))

    def switch_to(self, handle):
        return self._call("POST", self.s("/window"), {"handle": handle})

    def switch_to_frame(self, element=None):
        """Scripts run in the frame of an element a script answered from now on; None: the top frame."""
        return self._call("POST", self.s("/frame"), {"id": element})

    def current_handle(self):
        return self._call("GET", self.s("/window"))

    def click_element(self, element):
        """A real pointer click on an element a script answered, so the page sees a user gesture
        (a script's own click() is not one). The element is brought to the middle of the view
        first: scrolled only as far as needed it would sit under the page's sticky footer, which
        would take the click."""
        self.execute("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'})", element)
        return self._call("POST", self.s(f"/element/{element[ELEMENT]}/click"), {})

    def send_keys(self, element, text):
        """Types the text into an element a script answered, key by key as a writer would."""
        return self._call("POST", self.s(f"/element/{element[ELEMENT]}/value"), {"text": text})

    def screenshot(self):
        return self._call("GET", self.s("/screenshot"))

    def press_keys(self, *keys, hold_ms=0):
        """Presses and releases each key in turn on whatever has the focus, as a keyboard does
        (KEYS names the special ones); a key given as a tuple is a chord, held together. With
        `hold_ms` each key stays down that long, as a finger holds it: a page that finishes a key's
        work after the key went down (a focus moved in a timer) sees the key still held."""
        actions = []
        for key in keys:
            chord = key if isinstance(key, tuple) else (key,)
            actions += [{"type": "keyDown", "value": k} for k in chord]
            if hold_ms:
                actions.append({"type": "pause", "duration": hold_ms})
            actions += [{"type": "keyUp", "value": k} for k in reversed(chord)]
        self._call("POST", self.s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self._call("DELETE", self.s("/actions"))

    def set_window_size(self, width, height):
        return self._call("POST", self.s("/window/rect"), {"width": width, "height": height})


# The WebDriver code points of the keys the keyboard runs press.
KEYS = {"tab": "\ue004", "enter": "\ue007", "escape": "\ue00c", "space": "\ue00d", "shift": "\ue008",
        "left": "\ue012", "up": "\ue013", "right": "\ue014", "down": "\ue015"}


def wait_for(check, limit=30, step=0.1):
    """Polls `check` until it answers something true, and answers that; fails after `limit` s."""
    end = time.time() + limit
    last = None
    while time.time() < end:
        try:
            value = check()
            if value:
                return value
        except Exception as e:  # not there yet
            last = e
        time.sleep(step)
    raise AssertionError(f"timed out waiting; last error: {last}")


def start_driver():
    """WebKitWebDriver on a free port, and a client of it. The programs it starts share its error
    output: into $QC_E2E_PROGRAM_LOG when set (scripts/e2e reads it for GTK and GLib criticals
    and warnings), else the suite's own."""
    port = free_port()
    log = os.environ.get("QC_E2E_PROGRAM_LOG")
    with open(log, "ab") if log else contextlib.nullcontext(None) as err:
        proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL, stderr=err)
    driver = Driver(port)
    driver.wait_ready()
    return proc, driver


def private_desktop_env(folder):
    """Points the program's home, runtime and XDG folders into `folder`, so a run never sees the
    machine's own data or another run's instance lock."""
    home = os.path.join(folder, "home")
    runtime = os.path.join(folder, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    os.environ.update({
        "HOME": home, "XDG_RUNTIME_DIR": runtime,
        "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "GTK_A11Y": "none", "NO_AT_BRIDGE": "1",
    })


def find_other_window(driver, main_handle, script, limit=30):
    """The handle of the first window besides the main one whose page answers `script` truly;
    the driver is back on the main window afterwards."""
    def other():
        for handle in driver.window_handles():
            if handle == main_handle:
                continue
            driver.switch_to(handle)
            if driver.execute(script):
                return handle
        return None
    try:
        return wait_for(other, limit)
    finally:
        driver.switch_to(main_handle)


def start_service_double(root, port):
    """The service double (ui/double/server.ts) on a loopback port, once it says it listens."""
    proc = subprocess.Popen(["node", "--import", "tsx", "double/server.ts", "--port", str(port)],
                            cwd=os.path.join(root, "ui"), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    said = []
    while not said or "listening" not in said[-1]:
        line = proc.stdout.readline()
        if not line:
            proc.kill()
            proc.wait(timeout=20)
            raise AssertionError("service double did not start: " + "".join(said))
        said.append(line)
    return proc


def stop_service_double(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=20)
