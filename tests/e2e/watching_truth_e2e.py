"""End to end: what the writer is told while they write, in the end-to-end build of the real program
(its page pointed at the loopback service double) under Xvfb with openbox, signed in through the
stand-in browser, with a mock notification daemon and a mock StatusNotifier watcher on the private
session bus. A Scrivener project made here on disk is saved in a steady rhythm, saved with a
sentence the double flags while the window is hidden, and paused from the tray and resumed from
Settings and the dashboard. What the double received, what the daemon received and the texts of
the tray, the dashboard, the footer and the mini window are asserted. Run by
scripts/test.d/e2e-watching-truth, which makes the build and provides the display and the bus."""
import os
import subprocess
import sys
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(__file__))
import session_bus  # noqa: E402
import shell_nav  # noqa: E402
from browser_sign_in import BrowserSignIn  # noqa: E402
from double_program import CLICK, DoubleProgram, double_requests  # noqa: E402
from session_bus import MOCK, click, menu_rows, notices, title  # noqa: E402
from sync_e2e import scrivener_project, uuid_of, write_document  # noqa: E402
from webdriver import find_other_window  # noqa: E402

PROJECT_ID = "proj-1"
NAME = "Harbour"

# Clicks the first button whose accessible name begins with the words, as long as it is enabled.
CLICK_LABELLED = """
const [words] = arguments;
const b = [...document.querySelectorAll('button[aria-label]')].find((x) => x.getAttribute('aria-label').startsWith(words));
if (!b || b.disabled) return false;
b.click();
return true;
"""


def visible(name):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], capture_output=True,
                          text=True, timeout=20).stdout.split()


class WatchingTruth(BrowserSignIn, DoubleProgram, unittest.TestCase):
    @classmethod
    def prepare_desktop(cls):
        super().prepare_desktop()
        cls.procs.append(session_bus.start_window_manager())
        cls.bus = dbus.SessionBus()
        cls.watcher, cls.notifyd = session_bus.start_desktop_mocks(cls.bus, cls.procs)
        books = os.path.realpath(os.path.join(cls.tmp.name, "books"))
        os.makedirs(books)
        cls.chapters = [(uuid_of(i, "H"), f"Chapter {i}", f"Chapter {i}: the tide turned at dusk.") for i in (1, 2)]
        cls.bundle = scrivener_project(books, NAME, "PROJ-HARBOUR", cls.chapters)

    @classmethod
    def start_program(cls):
        super().start_program()
        cls.item, cls.menu = session_bus.tray_item(cls.bus, cls.watcher, 1)

    # ---- what the writer sees ---------------------------------------------------------------------

    def tray_status(self):
        rows = menu_rows(self.menu)[0]
        return rows[6], rows[2], title(self.item)

    def tray_click(self, label):
        # The menu is laid out anew as the status changes, and its items' ids with it.
        def clicked():
            try:
                click(self.menu, menu_rows(self.menu)[1], label)
                return True
            except dbus.DBusException:
                return False
        self.wait_for(clicked)

    def tray_shows(self, status, switch):
        self.wait_for(lambda: self.tray_status() == (f"Status: {status}|off", f"{switch}|on", f"Quenbrix \u2014 {status}"))

    def mini_text(self):
        self.driver.switch_to(self.mini)
        try:
            return self.driver.execute("const m = document.querySelector('.qb-mini');"
                                       " return m ? m.querySelector('[role=status]').textContent : null")
        finally:
            self.driver.switch_to(self.main_handle)

    def footer(self):
        return self.driver.execute("return document.querySelector('[aria-label=\"Sync status\"]')?.textContent ?? null")

    def banner(self):
        return self.driver.execute("return document.querySelector('[data-banner]')?.dataset.banner ?? null")

    def store(self, expression):
        return self.driver.execute(f"const s = window.__QC_E2E__.store.getState(); return {expression}")

    def validation(self):
        return self.store(f"s.manuscripts[{self.bundle!r}]?.validation ?? null") or {}

    def uploads(self, name):
        """The texts of the unit of that name the double received, in order."""
        return [r["body"]["content"].strip() for r in double_requests("sync", bodies=True)
                if r["body"]["document_name"] == name]

    def signed_in_and_linked(self):
        if self.store("s.watchedPaths.length") > 0:
            return
        self.sign_in_through_the_browser()
        self.assertEqual(self.invoke("set_notifications", {"enabled": True}), {"ok": True, "value": "on"})
        self.link_by_script(self.bundle, PROJECT_ID)
        self.wait_for(lambda: self.driver.execute(
            "const s = window.__QC_E2E__.sessions(); return !!(s && s.contextFor(arguments[0]))", self.bundle), 60)
        self.store("s.setFileWatcherActive(true)")
        # The first check is the starting point of the notices: nothing in it is announced.
        self.wait_for(lambda: self.driver.execute(CLICK, "Check saved file again"), 60)
        self.wait_for(lambda: self.validation().get("status") == "complete", 90)
        self.wait_for(lambda: self.invoke("notice_unseen", {"keys": [f"\0source:{self.bundle}"]})["value"] == [], 30)

    # ---- the cases --------------------------------------------------------------------------------

    def test_1_saves_every_three_seconds_are_read_and_uploaded_while_the_writer_keeps_saving(self):
        self.signed_in_and_linked()
        uuid, name, _ = self.chapters[0]
        before = len(self.uploads(name))
        saved = []
        started = time.time()
        # Read about every 30 s while the writer keeps saving, each text after it settled: the
        # saves go on until a second text has been uploaded while they do (about a minute on an
        # idle machine). A limit that never ends the wait for a read leaves them going for good.
        end = started + 240
        n = 0
        during = []
        while time.time() < end and len(during) < 2:
            n += 1
            text = f"Chapter 1, draft {n}: the tide turned at dusk."
            write_document(self.bundle, uuid, text)
            saved.append(text)
            time.sleep(3)
            during = self.uploads(name)[before:]
        print(f"{n} saves in {time.time() - started:.0f} s, {len(during)} uploads while saving", file=sys.stderr)
        self.assertGreaterEqual(len(during), 2, during)
        self.wait_for(lambda: self.uploads(name)[-1:] == [saved[-1]], 60)
        sent = self.uploads(name)[before:]
        self.assertEqual(len(set(sent)), len(sent), "each text is uploaded at most once")
        order = [saved.index(t) for t in sent]
        self.assertEqual(order, sorted(order), sent)

    def test_2_a_new_finding_after_a_save_raises_one_notice_while_the_window_is_hidden(self):
        self.signed_in_and_linked()
        uuid, name, _ = self.chapters[1]
        subprocess.run(["wmctrl", "-c", "Quenbrix Companion"], timeout=20)
        self.wait_for(lambda: self.driver.execute(CLICK, "Keep watching") or not visible("Quenbrix Companion"))
        self.wait_for(lambda: not visible("Quenbrix Companion"))
        remaining = self.launched + 62 - time.time()
        if remaining > 0:
            time.sleep(remaining)
        self.notifyd.ClearCalls(dbus_interface=MOCK)
        checks = len(double_requests("validate.unit"))
        write_document(self.bundle, uuid, "Chapter 2: the tide never turned at dusk.")
        self.wait_for(lambda: notices(self.notifyd), 90)
        self.assertEqual(notices(self.notifyd), [("Quenbrix", "Quenbrix found 1 thing to look at.")])
        unit_checks = double_requests("validate.unit", bodies=True)[checks:]
        self.assertIn("never", unit_checks[-1]["body"]["content"])
        self.assertEqual(self.uploads(name)[-1], "Chapter 2: the tide never turned at dusk.")
        # Nothing more to announce for it.
        time.sleep(3)
        self.assertEqual(len(notices(self.notifyd)), 1)

    def test_3_paused_from_the_tray_and_resumed_in_settings_or_on_the_dashboard_is_watching_again(self):
        self.signed_in_and_linked()
        uuid, name, _ = self.chapters[0]
        self.tray_click("Show")
        self.wait_for(lambda: visible("Quenbrix Companion"))
        self.assertIsNone(self.invoke("set_floating_window", {"enabled": True})["value"])
        type(self).mini = find_other_window(self.driver, self.main_handle, "return !!document.querySelector('.qb-mini')")
        self.tray_shows("Watching for saves", "Pause Watching")

        self.tray_click("Pause Watching")
        self.tray_shows("Paused", "Resume Watching")
        self.wait_for(lambda: self.mini_text().startswith("Paused"))

        # Resumed manuscript by manuscript in Settings: every surface follows.
        shell_nav.open_settings(self.driver)
        self.wait_for(lambda: self.driver.execute(CLICK_LABELLED, "Resume watching "))
        self.tray_shows("Watching for saves", "Pause Watching")
        self.wait_for(lambda: self.mini_text().startswith("Watching your manuscript"))
        shell_nav.show_tabs(self.driver)
        self.wait_for(lambda: self.banner() != "idle" and "Not watching" not in (self.footer() or ""))
        before = len(self.uploads(name))
        write_document(self.bundle, uuid, "Chapter 1: resumed from Settings.")
        self.wait_for(lambda: self.uploads(name)[before:] == ["Chapter 1: resumed from Settings."], 60)

        # Paused again from the tray; the dashboard's "Resume watching" resumes, here and now.
        self.tray_click("Pause Watching")
        self.tray_shows("Paused", "Resume Watching")
        self.wait_for(lambda: self.banner() == "idle")
        self.wait_for(lambda: self.driver.execute(CLICK, "Resume watching"))
        self.tray_shows("Watching for saves", "Pause Watching")
        self.assertFalse(shell_nav.settings_open(self.driver))
        self.wait_for(lambda: self.banner() != "idle" and self.mini_text().startswith("Watching your manuscript"))
        before = len(self.uploads(name))
        write_document(self.bundle, uuid, "Chapter 1: resumed from the dashboard.")
        self.wait_for(lambda: self.uploads(name)[before:] == ["Chapter 1: resumed from the dashboard."], 60)


if __name__ == "__main__":
    unittest.main(verbosity=2)
