"""What the end-to-end cases of the web interface share besides the program's set-up: the service
double on its loopback port, what the double received, the stand-in browser and the keyring."""
import json
import os
import pathlib
import subprocess
import sys
import urllib.request

from program_case import E2E_BUILD as BUILD, PAGE, PORT, ProgramCase  # noqa: F401 (BUILD, PAGE for the suites)

PROGRAM = ProgramCase.PROGRAM
DOUBLE = f"http://127.0.0.1:{PORT}"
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


def texts_accepted_twice():
    """The texts the double took more than once for one document (a unit's document, by the unit
    key its uploads carried), each as (document or unit key, text digest, times): what a run that
    sends each saved text once leaves empty."""
    seen = {}
    for a in double_call("GET", "/__double/accepted")["accepted"]:
        owner = (a["sourceKey"], a["unitKey"]) if a["unitKey"] else a["documentId"]
        seen[(owner, a["contentHash"])] = seen.get((owner, a["contentHash"]), 0) + 1
    return [(owner, digest, n) for (owner, digest), n in seen.items() if n > 1]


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


class DoubleProgram(ProgramCase):
    DOUBLE = True
    READY = "return !!(window.__QC_E2E__ && document.querySelector('[data-view]'))"
