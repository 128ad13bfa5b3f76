"""What the end-to-end cases of the web interface share: a private desktop, the service double on
its loopback port, WebKitWebDriver and the end-to-end build of the program it starts. A mixin for
unittest.TestCase classes; `prepare_desktop` runs before anything is started."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import urllib.request

import desktop_e2e
from webdriver import private_desktop_env, start_driver, start_service_double, stop_service_double

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("QC_E2E_BUILD_DIR", os.path.join(ROOT, "build-e2e"))
PROGRAM = os.path.join(BUILD, "quenbrix-companion")
PORT = int(os.environ.get("QC_E2E_SERVICE_PORT", "47615"))
DOUBLE = f"http://127.0.0.1:{PORT}"
PAGE = desktop_e2e.PAGE
BROWSER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_browser.py")

# Clicks the first button whose text is the label, as long as it is enabled.
CLICK = """
const [label] = arguments;
const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === label);
if (!b || b.disabled) return false;
b.click();
return true;
"""


def double_call(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(DOUBLE + path, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def double_requests(*routes, bodies=False):
    """What the double received, in order: of the given routes only when any are named, each with
    its body when `bodies`."""
    query = "?bodies=1" if bodies else ""
    kept = double_call("GET", "/__double/requests" + query)["requests"]
    return [r for r in kept if not routes or r["route"] in routes]


def register_test_browser(log):
    """Names the stand-in browser as the private desktop's handler of http and https links."""
    apps = pathlib.Path(os.environ["XDG_DATA_HOME"]) / "applications"
    apps.mkdir(parents=True, exist_ok=True)
    (apps / "qc-test-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
        f"Exec={sys.executable} {BROWSER} {DOUBLE} {log} %u\n"
        "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    for scheme in ("https", "http"):
        subprocess.run(["gio", "mime", f"x-scheme-handler/{scheme}", "qc-test-browser.desktop"], check=True,
                       capture_output=True, timeout=30)


def start_keyring():
    """gnome-keyring's secret service, unlocked, on the run's private session bus."""
    daemon = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="test-password",
                            capture_output=True, text=True, timeout=30)
    if daemon.returncode != 0:
        raise AssertionError("gnome-keyring-daemon did not start: " + daemon.stderr)


class DoubleProgram:
    # A script that answers true once the started page is ready for the cases.
    READY = "return !!(window.__QC_E2E__ && document.querySelector('[data-view]'))"

    @classmethod
    def prepare_desktop(cls):
        pass

    @classmethod
    def setUpClass(cls):
        # A web process of the stopped program may still be writing its caches into the home.
        cls.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        private_desktop_env(cls.tmp.name)
        cls.prepare_desktop()
        cls.double = start_service_double(ROOT, PORT)
        try:
            cls.driver_proc, cls.driver = start_driver()
            cls.start_program()
        except BaseException:
            # tearDownClass does not run after a failed set-up: stop what was started here.
            cls.double.kill()
            cls.double.wait(timeout=20)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stop_program()
        cls.driver_proc.terminate()
        cls.driver_proc.wait(timeout=20)
        stop_service_double(cls.double)
        cls.tmp.cleanup()

    @classmethod
    def wait_for(cls, check, limit=30):
        return desktop_e2e.DesktopProgram.wait_for.__func__(cls, check, limit)

    @classmethod
    def start_program(cls):
        cls.driver.start(PROGRAM, ["--automation"])
        cls.wait_for(lambda: cls.driver.url() == PAGE and cls.driver.execute(cls.READY))

    @classmethod
    def stop_program(cls):
        desktop_e2e.stop_program(cls.driver, desktop_e2e.DesktopProgram.instance_pid)
