"""End to end for a manuscript picked through a folder path that holds a symbolic link: the
end-to-end build of the real program (its page pointed at the loopback service double) under Xvfb,
signed in through the stand-in browser. The project is linked through the linked folder, syncs,
changes its settings, comes back indexed after a restart under the one spelling every command
reads, and is removed. Run by scripts/test.d/e2e-paths."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import shell_nav  # noqa: E402
from browser_sign_in import BrowserSignIn  # noqa: E402
from double_program import DoubleProgram  # noqa: E402
from linking_e2e import SCENES, TITLE, PageActions, scrivener_novel  # noqa: E402


class PathsProgram(PageActions, BrowserSignIn, DoubleProgram, unittest.TestCase):
    READY = "return !!(window.__QC_E2E__ && document.querySelector('[data-account-status]'))"

    @classmethod
    def prepare_desktop(cls):
        super().prepare_desktop()
        real = os.path.realpath(os.path.join(cls.tmp.name, "real-desk"))
        os.makedirs(real)
        cls.bundle = scrivener_novel(real)
        # The writer reaches the project through a link to its folder, as a synced folder or a
        # folder moved to another disk often is.
        os.symlink(real, os.path.join(cls.tmp.name, "desk"))
        cls.picked = os.path.join(cls.tmp.name, "desk", f"{TITLE}.scriv") + "/"

    def listed(self):
        return self.invoke("list_watched_sources")["value"]

    def signed_in(self):
        self.wait_for(lambda: self.status() != "loading")
        if not self.store("!!s.token"):
            self.sign_in_through_the_browser()

    def card_text(self):
        return self.run_script("return document.querySelector(`[data-source-card=\"${arguments[0]}\"]`)?.innerText", self.bundle)

    def shown_frequency(self):
        return self.run_script(
            "return document.querySelector(`[data-source-card=\"${arguments[0]}\"] select:not([aria-label])`)?.value", self.bundle)

    def test_a_project_picked_through_a_linked_folder_is_one_source_in_every_command(self):
        self.assertNotEqual(os.path.realpath(self.picked), self.picked.rstrip("/"))
        self.signed_in()
        shell_nav.close_settings(self.driver)
        self.wait_for(lambda: shell_nav.screen(self.driver) == "onboarding")
        self.run_script("(window.__QC_E2E_DIALOG__ ||= []).push(arguments[0]); return true", self.picked)
        self.press("Add Scrivener manuscript")
        self.wait_text("Quenbrix will read 3 manuscript sections from this manuscript.")
        self.choose('[role="radio"][value="new"]', True)
        self.press("Start indexing")
        self.wait_text("All set", 90)
        self.assertNotIn("couldn't sync", self.text())
        # The page keeps the manuscript under the spelling the native side stored and watches.
        self.assertEqual(self.store("s.watchedPaths"), [self.bundle])
        self.assertEqual(self.store("s.indexedPaths"), [self.bundle])
        self.assertEqual([s["path"] for s in self.listed()], [self.bundle])
        self.assertEqual(self.invoke("get_watched_paths")["value"], [self.bundle])
        mapped = [self.invoke("get_unit_mapping", {"projectPath": self.bundle, "externalId": u})["value"] for u, _, _ in SCENES]
        self.assertTrue(all(m and m["quenbrix_document_id"] for m in mapped), mapped)
        self.press("Open Quenbrix")
        self.wait_for(lambda: shell_nav.screen(self.driver) == "tabs")

        # A settings change reaches the stored source.
        shell_nav.open_settings(self.driver)
        self.choose(f'[data-source-card="{self.bundle}"] select:not([aria-label])', "idle")
        self.wait_for(lambda: [s["settings"]["frequency"] for s in self.listed()] == ["idle"])
        self.assertNotIn("couldn't", self.card_text())

        # After a restart the manuscript is back linked and indexed, with its setting, watched once.
        self.stop_program()
        self.start_program()
        self.signed_in()
        self.wait_for(lambda: shell_nav.screen(self.driver) == "tabs", 60)
        self.assertEqual(self.store("s.watchedPaths"), [self.bundle])
        self.assertIn(self.bundle, self.store("s.indexedPaths"))
        self.wait_for(lambda: self.invoke("get_watched_paths")["value"] == [self.bundle])
        shell_nav.open_settings(self.driver)
        self.wait_for(lambda: self.shown_frequency() == "idle")

        # Removing it deletes the stored source and stops its watch.
        self.press("Stop watching this manuscript")
        self.press("Stop watching")
        self.wait_for(lambda: self.store("s.watchedPaths") == [])
        self.assertEqual(self.listed(), [])
        self.assertEqual(self.invoke("get_watched_paths")["value"], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
