"""End to end for linking a manuscript: the end-to-end build of the real program (its page pointed
at the loopback service double) under Xvfb with openbox, from an empty data folder, signed in
through the stand-in browser. The first case links a small Scrivener project through the desktop's
own folder chooser, driven with xdotool; the later ones answer the chooser through the end-to-end
build's queue. Books are created and listed at the double. Run by scripts/test.d/e2e-linking."""
import os
import shutil
import subprocess
import sys
import time
import unittest
import json
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import shell_nav  # noqa: E402
import session_bus  # noqa: E402
from browser_sign_in import BrowserSignIn  # noqa: E402
from double_program import DOUBLE, DoubleProgram, double_requests  # noqa: E402
from sync_e2e import binder_item, write_document  # noqa: E402
from webdriver import wait_for  # noqa: E402

TITLE = "Winter Crossing"
SCENES = [
    ("A0000001-0000-4000-8000-000000000001", "Arrival", "Mara reached the ferry at dusk."),
    ("A0000002-0000-4000-8000-000000000002", "The Inn", "The innkeeper knew her name."),
    ("A0000003-0000-4000-8000-000000000003", "Ice", "By morning the river had frozen."),
]
RESEARCH = ("B0000001-0000-4000-8000-000000000001", "Maps", "The old river road.")
ALREADY_LINKED = "That manuscript is already linked to Quenbrix. Its card is selected; pick a different manuscript to add another."

# Clicks the button whose label (its own text, or the label part of a chooser button) is the text.
PRESS = """
const [label] = arguments;
const b = [...document.querySelectorAll('button')].find((x) =>
  (x.querySelector('.qb-chooser__label')?.textContent ?? x.textContent).trim() === label
  || x.getAttribute('aria-label') === label);
if (!b || b.disabled) return false;
b.click();
return true;
"""

# Sets a form control the way the writer's choice would and tells React.
CHOOSE = """
const [selector, value] = arguments;
const el = document.querySelector(selector);
if (!el) return false;
// A radio or a box of the design system is a button that says its state: pressed only to change it.
if (['radio', 'checkbox'].includes(el.getAttribute('role'))) {
  if (el.getAttribute('aria-checked') !== String(value)) el.click();
  return true;
}
const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
Object.getOwnPropertyDescriptor(proto, el.type === 'radio' || el.type === 'checkbox' ? 'checked' : 'value').set.call(el, value);
el.dispatchEvent(new Event(el instanceof HTMLSelectElement || el.type === 'radio' || el.type === 'checkbox' ? 'change' : 'input', { bubbles: true }));
if (el.type === 'radio' || el.type === 'checkbox') el.click();
return true;
"""


def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=30).stdout.strip()


def scrivener_novel(folder):
    """A draft of one chapter folder with three scenes, and a research note that is set aside."""
    bundle = os.path.join(folder, f"{TITLE}.scriv")
    # The folders a real project has beside its documents: with more than one, the chooser's
    # location field has no single folder to complete the typed path into.
    for inner in (("Files", "Data"), ("Settings",), ("Snapshots",)):
        os.makedirs(os.path.join(bundle, *inner))
    scenes = "".join(binder_item(u, "Text", t) for u, t, _ in SCENES)
    chapter = binder_item("C0000001-0000-4000-8000-000000000001", "Folder", "Chapter One", f"<Children>\n{scenes}</Children>\n")
    draft = binder_item("D0000000-0000-4000-8000-000000000000", "DraftFolder", "Draft", f"<Children>\n{chapter}</Children>\n")
    research = binder_item("R0000000-0000-4000-8000-000000000000", "ResearchFolder", "Research",
                           f"<Children>\n{binder_item(RESEARCH[0], 'Text', RESEARCH[1])}</Children>\n")
    with open(os.path.join(bundle, f"{TITLE}.scrivx"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<ScrivenerProject Identifier="5E1A0C2B-1111-4222-8333-944455556666" Version="2.0" Creator="SCRWIN-3.1.5.1">\n'
                f"<Binder>\n{draft}{research}</Binder>\n</ScrivenerProject>\n")
    for uuid, _, text in [*SCENES, RESEARCH]:
        write_document(bundle, uuid, text)
    return bundle


class PageActions:
    """What the linking cases do on the page: run a script, read the interface's store, press a
    button by its text, choose a field's value."""

    def run_script(self, script, *args):
        return self.driver.execute(script, *args)

    def store(self, expression, *args):
        return self.run_script(f"const s = window.__QC_E2E__.store.getState(); return {expression}", *args)

    def press(self, label, limit=30):
        self.wait_for(lambda: self.run_script(PRESS, label), limit)

    def choose(self, selector, value):
        self.wait_for(lambda: self.run_script(CHOOSE, selector, value))


class LinkingProgram(PageActions, BrowserSignIn, DoubleProgram, unittest.TestCase):
    READY = "return !!(window.__QC_E2E__ && document.querySelector('[data-account-status]'))"

    @classmethod
    def prepare_desktop(cls):
        cls.procs.append(session_bus.start_window_manager())
        super().prepare_desktop()
        # The chooser starts in the working folder rather than in its list of recent files, where
        # the location field does not open a typed folder. The settings are read from a key file in
        # the private home, not from a settings service that the bus started with another home.
        keyfile = os.path.join(os.environ["XDG_CONFIG_HOME"], "glib-2.0", "settings", "keyfile")
        os.makedirs(os.path.dirname(keyfile), exist_ok=True)
        with open(keyfile, "w") as f:
            f.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
        os.environ["GSETTINGS_BACKEND"] = "keyfile"
        cls.desk = os.path.realpath(os.path.join(cls.tmp.name, "desk"))
        os.makedirs(cls.desk)
        cls.bundle = scrivener_novel(cls.desk)

    # ---- the page -----------------------------------------------------------------------------------

    def answer_next_dialog(self, path):
        self.run_script("(window.__QC_E2E_DIALOG__ ||= []).push(arguments[0]); return true", path)

    def native_calls(self, cmd):
        return [c for c in self.run_script("return window.__QC_E2E__.nativeCalls") if c["cmd"] == cmd]

    def listed(self, path):
        return next((s for s in self.invoke("list_watched_sources")["value"] if s["path"] == path), None)

    def mappings(self, path):
        return [self.invoke("get_unit_mapping", {"projectPath": path, "externalId": u})["value"] for u, _, _ in SCENES]

    def books(self):
        token = self.store("s.token")
        req = urllib.request.Request(DOUBLE + "/api/v1/projects", headers={"Authorization": f"Bearer {token}"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())["projects"]

    def signed_in(self):
        self.wait_for(lambda: self.status() != "loading")
        if not self.store("!!s.token"):
            self.sign_in_through_the_browser()

    def restart(self):
        self.stop_program()
        self.start_program()

    def choose_in_real_dialog(self, title, path):
        """The desktop's chooser, opened in a real folder (see prepare_desktop): its location field
        (ctrl+L) takes the path; in a folder chooser the first Return opens the typed folder and
        the next one chooses it."""
        window = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", f"^{title}$").split(), 30)[0]
        x("xdotool", "windowactivate", "--sync", window)
        x("xdotool", "key", "ctrl+l")
        time.sleep(1)
        x("xdotool", "type", "--delay", "20", path)
        time.sleep(1.5)
        shown = lambda: x("xdotool", "search", "--onlyvisible", "--name", f"^{title}$")  # noqa: E731
        for _ in range(2):
            if not shown():
                break
            x("xdotool", "key", "Return")
            time.sleep(1)
        wait_for(lambda: not shown(), 30)

    # ---- the cases ----------------------------------------------------------------------------------

    def test_1_a_scrivener_manuscript_is_linked_through_the_real_dialog_into_a_new_book(self):
        self.signed_in()
        # Nothing is linked yet: past the settings page the shell shows the onboarding.
        shell_nav.close_settings(self.driver)
        self.wait_for(lambda: shell_nav.screen(self.driver) == "onboarding")
        self.wait_text("Link your manuscript")
        self.press("Add Scrivener manuscript")
        self.choose_in_real_dialog("Select a Scrivener manuscript", self.bundle)
        self.wait_text("Quenbrix will read 3 manuscript sections from this manuscript.")
        self.assertIn("1 chapter and 3 scenes will sync. 1 set aside as notes, research, or do-not-compile text.", self.text())
        self.assertIn(f"{TITLE}.scriv", self.text())
        self.assertIn("Where should this book live?", self.text())
        # The double already has a book: the writer starts a new one named after the manuscript.
        self.choose('[role="radio"][value="new"]', True)
        self.wait_text("Your book is created when you start.")
        self.press("Start indexing")
        self.wait_text("All set", 90)
        created = double_requests("projects.create", bodies=True)
        self.assertEqual([r["body"] for r in created], [{"name": TITLE}])
        books = {b["name"]: b["id"] for b in self.books()}
        self.assertIn(TITLE, books)
        self.assertEqual(self.store("s.watchedPaths"), [self.bundle])
        self.assertEqual(self.store("s.indexedPaths"), [self.bundle])
        self.assertEqual(self.store("s.manuscripts[arguments[0]].settings.projectId", self.bundle), books[TITLE])
        self.assertTrue(all(m and m["quenbrix_document_id"] for m in self.mappings(self.bundle)))
        self.wait_for(lambda: self.run_script("return document.querySelector('[data-first-check]')?.dataset.firstCheck") == "started")
        first_check = "return document.querySelector('[data-first-check]').textContent"
        self.wait_for(lambda: "Checking your manuscript…" not in self.run_script(first_check), 60)
        self.press("Open Quenbrix")
        self.wait_for(lambda: shell_nav.screen(self.driver) == "tabs")

    def test_2_picking_the_linked_manuscript_again_is_refused_and_it_keeps_its_units(self):
        self.signed_in()
        before = self.mappings(self.bundle)
        shell_nav.open_settings(self.driver)
        self.press("Add manuscript")
        self.answer_next_dialog(self.bundle + "/")
        self.press("Add Scrivener manuscript")
        self.wait_text(ALREADY_LINKED)
        self.press("Cancel")
        self.wait_text("Watched manuscripts")
        time.sleep(1)
        self.assertEqual(self.mappings(self.bundle), before)
        self.assertIsNotNone(self.listed(self.bundle))
        self.assertEqual(self.store("s.watchedPaths"), [self.bundle])

    def test_3_a_moved_project_is_found_again_with_its_checks(self):
        self.signed_in()
        shell_nav.show_tabs(self.driver)
        checked = self.store("s.manuscripts[arguments[0]]?.validation?.status", self.bundle)
        moved = self.desk + "-moved"
        shutil.move(self.desk, moved)
        new_bundle = os.path.join(moved, f"{TITLE}.scriv")
        self.wait_text("Project not found", 60)
        self.answer_next_dialog(new_bundle)
        self.press("Locate moved project…")
        self.wait_for(lambda: self.store("s.watchedPaths") == [new_bundle])
        self.assertNotIn("Project not found", self.text())
        self.assertEqual(self.store("s.manuscripts[arguments[0]]?.validation?.status", new_bundle), checked)
        self.assertEqual(self.store("s.indexedPaths"), [new_bundle])
        self.assertIsNotNone(self.listed(new_bundle))
        self.assertIsNone(self.listed(self.bundle))
        self.assertTrue(all(m and m["quenbrix_document_id"] for m in self.mappings(new_bundle)))
        self.assertTrue(any(c["path"] == new_bundle for c in self.native_calls("start_watching")))
        type(self).bundle = new_bundle

    def test_4_pausing_stops_the_watch_and_a_frequency_change_survives_a_restart(self):
        self.signed_in()
        shell_nav.open_settings(self.driver)
        self.press(f"Pause watching {TITLE}")
        self.wait_text("Paused — this manuscript is not watched or validated.")
        self.wait_for(lambda: any(c["path"] == self.bundle for c in self.native_calls("stop_watching")))
        self.wait_for(lambda: (self.listed(self.bundle) or {}).get("settings", {}).get("paused") is True)
        self.choose(f'[data-source-card="{self.bundle}"] select:not([aria-label])', "idle")
        self.wait_for(lambda: (self.listed(self.bundle) or {}).get("settings", {}).get("frequency") == "idle")
        self.restart()
        self.signed_in()
        shell_nav.open_settings(self.driver)
        shown = lambda: self.run_script(  # noqa: E731
            "return document.querySelector(`[data-source-card=\"${arguments[0]}\"] select:not([aria-label])`)?.value", self.bundle)
        try:
            self.wait_for(lambda: shown() == "idle")
        except AssertionError:
            raise AssertionError(f"frequency shown {shown()!r}; store {self.store('s.manuscripts')!r}; page {self.text()!r}")
        self.assertIn("Paused — this manuscript is not watched or validated.", self.text())
        self.assertEqual(self.listed(self.bundle)["settings"]["frequency"], "idle")


if __name__ == "__main__":
    unittest.main(verbosity=2)
