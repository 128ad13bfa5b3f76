"""End to end for the watches in the web interface: the end-to-end build of the real program (its
page pointed at the loopback service double) under Xvfb with openbox, gnome-keyring on the private
session bus and a stand-in browser for the sign-in, driven through WebKitWebDriver. The main window
is closed (hidden) for the cases that follow the sign-in; the last two link a screenplay to a project
of the double, whose check requests and uploads are counted. Run by scripts/test.d/e2e-watch."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dbus  # noqa: E402
import session_bus  # noqa: E402
import surfaces_e2e  # noqa: E402
from browser_sign_in import BrowserSignIn  # noqa: E402
import shell_nav  # noqa: E402
from double_program import DoubleProgram, double_requests  # noqa: E402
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


# What the page shows and records of one manuscript from now on, with the page's clock: each time
# the "Change detected" note appears, each change the store records, and each time a scheduler
# takes the change to start its check.
FOLLOW = """
const [path] = arguments;
if (window.__qcUnfollow) window.__qcUnfollow();
const seen = window.__qcSeen = { notes: [], changes: [], taken: [] };
let shown = false;
const observer = new MutationObserver(() => {
  const note = document.querySelector('[data-check-state="queued"]');
  const now = !!note && note.textContent.includes("Change detected");
  if (now && !shown) seen.notes.push(Date.now());
  shown = now;
});
observer.observe(document.body, { childList: true, subtree: true, characterData: true });
const store = window.__QC_E2E__.store;
let last = store.getState().manuscripts[path]?.lastChangeDetectedAt ?? null;
const off = store.subscribe((s) => {
  const at = s.manuscripts[path]?.lastChangeDetectedAt ?? null;
  if (at !== null && at !== last) seen.changes.push(Date.now());
  if (at === null && last !== null) seen.taken.push(Date.now());
  last = at;
});
window.__qcUnfollow = () => { observer.disconnect(); off(); };
return true;
"""

PROJECT = "proj-1"
# The routes of a check request at the service: a whole check (queued or direct) or one scene's.
CHECK_ROUTES = ("validate.enqueue", "validate", "validate.unit")

x = surfaces_e2e.x
visible_windows = surfaces_e2e.visible_windows


def write_script(path, words):
    with open(path, "w") as f:
        f.write(SCRIPT % "".join(SCENE % (i, w) for i, w in enumerate(words)))


class WatchProgram(BrowserSignIn, DoubleProgram, unittest.TestCase):
    READY = "return !!(window.__QC_E2E__ && document.querySelector('[data-account-status]'))"

    @classmethod
    def prepare_desktop(cls):
        cls.procs.append(session_bus.start_window_manager())
        # With a tray the main window's close only hides it.
        session_bus.start_tray_watcher(dbus.SessionBus(), cls.procs)
        super().prepare_desktop()
        cls.work = os.path.join(cls.tmp.name, "manuscripts")
        cls.linked = os.path.join(cls.work, "linked")
        os.makedirs(cls.linked)
        cls.first = os.path.join(cls.work, "first.fdx")
        cls.paused = os.path.join(cls.work, "paused.fdx")
        cls.moving = os.path.join(cls.linked, "moving.fdx")
        for path in (cls.first, cls.paused, cls.moving):
            write_script(path, ["Anna waits."])
        # The screenplay the last two cases link to a project and check.
        cls.script = os.path.join(cls.work, "Harbour.fdx")
        write_script(cls.script, ["Fog over the harbour.", "Gulls on the pier."])

    def run_script(self, script, *args):
        return self.driver.execute(script, *args)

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
        wait_for(lambda: self.run_script("return document.visibilityState") == "hidden", 30)

    def signed_in(self):
        if not self.run_script("return !!window.__QC_E2E__.store.getState().token"):
            self.sign_in_through_the_browser()

    def store(self, expression, *args):
        return self.run_script(f"const s = window.__QC_E2E__.store.getState(); return {expression}", *args)

    def check_requests(self):
        return len(double_requests(*CHECK_ROUTES))

    def listed(self, path):
        return next((s for s in self.invoke("list_watched_sources")["value"] if s["path"] == path), None)

    def test_1_stored_manuscripts_are_watched_again_in_list_order_after_a_restart(self):
        self.signed_in()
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
        state = self.run_script(
            "const s = window.__QC_E2E__.store.getState(); return [s.watchedPaths,"
            " Object.fromEntries(Object.entries(s.manuscripts).map(([p, r]) => [p, r.settings ?? {}]))];"
        )
        self.assertEqual(state[0], listed)
        self.assertTrue(state[1][self.paused]["paused"])
        self.assertEqual([c["path"] for c in self.calls("scan_source_for_changes")], unpaused)
        # The later cases look at the focused manuscript's note on the dashboard.
        shell_nav.show_tabs(self.driver)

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
        before = self.run_script("return window.__QC_E2E__.store.getState().manuscripts[arguments[0]]?.sync?.observedSaveRevision ?? 0", self.first)
        write_script(self.first, ["Anna waits.", "Anna leaves."])
        self.wait_for(lambda: self.run_script(
            "return window.__QC_E2E__.store.getState().manuscripts[arguments[0]]?.sync?.observedSaveRevision ?? 0", self.first) > before, 60)

    def test_4_a_folder_moved_away_shows_missing_and_coming_back_recovers(self):
        self.hide_main_window()
        away = self.linked + "-away"
        shutil.move(self.linked, away)
        try:
            self.wait_for(lambda: any(c["path"] == self.moving for c in self.calls("mark_source_needs_relink")), 60)
            status = {s["path"]: s["status"] for s in self.invoke("list_watched_sources")["value"]}
            self.assertEqual(status[self.moving], "needs_relink")
            self.assertEqual(self.run_script("return document.querySelector('[data-needs-relink]')?.dataset.needsRelink"), self.moving)
        finally:
            shutil.move(away, self.linked)
        self.wait_for(lambda: any(c["path"] == self.moving for c in self.calls("mark_source_recovered")), 60)
        self.wait_for(lambda: {s["path"]: s["status"] for s in self.invoke("list_watched_sources")["value"]}[self.moving] == "active", 30)

    def test_5_three_saves_of_an_on_save_script_while_hidden_make_one_check_after_the_third(self):
        self.signed_in()
        self.link_by_script(self.script, PROJECT)
        self.wait_for(lambda: self.run_script(
            "const s = window.__QC_E2E__.sessions(); return !!(s && s.contextFor(arguments[0]))", self.script), 60)
        # A first check, asked for on the page, syncs the script: the native store has it from then on.
        before = self.check_requests()
        self.click("Check saved file again")
        self.wait_for(lambda: self.check_requests() > before, 60)
        self.wait_text("Check saved file again")
        self.assertEqual(self.store("s.manuscripts[arguments[0]]?.settings?.frequency ?? 'manual'", self.script), "manual")
        # The linking card marks a manuscript indexed once its first sync is in; the page then
        # offers automatic checks, and the writer takes "After each save".
        self.store("(s.markPathIndexed(arguments[0]), true)", self.script)
        # The dashboard holds the offer back while a source failure is shown: the writer first
        # closes the moved project's notice of the case before, whenever it is drawn.
        close_moved = "document.querySelector('[data-notice=\"moved_project\"] .qb-banner__dismiss')?.click(); return true"
        try:
            self.wait_for(lambda: self.run_script(close_moved) and "Check your manuscript automatically?" in self.text(), 60)
        except AssertionError:
            raise AssertionError(f"never offered automatic checks; page: {self.text()!r}")
        self.click("After each save")
        self.wait_for(lambda: (self.listed(self.script) or {}).get("settings", {}).get("frequency") == "on_save", 60)
        self.assertEqual(self.store("s.manuscripts[arguments[0]].settings.frequency", self.script), "on_save")
        self.assertNotIn("Quenbrix couldn't save this setting.", self.text())
        self.assertEqual(self.listed(self.script)["projectId"], PROJECT)

        self.hide_main_window()
        self.assertIs(self.run_script(FOLLOW, self.script), True)
        before = self.check_requests()
        for i in range(3):
            if i:
                time.sleep(1)
            write_script(self.script, ["Fog over the harbour.", f"Gulls on the pier, take {i + 1}."])
        third = time.time()
        self.wait_for(lambda: self.check_requests() > before, 60)
        asked = time.time()
        # Anything a second check would send would come within a few seconds.
        time.sleep(6)
        self.assertEqual(self.check_requests() - before, 1)
        seen = self.run_script("return window.__qcSeen")
        self.assertEqual(self.run_script("return document.visibilityState"), "hidden")
        # The watcher reports the saves once the file has been quiet for 2 s and then settled for
        # 1.5 s; the page takes the change its 2 s after that report, and the check syncs and waits
        # for the service to read the scene before it asks. Ordering, not timing: one report after
        # the third save, taken about 2 s later, the request after that and not long after. The
        # upper bounds leave a busy machine room and still rule out the idle frequency's 30 s delay
        # and the watcher's 30 s fallback (the hidden page's own timers are the case before's).
        self.assertEqual(len(seen["changes"]), 1, seen)
        self.assertEqual(len(seen["taken"]), 1, seen)
        heard, taken = seen["changes"][0] / 1000, seen["taken"][0] / 1000
        self.assertGreater(heard, third, seen)
        self.assertTrue(1.5 <= taken - heard <= 15, (taken - heard, seen))
        self.assertTrue(taken <= asked <= third + 25, (third, asked, seen))
        # "Change detected" was on the page from the report until the check began.
        self.assertEqual(len(seen["notes"]), 1, seen)
        self.assertTrue(heard - 0.5 <= seen["notes"][0] / 1000 <= taken, seen)
        self.wait_for(lambda: not self.run_script("return !!document.querySelector('[data-check-state=\"queued\"]')"), 30)

    def test_6_a_save_while_the_program_was_stopped_is_found_at_the_next_start_and_synced(self):
        self.assertEqual((self.listed(self.script) or {}).get("settings", {}).get("frequency"), "on_save")
        self.stop_program()
        uploads = len(double_requests("sync"))
        write_script(self.script, ["Fog over the harbour.", "Gulls on the pier, written while nobody watched."])
        self.start_program()
        self.wait_for(lambda: self.recovery() == "complete", 60)
        self.wait_for(lambda: any(c["path"] == self.script for c in self.calls("scan_source_for_changes")), 60)

        def sent():
            return [r["body"] for r in double_requests("sync", bodies=True)[uploads:]]
        try:
            self.wait_for(lambda: any("written while nobody watched" in str(b.get("content")) for b in sent()), 60)
        except AssertionError:
            raise AssertionError(f"no upload of the saved scene; sent: {sent()}; page: {self.text()!r}")
        self.assertEqual(len(sent()), 1, sent())


if __name__ == "__main__":
    unittest.main(verbosity=2)
