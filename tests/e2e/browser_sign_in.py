"""The browser sign-in that the account and sync runs share: gnome-keyring on the private session
bus, a stand-in browser registered as the private desktop's handler of https links (it follows the
double's sign-in page and opens the callback link through the program's scheme), and the page's
texts and buttons as the writer meets them. A mixin for DoubleProgram test classes."""
import os
import pathlib
import subprocess
import sys

import desktop_e2e
from double_program import DOUBLE

BROWSER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_browser.py")

CLICK = """
const [label] = arguments;
const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === label);
if (!b || b.disabled) return false;
b.click();
return true;
"""


class BrowserSignIn:
    READY = "return !!document.querySelector('[data-account-status]')"

    @classmethod
    def prepare_desktop(cls):
        cls.browser_log = os.path.join(cls.tmp.name, "browser.log")
        cls.register_browser()
        daemon = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="test-password",
                                capture_output=True, text=True, timeout=30)
        if daemon.returncode != 0:
            raise AssertionError("gnome-keyring-daemon did not start: " + daemon.stderr)

    @classmethod
    def register_browser(cls):
        apps = pathlib.Path(os.environ["XDG_DATA_HOME"]) / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "qc-test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
            f"Exec={sys.executable} {BROWSER} {DOUBLE} {cls.browser_log} %u\n"
            "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
        for scheme in ("https", "http"):
            subprocess.run(["gio", "mime", f"x-scheme-handler/{scheme}", "qc-test-browser.desktop"], check=True,
                           capture_output=True, timeout=30)

    def text(self):
        return self.driver.execute("return document.body.innerText")

    def status(self):
        return self.driver.execute("return document.querySelector('[data-account-status]').dataset.accountStatus")

    def wait_text(self, wanted, limit=30):
        try:
            self.wait_for(lambda: wanted in self.text(), limit)
        except AssertionError:
            log = pathlib.Path(self.browser_log)
            raise AssertionError(f"never showed {wanted!r}; page: {self.text()!r}; browser: {log.read_text() if log.exists() else ''}")

    def click(self, label):
        self.wait_for(lambda: self.driver.execute(CLICK, label))

    def invoke(self, cmd, args=None):
        return self.driver.execute_async(desktop_e2e.INVOKE, cmd, args or {})

    def sign_in_through_the_browser(self):
        self.wait_text("Sign in with Quenbrix")
        self.click("Sign in with Quenbrix")
        self.wait_text("Ada Writer")
        self.assertIn("writer@example.test", self.text())
