"""End to end for the main window's frame: the start-up screens a writer passes on the way in, the
four tabs of a restored account, and the settings page behind the header's gear button. The
end-to-end build of the real program under Xvfb, with the service double, gnome-keyring on the
private session bus and a stand-in browser. Run by scripts/test.d/e2e-shell."""
import json
import os
import pathlib
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from browser_sign_in import BrowserSignIn  # noqa: E402
from double_program import DoubleProgram  # noqa: E402
import shell_nav  # noqa: E402
from program_case import web_storage_holds  # noqa: E402

PROJECT = "proj-1"
SCRIPT = ('<?xml version="1.0"?><FinalDraft DocumentType="Script"><Content>'
          '<Paragraph Type="Scene Heading"><Text>INT. HARBOUR - NIGHT</Text></Paragraph>'
          '<Paragraph Type="Action"><Text>Fog.</Text></Paragraph></Content></FinalDraft>')
SETTINGS = {"frequency": "manual", "paused": False, "includeNonCompile": False, "includeResearch": False,
            "excludedUnitIds": []}

HEADINGS = "return [...document.querySelectorAll('[data-settings-page] h3')].map((h) => [h.id, h.textContent])"
PRIVACY = """
const s = document.getElementById('settings-privacy').closest('section');
return { points: [...s.querySelectorAll('li')].map((l) => l.textContent),
         links: [...s.querySelectorAll('button')].map((b) => b.textContent),
         line: s.querySelector('p').textContent };
"""
CLICK_LINK = """
const [label] = arguments;
const b = [...document.querySelectorAll('#settings-privacy ~ p button')].find((x) => x.textContent.startsWith(label));
if (!b) return false;
b.click();
return true;
"""
ACTIVE = ("return document.activeElement ? [document.activeElement.tagName,"
          " document.activeElement.getAttribute('aria-label') || document.activeElement.textContent] : null")

# Makes the content taller than the window, brings its last line to the top the way a focus move or
# a script would (the content cannot scroll that far, so every scrollable box above it is asked to
# help), then answers the document's width, where the header's top and the document's scroll stand,
# and whether the footer still ends at the window's bottom.
FRAME_AFTER_SCROLL = """
const frame = document.querySelector('[data-view=main]');
const tall = document.createElement('div');
tall.style.height = '3000px';
const last = document.createElement('p');
last.textContent = 'end';
frame.querySelector('main').append(tall, last);
last.scrollIntoView({block: 'start'});
const footer = frame.querySelector('footer').getBoundingClientRect();
const answer = [document.documentElement.scrollWidth, Math.round(frame.querySelector('header').getBoundingClientRect().top),
                document.scrollingElement.scrollTop, Math.abs(footer.bottom - window.innerHeight) < 1];
tall.remove();
last.remove();
return answer;
"""


class ShellProgram(BrowserSignIn, DoubleProgram, unittest.TestCase):
    @classmethod
    def prepare_desktop(cls):
        super().prepare_desktop()
        cls.script = os.path.join(cls.tmp.name, "Harbour.fdx")
        pathlib.Path(cls.script).write_text(SCRIPT)

    def restart(self):
        self.stop_program()
        self.start_program()

    def screen(self):
        return shell_nav.screen(self.driver)

    def expanded(self):
        return self.driver.execute("return document.querySelector('header button[aria-label=Settings]').getAttribute('aria-expanded')")

    def test_1_a_fresh_start_restores_then_shows_the_onboarding(self):
        self.wait_for(lambda: self.screen() == "onboarding")
        shown = shell_nav.screens(self.driver)
        self.assertEqual(shown[0], "restoring", shown)
        self.assertEqual(shown[-1], "onboarding", shown)
        self.assertNotIn("signed_out", shown)

    def test_2_signed_out_with_a_manuscript_only_in_the_native_store(self):
        stored = self.invoke("import_legacy_sources", {"entries": [{"path": self.script, "settings": SETTINGS}]})
        self.assertEqual(stored, {"ok": True, "value": 1})
        self.restart()
        self.wait_for(lambda: self.screen() == "signed_out")
        shown = shell_nav.screens(self.driver)
        self.assertEqual(shown, ["restoring", "checking", "signed_out"])
        self.wait_text("You're signed out.")
        self.click("Sign in")
        self.wait_for(lambda: shell_nav.settings_open(self.driver))
        self.wait_text("Sign in with Quenbrix")

    def test_3_a_restored_account_with_a_linked_manuscript_shows_the_four_tabs(self):
        self.sign_in_through_the_browser()
        # The manuscript is stored under the account, as linking stores it; the next start
        # recovers it, and it is indexed from then on.
        stored = self.invoke("import_legacy_sources", {"entries": [{"path": self.script, "projectId": PROJECT, "settings": SETTINGS}]})
        self.assertEqual(stored, {"ok": True, "value": 1})
        self.restart()
        self.wait_for(lambda: self.driver.execute("return document.querySelector('[data-recovery]')?.dataset.recovery") == "complete", 60)
        shell_nav.show_tabs(self.driver)
        self.wait_for(lambda: json.loads(self.driver.execute(
            "return localStorage.getItem('quenbrix-companion-storage')"))["state"]["indexedSourceIds"])
        self.wait_for(lambda: web_storage_holds('"indexedSourceIds":["'), 60)
        self.restart()
        self.wait_for(lambda: self.screen() == "tabs", 60)
        self.assertNotIn("onboarding", shell_nav.screens(self.driver))
        tabs = self.driver.execute("return [...document.querySelectorAll('[role=tab]')].map((t) => [t.textContent, t.getAttribute('aria-selected')])")
        self.assertEqual(tabs, [["Dashboard", "true"], ["Loremark", "false"], ["Search", "false"], ["Timeline", "false"]])
        shell_nav.choose_tab(self.driver, "Search")
        shell_nav.choose_tab(self.driver, "Dashboard")
        # At the default window and the smallest one nothing is wider than the window, and only the
        # content scrolls: bringing the last part of the page into view leaves the header and the
        # footer where they are.
        for width, height in ((480, 760), (400, 600)):
            self.driver._call("POST", self.driver.s("/window/rect"), {"width": width, "height": height})
            self.wait_for(lambda: self.driver.execute("return window.innerWidth") == width)
            self.assertEqual(self.driver.execute(FRAME_AFTER_SCROLL), [width, 0, 0, True], (width, height))

    def test_4_the_settings_page_behind_the_gear(self):
        shell_nav.close_settings(self.driver)
        self.assertEqual(self.expanded(), "false")
        self.driver.execute(shell_nav.CLICK_GEAR)
        self.wait_for(lambda: self.driver.execute(ACTIVE) == ["H2", "Settings"])
        self.assertEqual(self.expanded(), "true")
        self.assertEqual(self.driver.execute(HEADINGS), [
            ["settings-account", "Account"], ["settings-projects", "Projects"],
            ["settings-updates", "Updates & startup"], ["settings-mini", "Mini window"],
            ["settings-notifications", "Notifications"], ["settings-privacy", "Privacy"],
            ["settings-diagnostics", "Diagnostics"]])
        privacy = self.driver.execute(PRIVACY)
        self.assertEqual(privacy["points"], [
            "Scene text you have changed is sent to Quenbrix over HTTPS so it can be checked against your Loremark.",
            "Nothing else in the manuscript folder is uploaded.",
            "Logs never contain your prose or your file paths."])
        self.assertEqual(privacy["links"], ["Read the privacy policy (opens in your browser)",
                                            "Read the terms of service (opens in your browser)"])
        self.assertEqual(privacy["line"], "Read the privacy policy (opens in your browser) \u00b7 Read the terms of service (opens in your browser)")
        for label, path in (("Read the privacy policy", "/privacy"), ("Read the terms of service", "/terms")):
            self.assertTrue(self.driver.execute(CLICK_LINK, label))
            self.wait_for(lambda: f"opened https://quenbrix.com{path}\n" in pathlib.Path(self.browser_log).read_text())
        self.assertTrue(self.driver.execute(shell_nav.CLICK_BACK))
        self.wait_for(lambda: self.expanded() == "false")
        self.assertEqual(self.driver.execute(ACTIVE), ["BUTTON", "Settings"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
