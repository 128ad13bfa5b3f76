"""End to end: the status the page publishes, as the tray, the mini window and the notification
daemon receive it, in the end-to-end build of the real program under Xvfb with openbox and a
private session bus (mock notification daemon and StatusNotifier watcher). The page's store is
driven through the end-to-end build's store hook with the changes a sync and a check make.
Run by scripts/test.d/e2e-status."""
import json
import os
import subprocess
import sys
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(__file__))
import desktop_e2e  # noqa: E402
import session_bus  # noqa: E402
from program_case import ProgramCase  # noqa: E402
from session_bus import MENU, MOCK, SignalCounter, menu_rows, notices, title  # noqa: E402
from webdriver import find_other_window, wait_for  # noqa: E402

PATH = "/srv/manuscripts/Harbour Lights.scriv"

INVOKE = desktop_e2e.INVOKE

# Runs a body against the page's store: `s()` is the current state, `P` the manuscript's path. The
# body is part of the script itself: the page's policy allows no evaluation of strings.
STORE = """
const [P, done] = arguments;
const s = () => window.__QC_E2E__.store.getState();
(async () => { %s })().then((v) => done({ ok: true, value: v === undefined ? null : v }),
  (e) => done({ ok: false, error: String(e) }));
"""


def issue(rule_id, text):
    return {"rule_id": rule_id, "rule_type": "timeline", "message": "Does not fit", "conflicting_text": text}


def result(errors):
    return {"is_valid": not errors, "errors": errors, "warnings": [], "info": [], "rules_checked": 14, "rules_unexamined": 0}


def finding_key(rule_id, text):
    # The path, a NUL and the finding's id (no unit, no positions).
    return f"{PATH}\0|{rule_id}|error|||{text}"


def visible(name):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], capture_output=True,
                          text=True, timeout=20).stdout.split()


class StatusSurfaces(ProgramCase):
    READY = ("const p = document.querySelector('[data-account-status]');"
             " return !!(window.__QC_E2E__ && document.querySelector('[data-view]') && p"
             " && p.dataset.accountStatus !== 'loading')")

    @classmethod
    def prepare_desktop(cls):
        cls.procs.append(session_bus.start_window_manager())
        cls.bus = dbus.SessionBus()
        cls.watcher, cls.notifyd = session_bus.start_desktop_mocks(cls.bus, cls.procs)

    @classmethod
    def start_program(cls):
        registered = session_bus.registrations(cls.watcher)
        super().start_program()
        cls.item, cls.menu = session_bus.tray_item(cls.bus, cls.watcher, registered + 1)

    def invoke(self, cmd, args=None):
        answer = self.driver.execute_async(INVOKE, cmd, args or {})
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def store(self, body):
        answer = self.driver.execute_async(STORE % body, PATH)
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def status_entry(self):
        return menu_rows(self.menu)[0][6]

    def shows(self, text):
        wait_for(lambda: self.status_entry() == f"Status: {text}|off" and title(self.item) == f"Quenbrix \u2014 {text}")

    def link_manuscript(self):
        # What the watch management leaves in the store for a watched, connected manuscript.
        self.store("s().setToken('e2e-token'); s().addWatchedPath(P); s().setConnectionFor(P, 'connected');"
                   " s().setFileWatcherActive(true);")

    def test_1_tray_follows_a_sync_and_rebuilds_its_menu_only_for_a_new_status(self):
        layouts = SignalCounter(MENU, "LayoutUpdated")
        try:
            self.shows("Signed out")
            settled = layouts.settled()
            self.link_manuscript()
            self.shows("Watching for saves")
            # The rebuild's signal may trail the status the menu already shows.
            wait_for(lambda: layouts.count() > settled, 30)
            one_change = layouts.settled() - settled
            # A sync of 100 units: the status, then each unit's mapping before and after its
            # upload, each step a store change reported to the tray.
            before = layouts.count()
            self.store("s().setSyncStateFor(P, { status: 'syncing' });")
            self.shows("Syncing changes")
            reports = self.store("""
const pending = [];
for (let i = 0; i < 100; i += 1) {
  pending.push('doc-' + i);
  s().setSyncStateFor(P, { pendingDocumentIds: [...pending] });
  await new Promise((r) => setTimeout(r, 5));
  s().setSyncStateFor(P, { pendingDocumentIds: pending.slice(0, -1) });
}
s().setSyncStateFor(P, { status: 'idle', pendingDocumentIds: [], lastSyncedAt: new Date().toISOString() });
return 202;""")
            self.shows("Watching for saves")
            rebuilt = layouts.settled() - before
            print(f"menu layout updates: {one_change} for one new status, {rebuilt} over a 100-unit sync",
                  file=sys.stderr)
            # Two statuses were shown (syncing, watching) over 203 reports.
            self.assertLessEqual(rebuilt, 2 * one_change, (rebuilt, one_change, reports))
            rows = menu_rows(self.menu)[0]
            self.assertEqual(rows[2], "Pause Watching|on")
            self.store("s().setFileWatcherActive(false);")
            self.shows("Paused")
            self.assertEqual(menu_rows(self.menu)[0][2], "Resume Watching|on")
            self.store("s().setFileWatcherActive(true);")
            self.shows("Watching for saves")
            self.assertEqual(menu_rows(self.menu)[0][2], "Pause Watching|on")
        finally:
            layouts.stop()

    def mini_text(self, mini):
        self.driver.switch_to(mini)
        try:
            return self.driver.execute("const m = document.querySelector('.qb-mini');"
                                       " return m ? m.querySelector('[role=status]').textContent : null")
        finally:
            self.driver.switch_to(self.main_handle)

    def test_2_mini_window_shows_the_live_status(self):
        self.assertIsNone(self.invoke("set_floating_window", {"enabled": True}))
        mini = find_other_window(self.driver, self.main_handle, "return !!document.querySelector('.qb-mini')")
        wait_for(lambda: self.mini_text(mini) == "Watching your manuscriptIssues: not confirmed")
        self.store("s().setSyncStateFor(P, { status: 'syncing' });")
        wait_for(lambda: self.mini_text(mini) == "Saving changesIssues: not confirmed")
        self.store("s().setSyncStateFor(P, { status: 'idle' });"
                   f" s().setValidationStateFor(P, {{ status: 'complete', results: {json.dumps(result([issue('r1', 'tide')]))} }});")
        wait_for(lambda: self.mini_text(mini) == "Watching your manuscript1 possible issueTimeline")

    def test_3_new_findings_with_the_window_hidden_raise_one_notice(self):
        self.assertEqual(self.invoke("set_notifications", {"enabled": True}), "on")
        # Switching on clears the list: the present result becomes the starting point, unannounced.
        self.store(f"s().setValidationStateFor(P, {{ status: 'complete', results: {json.dumps(result([issue('r1', 'tide')]))} }});")
        wait_for(lambda: self.invoke("notice_unseen", {"keys": [finding_key("r1", "tide")]}) == [])
        # The first close asks; "Keep watching" hides the window.
        subprocess.run(["wmctrl", "-c", "Quenbrix Companion"], timeout=20)
        keep = wait_for(lambda: self.driver.execute(
            "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Keep watching')"))
        self.assertTrue(keep)
        self.driver.execute("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Keep watching').click();"
                            " return true")
        wait_for(lambda: not visible("Quenbrix Companion"))
        # No notice in the first minute after start.
        remaining = self.launched + 62 - time.time()
        if remaining > 0:
            time.sleep(remaining)
        self.notifyd.ClearCalls(dbus_interface=MOCK)
        checked = result([issue("r1", "tide"), issue("r2", "lamp"), issue("r3", "boat")])
        self.store(f"s().setValidationStateFor(P, {{ status: 'complete', results: {json.dumps(checked)} }});")

        def announced():
            # A notice held back (the program started a moment later than measured here) leaves
            # the findings unseen; the pass after the next store change offers them again.
            if not notices(self.notifyd):
                self.store("s().setEntitySearchDraft(String(Date.now()));")
            return notices(self.notifyd)
        wait_for(announced, step=1)
        self.assertEqual(notices(self.notifyd), [("Quenbrix", "Quenbrix found 2 things to look at.")])
        # The same findings checked again: nothing new.
        self.store(f"s().setValidationStateFor(P, {{ status: 'complete', results: {json.dumps(checked)},"
                   " lastCheckedAt: new Date().toISOString() });")
        time.sleep(3)
        self.assertEqual(len(notices(self.notifyd)), 1)
        # Not merely held back by the gap between notices: nothing of it is unannounced.
        self.assertEqual(self.invoke("notice_unseen", {"keys": [finding_key("r2", "lamp"), finding_key("r3", "boat")]}), [])

    def test_4_after_a_restart_the_same_findings_raise_no_notice(self):
        self.stop_program()
        self.start_program()
        mini = find_other_window(self.driver, self.main_handle, "return !!document.querySelector('.qb-mini')")
        # The mini window comes back with the program; it waits for the page, then shows its status.
        seen = wait_for(lambda: self.mini_text(mini))
        self.assertIn(seen, ("Waiting for the CompanionIssues: not confirmed", "Signed outIssues: not confirmed"))
        wait_for(lambda: self.mini_text(mini) == "Signed outIssues: not confirmed")
        self.link_manuscript()
        checked = result([issue("r1", "tide"), issue("r2", "lamp"), issue("r3", "boat")])
        self.store(f"s().setValidationStateFor(P, {{ status: 'complete', results: {json.dumps(checked)} }});")
        wait_for(lambda: self.mini_text(mini) == "Watching your manuscript3 possible issuesTimeline")
        keys = [finding_key(r, t) for r, t in (("r1", "tide"), ("r2", "lamp"), ("r3", "boat"))]
        self.assertEqual(self.invoke("notice_unseen", {"keys": [f"\0source:{PATH}"] + keys}), [])
        # The window is hidden and the first minute over: a pass would announce anything new.
        wait_for(lambda: visible("Quenbrix Companion"))
        subprocess.run(["wmctrl", "-c", "Quenbrix Companion"], timeout=20)
        wait_for(lambda: not visible("Quenbrix Companion"))
        remaining = self.launched + 62 - time.time()
        if remaining > 0:
            time.sleep(remaining)
        self.notifyd.ClearCalls(dbus_interface=MOCK)
        self.store(f"s().setValidationStateFor(P, {{ status: 'complete', results: {json.dumps(checked)},"
                   " lastCheckedAt: new Date().toISOString() });")
        time.sleep(3)
        self.assertEqual(notices(self.notifyd), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
