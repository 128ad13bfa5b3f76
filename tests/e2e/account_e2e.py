"""End to end for the account in the web interface: the end-to-end build of the real program (its
page pointed at the loopback service double) under Xvfb, with gnome-keyring on the private session
bus and a stand-in browser as the handler of https links. Run by scripts/test.d/e2e-account, which
makes the build and provides the display and the bus."""
import os
import pathlib
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from browser_sign_in import BrowserSignIn  # noqa: E402
from double_program import PROGRAM, DoubleProgram, double_call  # noqa: E402
import shell_nav  # noqa: E402

SECRET = ["service", "com.quenbrix.companion", "user", "quenbrix_refresh_token"]


def fault(route, **kw):
    double_call("POST", "/__double/fault", {"route": route, **kw})


def clear_fault(route):
    # A fault without any effect clears the route's fault.
    double_call("POST", "/__double/fault", {"route": route})


def secret_lookup():
    out = subprocess.run(["secret-tool", "lookup", *SECRET], capture_output=True, text=True, timeout=30)
    return out.stdout if out.returncode == 0 else None


class AccountProgram(BrowserSignIn, DoubleProgram, unittest.TestCase):
    def restart(self):
        self.stop_program()
        self.start_program()

    def signed_in_card(self):
        shell_nav.open_settings(self.driver)
        self.wait_text("Sign out")
        self.assertIn("Ada Writer", self.text())
        self.assertIn("writer@example.test", self.text())

    def test_1_browser_sign_in_keeps_the_refresh_token_in_the_keyring_only(self):
        self.sign_in_through_the_browser()
        seen = [r["route"] for r in double_call("GET", "/__double/requests")["requests"]]
        self.assertIn("auth.authorize", seen)
        token = secret_lookup()
        self.assertTrue(token, "the refresh token is in the keyring")
        # The web view writes its storage on its own schedule; give it time before looking.
        time.sleep(3)
        data = pathlib.Path(os.environ["XDG_DATA_HOME"]) / "com.quenbrix.companion"
        holding = [str(p) for p in data.rglob("*") if p.is_file() and token.encode() in p.read_bytes()]
        self.assertEqual(holding, [])

    def test_2_a_restart_restores_the_account_without_a_new_sign_in(self):
        # A slow refresh answer leaves time to see the restore.
        fault("auth.token", delayMs=3000, times=1)
        before = len(double_call("GET", "/__double/requests")["requests"])
        self.stop_program()
        self.driver.start(PROGRAM, ["--automation"])
        self.wait_text("Restoring your Quenbrix account…")
        self.signed_in_card()
        after = [r["route"] for r in double_call("GET", "/__double/requests")["requests"][before:]]
        self.assertIn("auth.token", after)
        self.assertNotIn("auth.authorize", after)

    def test_3_a_rate_limited_refresh_keeps_the_writer_signed_in(self):
        token = secret_lookup()
        fault("auth.token", status=429, retryAfter="30")
        try:
            self.restart()
            self.wait_for(lambda: self.status() == "offline")
            self.assertEqual(secret_lookup(), token)
        finally:
            clear_fault("auth.token")
        self.restart()
        self.signed_in_card()

    def test_4_a_refused_refresh_signs_the_writer_out(self):
        fault("auth.token", status=400, times=1)
        self.restart()
        self.wait_for(lambda: self.status() == "signed_out")
        shell_nav.open_settings(self.driver)
        self.wait_text("Sign in with Quenbrix")
        self.assertIsNone(secret_lookup())

    def test_5_sign_out_with_a_paused_manuscript(self):
        self.sign_in_through_the_browser()
        script = os.path.join(self.tmp.name, "paused.fdx")
        with open(script, "w") as f:
            f.write('<?xml version="1.0"?><FinalDraft DocumentType="Script"><Content></Content></FinalDraft>')
        settings = {"frequency": "on_save", "paused": True, "includeNonCompile": False, "includeResearch": False, "excludedUnitIds": []}
        stored = self.invoke("import_legacy_sources", {"entries": [{"path": script, "settings": settings}]})
        self.assertEqual(stored, {"ok": True, "value": 1})
        self.driver.execute("""
          const [path] = arguments;
          const s = window.__QC_E2E__.store.getState();
          s.addWatchedPath(path);
          s.updateSourceSettings(path, { paused: true });
          return true;""", script)
        self.click("Sign out")
        self.wait_text("Sign in with Quenbrix")
        self.wait_for(lambda: self.status() == "signed_out")
        # The sign-out's last native step may still be on its way when the card changes.
        self.wait_for(lambda: secret_lookup() is None, 60)
        # The update check's own alert is left out: no release server answers in this run.
        self.assertIsNone(self.driver.execute(
            "return [...document.querySelectorAll('[role=alert]')]"
            ".find((e) => !e.closest('[aria-labelledby=settings-updates]')) || null"), self.text())
        # No watch was started for it under the new epoch: there is nothing to stop.
        self.assertEqual(self.invoke("stop_watching", {"path": script}), {"ok": True, "value": False})


if __name__ == "__main__":
    unittest.main(verbosity=2)
