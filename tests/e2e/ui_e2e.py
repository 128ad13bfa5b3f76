"""End to end for the web interface: an end-to-end build of the real program (pointed at the
loopback service double) under Xvfb, driven through WebKitWebDriver. Run by scripts/test.d/e2e-ui,
which makes the build and provides the display and the bus."""
import base64
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from double_program import BUILD, DOUBLE, PAGE, DoubleProgram, double_call  # noqa: E402

OUTPUT = os.environ.get("QC_E2E_OUTPUT", os.path.join(BUILD, "e2e-output"))
STORAGE_KEY = "quenbrix-companion-storage"

PROBE = """
const [token, double, done] = arguments;
const push = () => fetch(double + "/__double/event", {
  method: "POST", headers: { "Content-Type": "application/json" },
  body: JSON.stringify({ type: "entity_update", entity_id: "ent-anna" }) });
window.__QC_E2E__.loadServiceProbe()
  .then((m) => m.probeService(token, push))
  .then((report) => done({ report, csp: window.__QC_BRIDGE__.cspViolations.slice() }),
        (e) => done({ report: null, error: String(e) }));
"""


class InterfaceProgram(DoubleProgram, unittest.TestCase):
    @classmethod
    def prepare_desktop(cls):
        os.makedirs(OUTPUT, exist_ok=True)

    def test_1_a_persisted_store_value_survives_a_restart(self):
        self.driver.execute("window.__QC_E2E__.store.getState().setReleaseChannel('beta'); return true")
        written = self.driver.execute(f"return localStorage.getItem('{STORAGE_KEY}')")
        self.assertIn('"releaseChannel":"beta"', written)
        # The web view writes local storage on its own schedule; give it time before the restart.
        time.sleep(3)
        self.stop_program()
        self.start_program()
        self.assertEqual(self.driver.execute("return window.__QC_E2E__.store.getState().releaseChannel"), "beta")
        self.assertEqual(self.driver.execute(f"return localStorage.getItem('{STORAGE_KEY}')"), written)
        data = os.path.join(os.environ["XDG_DATA_HOME"], "com.quenbrix.companion", "webview")
        self.assertTrue(os.path.isdir(data), "website data lives under the program's data folder")

    def test_2_notice_cards_in_light_and_dark(self):
        self.driver.navigate(PAGE + "?view=notices")
        self.wait_for(lambda: self.driver.execute("return document.querySelectorAll('[data-notice]').length") == 29)
        shots = {}
        for scheme in ("light", "dark"):
            self.driver.execute(f"document.documentElement.classList.toggle('dark', {str(scheme == 'dark').lower()}); return true")
            time.sleep(0.3)
            png = base64.b64decode(self.driver.screenshot())
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            path = os.path.join(OUTPUT, f"notice-cards-{scheme}.png")
            with open(path, "wb") as f:
                f.write(png)
            print(f"screenshot: {path}", file=sys.stderr)
            shots[scheme] = png
        self.assertNotEqual(shots["light"], shots["dark"])
        self.driver.navigate(PAGE)
        self.wait_for(lambda: self.driver.execute("return !!document.querySelector('[data-view=main]')"))

    def test_3_the_page_calls_the_double_through_the_client_under_the_policy(self):
        token = double_call("POST", "/__double/token")["access_token"]
        answer = self.driver.execute_async(PROBE, token, DOUBLE)
        report = answer.get("report")
        self.assertIsNotNone(report, answer)
        self.assertIsNone(report["error"], report)
        self.assertEqual(report["transport"], "sse")
        self.assertEqual(report["pushed"], {"type": "entity_update", "entity_id": "ent-anna"})
        self.assertTrue(report["checkIsValid"])
        self.assertEqual(answer["csp"], [])
        seen = double_call("GET", "/__double/requests")["requests"]
        stream = [r for r in seen if r["route"] == "sse"]
        self.assertTrue(stream and all(r["origin"] == "quenbrix-app://localhost" for r in stream), seen)


if __name__ == "__main__":
    unittest.main(verbosity=2)
