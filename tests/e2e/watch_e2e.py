"""End to end for the watches in the web interface: the end-to-end build of the real program (its
page pointed at the loopback service double) under Xvfb with openbox, gnome-keyring on the private
session bus and a stand-in browser for the sign-in, driven through WebKitWebDriver. The main window
is closed (hidden) for the cases that follow the sign-in. Run by scripts/test.d/e2e-watch."""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dbus  # noqa: E402
import desktop_e2e  # noqa: E402
import session_bus  # noqa: E402
import surfaces_e2e  # noqa: E402
from double_program import CLICK, DoubleProgram, register_test_browser, start_keyring  # noqa: E402
from webdriver import wait_for  # noqa: E402

SETTINGS = {"frequency": "on_save", "paused": False, "includeNonCompile": False, "includeResearch": False,
            "title": None, "excludedUnitIds": []}
SCRIPT = '<?xml version="1.0"?><FinalDraft DocumentType="Script"><Content>%s</Content></FinalDraft>'
SCENE = '<Paragraph Type="Scene Heading"><Text>INT. ROOM - DAY %d</Text></Paragraph><Paragraph Type="Action"><Text>%s</Text></Paragraph>'

# A chain of short timers, as the schedulers use them: the page's own measure of their lateness.
TIMER_CHAIN = """
const [count, step, done] = arguments;
const start = performance.now();
let left = count;
const next = () => { if (--left === 0) done({ ms: performance.now() - start, visibility: document.visibilityState }); else setTimeout(next, step); };
setTimeout(next, step);
"""


x = surfaces_e2e.x
visible_windows = surfaces_e2e.visible_windows


def write_script(path, words):
    with open(path, "w") as f:
        f.write(SCRIPT % "".join(SCENE % (i, w) for i, w in enumerate(words)))


class WatchProgram(DoubleProgram, unittest.TestCase):
    READY = "return !!(window.__QC_E2E__ && document.querySelector('[data-account-status]'))"

    @classmethod
    def prepare_desktop(cls):
        cls.wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: x("wmctrl", "-m"))
        # With a tray the main window's close only hides it.
        cls.mocks = []
        session_bus.start_tray_watcher(dbus.SessionBus(), cls.mocks)
        cls.browser_log = os.path.join(cls.tmp.name, "browser.log")
        register_test_browser(cls.browser_log)
        start_keyring()
        cls.work = os.path.join(cls.tmp.name, "manuscripts")
        cls.linked = os.path.join(cls.work, "linked")
        os.makedirs(cls.linked)
        cls.first = os.path.join(cls.work, "first.fdx")
        cls.paused = os.path.join(cls.work, "paused.fdx")
        cls.moving = os.path.join(cls.linked, "moving.fdx")
        for path in (cls.first, cls.paused, cls.moving):
            write_script(path, ["Anna waits."])

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        for proc in [*cls.mocks, cls.wm]:
            proc.terminate()
            proc.wait(timeout=20)

    def run_script(self, script, *args):
        return self.driver.execute(script, *args)

    def invoke(self, cmd, args=None):
        return self.driver.execute_async(desktop_e2e.INVOKE, cmd, args or {})

    def text(self):
        return self.driver.execute("return document.body.innerText")

    def calls(self, cmd):
        return [c for c in self.driver.execute("return window.__QC_E2E__.nativeCalls") if c["cmd"] == cmd]

    def recovery(self):
        return self.driver.execute("const r = document.querySelector('[data-recovery]'); return r ? r.dataset.recovery : null")

    def restart(self):
        self.stop_program()
        self.start_program()

    def hide_main_window(self):
        # The first close only raises the one-time notice; the second hides the window.
        for _ in range(2):
            if not visible_windows("Quenbrix Companion"):
                break
            x("wmctrl", "-c", "Quenbrix Companion")
            time.sleep(1)
        wait_for(lambda: not visible_windows("Quenbrix Companion"))
        wait_for(lambda: self.run_script("return document.visibilityState") == "hidden", 10)

    def test_1_stored_manuscripts_are_watched_again_in_list_order_after_a_restart(self):
        self.wait_for(lambda: self.run_script(CLICK, "Sign in with Quenbrix"))
        self.wait_for(lambda: "Ada Writer" in self.text())
        entries = [{"path": p, "projectId": None, "settings": dict(SETTINGS, paused=p == self.paused)}
                   for p in (self.first, self.paused, self.moving)]
        self.assertEqual(self.invoke("import_legacy_sources", {"entries": entries}), {"ok": True, "value": 3})
        listed = [s["path"] for s in self.invoke("list_watched_sources")["value"]]
        self.assertEqual(sorted(listed), sorted([self.first, self.paused, self.moving]))
        self.restart()
        self.wait_for(lambda: self.recovery() == "complete")
        epoch = self.invoke("get_account_transition_epoch")["value"]
        started = self.calls("start_watching")
        unpaused = [p for p in listed if p != self.paused]
        self.assertEqual([c["path"] for c in started], unpaused)
        self.assertEqual({c["ownerEpoch"] for c in started}, {epoch})
        self.assertEqual(sorted(self.invoke("get_watched_paths")["value"]), sorted(unpaused))
        # The paused one is in the page's store, paused, and was never started.
        state = self.run_script("const s = window.__QC_E2E__.store.getState(); return [s.watchedPaths, s.sourceSettings];")
        self.assertEqual(state[0], listed)
        self.assertTrue(state[1][self.paused]["paused"])
        self.assertEqual([c["path"] for c in self.calls("scan_source_for_changes")], unpaused)

    def test_2_the_hidden_page_keeps_its_timers_on_time(self):
        self.hide_main_window()
        # WebKit slows the timers of a page it thinks nobody sees once it has been hidden a while.
        time.sleep(5)
        chain = self.driver.execute_async(TIMER_CHAIN, 20, 100)
        self.assertEqual(chain["visibility"], "hidden")
        # Throttled, twenty 100 ms steps would take at least twenty seconds.
        self.assertLess(chain["ms"], 8000, chain)

    def test_3_a_save_while_hidden_is_recorded_as_a_change_of_that_manuscript(self):
        self.hide_main_window()
        before = self.run_script("return window.__QC_E2E__.store.getState().syncByPath[arguments[0]]?.observedSaveRevision ?? 0", self.first)
        write_script(self.first, ["Anna waits.", "Anna leaves."])
        self.wait_for(lambda: self.run_script(
            "return window.__QC_E2E__.store.getState().syncByPath[arguments[0]]?.observedSaveRevision ?? 0", self.first) > before, 20)

    def test_4_a_folder_moved_away_shows_missing_and_coming_back_recovers(self):
        self.hide_main_window()
        away = self.linked + "-away"
        shutil.move(self.linked, away)
        try:
            self.wait_for(lambda: any(c["path"] == self.moving for c in self.calls("mark_source_needs_relink")), 30)
            status = {s["path"]: s["status"] for s in self.invoke("list_watched_sources")["value"]}
            self.assertEqual(status[self.moving], "needs_relink")
            self.assertEqual(self.run_script("return document.querySelector('[data-needs-relink]')?.dataset.needsRelink"), self.moving)
        finally:
            shutil.move(away, self.linked)
        self.wait_for(lambda: any(c["path"] == self.moving for c in self.calls("mark_source_recovered")), 30)
        self.wait_for(lambda: {s["path"]: s["status"] for s in self.invoke("list_watched_sources")["value"]}[self.moving] == "active", 10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
