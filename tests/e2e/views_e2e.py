"""End to end for the dashboard's check panel and the Loremark, search and timeline views: the
end-to-end build of the real program under Xvfb, signed in through the stand-in browser with
gnome-keyring on the private bus, watching a Scrivener project of its own, against the service
double seeded with entities, search results and events. Run by scripts/test.d/e2e-views, which makes
the build and provides the display and the bus."""
import os
import pathlib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import shell_nav  # noqa: E402
from browser_sign_in import BrowserSignIn  # noqa: E402
from checks_e2e import scrivener_bundle  # noqa: E402
from double_program import DoubleProgram, double_call, double_requests  # noqa: E402

PROJECT = "proj-1"

ENTITIES = [
    {"id": "ent-ada", "name": "Ada", "type": "character", "description": "A thief.", "mention_count": 4},
    {"id": "ent-keep", "name": "The Keep", "type": "location"},
]
SEARCH = {"total": 2, "results": [
    {"id": "ent-ada", "type": "entity", "name": "Ada", "metadata": {"entityType": "character"}},
    {"id": "rule-eyes", "type": "rule", "name": "Ada: eye_color", "metadata": {"rule_type": "attribute"}},
]}
EVENTS = {"ordering_basis": "chronological", "total": 250,
          "events": [{"id": f"ev-{i}", "name": f"Event {i}", "timestamp_normalized": f"day {i + 1}"} for i in range(100)]}

FIELD = "return document.querySelector(arguments[0])"
# When the field last took a letter and when each request whose address holds the text started,
# in the page's milliseconds.
TIMED_TYPING = """
const [box] = arguments;
const typing = window.__qcTyping = { inputs: [], sent: [] };
box.addEventListener("input", () => { typing.inputs.push({ at: performance.now(), text: box.value }); });
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) {
    const found = /\\/entities\\?(?:.*&)?context_text=([^&]*)/.exec(e.name);
    if (found) typing.sent.push({ at: e.startTime, text: decodeURIComponent(found[1]) });
  }
}).observe({ type: "resource" });
return true;
"""
# The page's pause after the last letter (ui/src/loremark/debounce.ts).
TYPING_PAUSE_MS = 300


def sent_for(typing, text):
    return [s for s in typing["sent"] if s["text"] == text]


CHECKBOX = ("return [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === 'Validate automatically')"
            "?.querySelector('input') ?? null")


class ViewsProgram(BrowserSignIn, DoubleProgram, unittest.TestCase):
    @classmethod
    def prepare_desktop(cls):
        super().prepare_desktop()
        work = pathlib.Path(cls.tmp.name) / "manuscripts"
        work.mkdir()
        cls.novel, _ = scrivener_bundle(work)

    def choose_tab(self, label):
        shell_nav.choose_tab(self.driver, label)

    def field(self, selector):
        return self.wait_for(lambda: self.driver.execute(FIELD, selector))

    def connected(self):
        """Signed in, the project linked and its session ready, so the check panel has its controls."""
        if not self.driver.execute("return !!window.__QC_E2E__.store.getState().token"):
            self.sign_in_through_the_browser()
        if self.novel not in self.driver.execute("return window.__QC_E2E__.store.getState().watchedPaths"):
            self.link_by_script(self.novel, PROJECT)
        self.choose_tab("Dashboard")
        self.wait_for(lambda: self.driver.execute(CHECKBOX), 60)

    def searched(self, route, key, value):
        return [r for r in double_requests(route) if f"{key}={value}" in r["path"]]

    def test_1_three_letters_in_the_loremark_send_one_request_after_the_pause(self):
        double_call("POST", "/__double/lookups", {"entities": ENTITIES, "search": SEARCH, "timeline": EVENTS})
        self.connected()
        self.choose_tab("Loremark")
        self.wait_text("Ada")
        self.assertIn("Characters", self.text())
        box = self.field('input[aria-label="Search Loremark"]')
        # Every time is the page's own clock, as the letters reached it: a busy machine can delay a
        # letter past the pause, and then the text before it is rightly searched for, but it can
        # never bring a request forward.
        self.driver.execute(TIMED_TYPING, box)
        self.driver.send_keys(box, "abc")
        self.wait_for(lambda: self.searched("entities", "context_text", "abc"), 10)
        self.wait_for(lambda: sent_for(self.driver.execute("return window.__qcTyping"), "abc"))
        time.sleep(1)
        typed = self.driver.execute("return window.__qcTyping")
        self.assertEqual([i["text"] for i in typed["inputs"]], ["a", "ab", "abc"], typed)
        self.assertEqual(len(sent_for(typed, "abc")), 1, typed)
        self.assertEqual(len(self.searched("entities", "context_text", "abc")), 1)
        for sent in typed["sent"]:
            index = [i["text"] for i in typed["inputs"]].index(sent["text"])
            letter = typed["inputs"][index]
            self.assertGreaterEqual(sent["at"] - letter["at"], 200, typed)
            if index + 1 < len(typed["inputs"]):
                # A text the writer went on typing from within the pause is never searched for.
                gap = typed["inputs"][index + 1]["at"] - letter["at"]
                self.assertGreaterEqual(gap, TYPING_PAUSE_MS - 5, typed)
        searched = [r["path"] for r in double_requests("entities") if "context_text=a&" in r["path"] or "context_text=ab&" in r["path"]]
        self.assertEqual(len(searched), len(typed["sent"]) - 1, (searched, typed))

    def test_2_a_search_of_spaces_sends_nothing(self):
        self.connected()
        self.choose_tab("Search")
        box = self.field('input[placeholder="Search your Loremark..."]')
        before = len(double_requests("search"))
        self.driver.send_keys(box, "   ")
        time.sleep(1.2)
        self.assertEqual(len(double_requests("search")), before)
        self.assertIn("Find any character, place, or rule in your Loremark.", self.text())
        self.driver.send_keys(box, "Ada")
        self.wait_text("Ada: Eye color")
        self.assertEqual(len(double_requests("search")), before + 1)

    def test_3_a_timeline_of_250_stored_events_says_it_shows_100(self):
        self.connected()
        self.choose_tab("Timeline")
        self.wait_text("Showing 100 of 250 stored events. ")
        self.assertIn("Story chronology", self.text())
        self.assertIn("Show more — 50 of 100 events shown", self.text())

    def test_4_a_clean_result_with_three_unexamined_rules_is_a_check_finished_in_part(self):
        double_call("POST", "/__double/switches", {"seededFindings": {"errors": [], "warnings": [], "info": []},
                                                   "resultOverrides": {"rules_unexamined": 3}})
        self.connected()
        self.click("Check saved file again")
        self.wait_text("Check finished in part", 60)
        page = self.text()
        self.assertIn("3 established facts were not checked against this text, so this is not an all-clear.", page)
        self.assertIn("12 rules checked", page)

    def test_5_the_automatic_choice_survives_a_restart(self):
        self.connected()
        box = self.driver.execute(CHECKBOX)
        was = self.driver.execute("return arguments[0].checked", box)
        self.driver.click_element(box)
        self.wait_for(lambda: self.listed_frequency() == ("on_save" if not was else "manual"), 10)
        self.stop_program()
        self.start_program()
        self.wait_for(lambda: shell_nav.screen(self.driver) in ("tabs", "onboarding", "signed_out"), 60)
        self.connected()
        self.assertEqual(self.driver.execute("return arguments[0].checked", self.driver.execute(CHECKBOX)), not was)
        self.assertEqual(self.listed_frequency(), "on_save" if not was else "manual")

    def listed_frequency(self):
        answer = self.invoke("list_watched_sources")
        listed = next((s for s in answer["value"] if s["path"] == self.novel), {})
        return listed.get("settings", {}).get("frequency")


if __name__ == "__main__":
    unittest.main(verbosity=2)
