"""End to end for the web interface: an end-to-end build of the real program (pointed at the
loopback service double) under Xvfb, driven through WebKitWebDriver. Run by scripts/test.d/e2e-ui,
which makes the build and provides the display and the bus."""
import base64
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from double_program import DOUBLE, PAGE, DoubleProgram, double_call  # noqa: E402
from program_case import OUTPUT, web_storage_holds  # noqa: E402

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


class InterfaceProgram(DoubleProgram):
    @classmethod
    def prepare_desktop(cls):
        os.makedirs(OUTPUT, exist_ok=True)

    def test_1_a_persisted_store_value_survives_a_restart(self):
        self.driver.execute("window.__QC_E2E__.store.getState().setReleaseChannel('beta'); return true")
        written = self.driver.execute(f"return localStorage.getItem('{STORAGE_KEY}')")
        self.assertIn('"releaseChannel":"beta"', written)
        self.wait_for(lambda: web_storage_holds('"releaseChannel":"beta"'), 60)
        self.stop_program()
        self.start_program()
        self.assertEqual(self.driver.execute("return window.__QC_E2E__.store.getState().releaseChannel"), "beta")
        self.assertEqual(self.driver.execute(f"return localStorage.getItem('{STORAGE_KEY}')"), written)
        data = os.path.join(os.environ["XDG_DATA_HOME"], "com.quenbrix.companion", "webview")
        self.assertTrue(os.path.isdir(data), "website data lives under the program's data folder")

    # Absolute top and bottom of every card, by its code.
    CARD_SPANS = """
return [...document.querySelectorAll('[data-notice]')].map((c) => {
  const r = c.getBoundingClientRect();
  return [c.dataset.notice, r.top + window.scrollY, r.bottom + window.scrollY];
});
"""

    def gallery_screenshots(self, scheme):
        """Screenshots down the gallery, each starting at the first card not yet shown whole, until
        every card has been shown whole in one of them."""
        spans = self.driver.execute(self.CARD_SPANS)
        view = self.driver.execute("return window.innerHeight")
        shown, shots = set(), []
        while len(shown) < len(spans):
            top = min(t for code, t, _ in spans if code not in shown)
            self.driver.execute(f"window.scrollTo(0, {top}); return true")
            time.sleep(0.2)
            y = self.driver.execute("return window.scrollY")
            whole = {code for code, t, b in spans if t >= y - 0.5 and b <= y + view + 0.5}
            self.assertTrue(whole - shown, f"no new card fits the window at {y}: a card taller than the window?")
            shown |= whole
            png = base64.b64decode(self.driver.screenshot())
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            path = os.path.join(OUTPUT, f"notice-cards-{scheme}-{len(shots) + 1}.png")
            with open(path, "wb") as f:
                f.write(png)
            print(f"screenshot: {path}", file=sys.stderr)
            shots.append(png)
        self.driver.execute("window.scrollTo(0, 0); return true")
        return shots

    def test_2_notice_cards_in_light_and_dark(self):
        self.driver.navigate(PAGE + "?view=notices")
        self.wait_for(lambda: self.driver.execute("return document.querySelectorAll('[data-notice]').length") == 30)
        shots = {}
        for scheme in ("light", "dark"):
            self.driver.execute(f"document.documentElement.classList.toggle('dark', {str(scheme == 'dark').lower()}); return true")
            time.sleep(0.3)
            shots[scheme] = self.gallery_screenshots(scheme)
        self.assertEqual(len(shots["light"]), len(shots["dark"]))
        self.assertNotEqual(shots["light"][0], shots["dark"][0])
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

    RECOVERY = """
const [token, double, done] = arguments;
window.__QC_E2E__.loadServiceProbe()
  .then((m) => m.probeRecovery(token, double))
  .then((report) => done({ report }), (e) => done({ report: null, error: String(e) }));
"""

    def test_4_a_silent_service_queues_the_save_and_falls_back_and_the_newer_save_stays(self):
        token = double_call("POST", "/__double/token")["access_token"]
        answer = self.driver.execute_async(self.RECOVERY, token, DOUBLE)
        report = answer.get("report")
        self.assertIsNotNone(report, answer)
        self.assertIsNone(report["error"], report)
        self.assertEqual(report["transportBefore"], "sse", report)
        self.assertTrue(report["uploadFailure"].startswith("NetworkError: Request timed out"), report)
        self.assertLess(report["uploadFailedAfterMs"], 5000, report)
        self.assertEqual(report["queuedAfterFailure"], 1, report)
        self.assertEqual(report["transportAfter"], "polling", report)
        self.assertEqual(report["contentAtService"], "Draft three.", report)
        self.assertEqual(report["queuedAtEnd"], 0, report)


if __name__ == "__main__":
    unittest.main(verbosity=2)
