"""End to end for the page entry in the real program: the start-up report reaching the analytics
capture of the service double (a clean first start, a start after a kill -9, a clean restart), a
mini window that sends nothing, the debug-log checkbox writing the page's log codes into the
native debug log after a restart, the desktop's dark preference, and no capture body holding a
path of the data folder or manuscript text. Run by scripts/test.d/e2e-ui, which makes the
end-to-end build (pointed at the double) and provides the display and the bus."""
import base64
import hashlib
import json
import os
import signal
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import desktop_e2e  # noqa: E402
from double_program import DOUBLE, PAGE, DoubleProgram  # noqa: E402
from program_case import OUTPUT, zombie_or_gone  # noqa: E402
from webdriver import find_other_window  # noqa: E402

INVOKE = desktop_e2e.INVOKE

MANUSCRIPT_TEXT = "The lighthouse keeper counted seventeen ships before dawn"
FIXED = {"schema_version": 1, "redaction_version": "2026-06-29", "manuscript_text_included": False}
BASE = {"os", "app_version", "release_channel"}


def double_call(method, path):
    req = urllib.request.Request(DOUBLE + path, method=method)
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def captures():
    return double_call("GET", "/__double/captures")["captures"]


def own_properties(body):
    """The event's own properties: what is left after the fixed keys and the base properties."""
    props = dict(body["properties"])
    for key, value in FIXED.items():
        assert props.pop(key) == value, body
    for key in BASE:
        props.pop(key, None)
    return props


class StartupReport(DoubleProgram):
    # Each case starts the program itself, once the one before has stopped it.
    START = False
    READY = "return !!(window.__QC_E2E__ && document.querySelector('[data-view=main]'))"

    @classmethod
    def prepare_desktop(cls):
        cls.data_dir = os.path.join(os.environ["XDG_DATA_HOME"], "com.quenbrix.companion")
        cls.manuscript = os.path.join(cls.tmp.name, "Lighthouse Draft.fdx")
        with open(cls.manuscript, "w", encoding="utf-8") as f:
            f.write(f'<?xml version="1.0"?><FinalDraft><Content><Paragraph Type="Action"><Text>{MANUSCRIPT_TEXT}'
                    "</Text></Paragraph></Content></FinalDraft>")
        os.makedirs(OUTPUT, exist_ok=True)

    @classmethod
    def stop_program(cls):
        """Ends the program as a quit does, then the driver's session: ending the session first
        lets the driver end the program without its exit step, which the next start would rightly
        report as an abnormal exit."""
        try:
            pid = cls.instance_pid()
        except OSError:
            pid = None
        if pid:
            os.kill(pid, signal.SIGTERM)
            cls.wait_for(lambda: not os.path.exists(f"/proc/{pid}") or zombie_or_gone(pid), limit=90)
        cls.driver.stop()

    def invoke(self, cmd, args=None):
        answer = self.driver.execute_async(INVOKE, cmd, args or {})
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def events_since(self, start, until, limit=30):
        """Bodies received after the first `start` ones, once `until` holds for their event names."""
        return self.wait_for(lambda: (lambda got: got if until([b["event"] for b in got]) else None)(captures()[start:]),
                             limit)

    def test_1_a_clean_first_start_reports_install_and_start(self):
        self.start_program()
        # Both are sent unawaited, so either may come last; a crash report, were one coming, would
        # follow the start at once.
        self.events_since(0, lambda names: {"companion.app_installed", "companion.app_started"} <= set(names))
        time.sleep(2)
        got = captures()
        # Each event is its own fire-and-forget POST, sent one after the other but not waited on,
        # so the double may take them in either order: each is looked up by its name.
        self.assertCountEqual([b["event"] for b in got], ["companion.app_installed", "companion.app_started"], got)
        by_event = {b["event"]: b for b in got}
        self.assertEqual(own_properties(by_event["companion.app_installed"]), {})
        self.assertEqual(own_properties(by_event["companion.app_started"]), {"first_run": True})
        for body in got:
            self.assertEqual(list(body), ["api_key", "event", "distinct_id", "properties", "timestamp"])
            self.assertEqual(body["properties"]["os"], "linux")
            self.assertRegex(body["timestamp"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertEqual(got[0]["distinct_id"], got[1]["distinct_id"])
        self.assertNotEqual(got[0]["distinct_id"], "anonymous")

    def test_2_a_start_after_kill_9_reports_the_crash(self):
        before = len(captures())
        distinct = captures()[-1]["distinct_id"]
        pid = self.instance_pid()
        os.kill(pid, signal.SIGKILL)
        self.wait_for(lambda: zombie_or_gone(pid))
        self.driver.stop()
        self.start_program()
        got = self.events_since(before, lambda names: "companion.app_crashed" in names and "companion.app_started" in names)
        names = [b["event"] for b in got]
        self.assertNotIn("companion.app_installed", names)
        started = got[names.index("companion.app_started")]
        crashed = got[names.index("companion.app_crashed")]
        self.assertEqual(own_properties(started), {"first_run": False})
        with open(os.path.join(self.data_dir, "install_id"), encoding="utf-8") as f:
            install_id = f.read().strip()
        self.assertEqual(own_properties(crashed), {
            "crash_kind": "abnormal_exit", "crash_location": "unknown", "crashed_app_version": "unknown",
            "install_id_hash": "sha256:" + hashlib.sha256(install_id.encode()).hexdigest(),
        })
        self.assertEqual(crashed["properties"]["app_version"], "0.1.24")
        self.assertEqual(crashed["properties"]["release_channel"], "stable")
        self.assertEqual(crashed["distinct_id"], distinct)
        self.assertNotIn(install_id, json.dumps(captures()))

    def test_3_a_clean_restart_reports_only_the_start(self):
        self.stop_program()
        before = len(captures())
        self.start_program()
        self.events_since(before, lambda names: "companion.app_started" in names)
        time.sleep(2)
        got = captures()[before:]
        self.assertEqual([b["event"] for b in got], ["companion.app_started"], got)
        self.assertEqual(own_properties(got[0]), {"first_run": False})

    def test_4_the_mini_window_sends_nothing(self):
        time.sleep(1)
        before = len(captures())
        self.assertIsNone(self.invoke("set_floating_window", {"enabled": True}))

        mini = find_other_window(self.driver, self.main_handle, "return !!document.querySelector('[data-view=mini]')")
        try:
            self.driver.switch_to(mini)
            time.sleep(2)
            sent = self.driver.execute(
                "return performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('/capture/'))")
            self.assertEqual(sent, [])
        finally:
            self.driver.switch_to(self.main_handle)
        self.assertEqual(captures()[before:], [])
        self.assertIsNone(self.invoke("set_floating_window", {"enabled": False}))

    def test_5_a_linked_path_goes_out_only_as_its_digest(self):
        before = len(captures())
        self.driver.execute("window.__QC_E2E__.store.setState({ watchedPaths: [arguments[0]] }); return true", self.manuscript)
        got = self.events_since(before, lambda names: "companion.source_linked" in names)
        linked = got[[b["event"] for b in got].index("companion.source_linked")]
        self.assertEqual(own_properties(linked), {
            "source_hash": "sha256:" + hashlib.sha256(self.manuscript.encode()).hexdigest(), "platform": "final_draft"})

    def test_6_the_debug_log_checkbox_takes_effect_after_a_restart(self):
        self.driver.navigate(PAGE + "?view=debug-log")
        box = "document.querySelector('[data-view=debug-log] input[type=checkbox]')"
        self.wait_for(lambda: self.driver.execute(f"const b = {box}; return !!b && !b.disabled"))
        self.assertFalse(self.driver.execute(f"return {box}.checked"))
        self.assertNotIn("Log file: ", self.driver.execute("return document.body.textContent"))
        self.driver.execute(f"{box}.click(); return true")
        self.wait_for(lambda: "Takes effect after you restart Quenbrix." in self.driver.execute("return document.body.textContent"))
        self.wait_for(lambda: os.path.exists(os.path.join(self.data_dir, "debug_log_enabled")))
        self.stop_program()
        self.start_program()
        log = os.path.join(self.data_dir, "debug.log")

        def read_log():
            if not os.path.exists(log):
                return ""
            with open(log, encoding="utf-8") as f:
                return f.read()
        # The page forwards its console only once its log has started, which a loaded machine may
        # reach well after the page itself answers.
        self.wait_for(lambda: "event=debug_log.started" in read_log())
        self.driver.execute("console.warn(arguments[0]); return true", MANUSCRIPT_TEXT)
        text = self.wait_for(lambda: (lambda t: t if "event=console.warn" in t else None)(read_log()))
        lines = [line for line in text.splitlines() if " webview: " in line]
        self.assertTrue(any(line.endswith("[DEBUG] webview: event=debug_log.started") for line in lines), text)
        self.assertTrue(any(line.endswith("[WARN] webview: event=console.warn") for line in lines), text)
        self.assertNotIn(MANUSCRIPT_TEXT, text)
        self.driver.navigate(PAGE + "?view=debug-log")
        self.wait_for(lambda: "Log file: " + log in self.driver.execute("return document.body.textContent"))
        self.driver.navigate(PAGE)

    def test_7_the_desktop_dark_preference_gives_the_dark_scheme(self):
        self.stop_program()
        settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "gtk-3.0")
        os.makedirs(settings, exist_ok=True)
        shots = {}
        for scheme in ("light", "dark"):
            with open(os.path.join(settings, "settings.ini"), "w", encoding="utf-8") as f:
                f.write(f"[Settings]\ngtk-application-prefer-dark-theme={1 if scheme == 'dark' else 0}\n")
            # GTK reads its settings file once, at the program's start.
            self.start_program()
            self.wait_for(lambda: self.driver.execute("return document.readyState") == "complete")
            query = "return [matchMedia('(prefers-color-scheme: dark)').matches, document.documentElement.classList.contains('dark')]"
            try:
                self.wait_for(lambda: self.driver.execute(query) == [scheme == "dark"] * 2)
            except AssertionError:
                pass
            self.assertEqual(self.driver.execute(query), [scheme == "dark"] * 2, scheme)
            png = base64.b64decode(self.driver.screenshot())
            path = os.path.join(OUTPUT, f"page-entry-{scheme}.png")
            with open(path, "wb") as f:
                f.write(png)
            print(f"screenshot: {path}", file=sys.stderr)
            shots[scheme] = png
            self.stop_program()
        self.assertNotEqual(shots["light"], shots["dark"])
        self.start_program()

    def test_8_no_capture_body_holds_a_path_or_manuscript_text(self):
        bodies = captures()
        self.assertGreater(len(bodies), 6)
        text = json.dumps(bodies, ensure_ascii=False)
        for needle in (self.tmp.name, os.environ["HOME"], os.path.basename(self.manuscript), "Lighthouse",
                       MANUSCRIPT_TEXT, "seventeen ships"):
            self.assertNotIn(needle, text)
        for body in bodies:
            self.assertTrue(body["event"].startswith("companion."), body)
            self.assertIs(body["properties"]["manuscript_text_included"], False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
