"""End to end for checks and findings: the end-to-end build of the real program (its page pointed at
the loopback service double) under Xvfb, signed in through the stand-in browser with gnome-keyring
on the private bus, watching a Final Draft script and a Scrivener project of its own. The double
answers every check with seeded findings about those manuscripts. Run by scripts/test.d/e2e-checks,
which makes the build and provides the display and the bus."""
import os
import pathlib
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import desktop_e2e  # noqa: E402
import shell_nav  # noqa: E402
from double_program import CLICK, DoubleProgram, double_call, register_test_browser, start_keyring  # noqa: E402

INVOKE = desktop_e2e.INVOKE
PROJECT = "proj-1"
SCENE = "INT. BANK - NIGHT"
CHAPTER = "Chapter One"
SCENE_TEXT = "Ada's blue eyes caught the dawn light."
CHAPTER_TEXT = "At dusk the Keep stood against the sky."
SCRIPT_MIME = "application/x-qc-test-final-draft"


def issue(rule, name, kind, message, excerpt, unit):
    return {"rule_id": rule, "rule_name": name, "rule_type": kind, "message": message, "conflicting_text": excerpt,
            "start_position": 0, "end_position": len(excerpt), "verified": True,
            # The double fills in the id of the project's document of this name.
            "source_attestation": {"document_name": unit}}


FINDINGS = {
    "errors": [
        issue("eyes", "Eye colour", "physical", "Ada's eyes are green in your Loremark.", "Ada's blue eyes", SCENE),
        issue("keep", "Places", "place", "The Keep burned down before this chapter.", "the Keep stood", CHAPTER),
    ],
    "warnings": [issue("dawn", "Time of day", "timeline", "The robbery happens at night.", "the dawn light", SCENE)],
}


def fdx_text(action):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="no" ?>\n'
            '<FinalDraft DocumentType="Script" Template="No" Version="4">\n<Content>\n'
            f'<Paragraph Type="Scene Heading" Number="1"><Text>{SCENE}</Text></Paragraph>\n'
            f'<Paragraph Type="Action"><Text>{action}</Text></Paragraph>\n'
            '</Content>\n</FinalDraft>\n')


def scrivener_bundle(folder):
    bundle = pathlib.Path(folder) / "Novel.scriv"
    uuid = "C1A2B3C4-0000-4000-8000-000000000001"
    item = (f'<BinderItem UUID="{uuid}" Type="Text" Created="2024-01-01 10:00:00 +0100" '
            f'Modified="2024-01-02 10:00:00 +0100"><Title>{CHAPTER}</Title></BinderItem>')
    binder = ('<BinderItem UUID="D0000000-0000-4000-8000-000000000000" Type="DraftFolder" '
              'Created="2024-01-01 10:00:00 +0100" Modified="2024-01-02 10:00:00 +0100">'
              f'<Title>Draft</Title><Children>{item}</Children></BinderItem>')
    data = bundle / "Files" / "Data" / uuid
    data.mkdir(parents=True)
    (bundle / "Novel.scrivx").write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n<ScrivenerProject Identifier="PROJ-E2E-NOVEL" Version="2.0" '
        f'Creator="SCRWIN-3.1.5.1">\n<Binder>\n{binder}\n</Binder>\n</ScrivenerProject>\n')
    (data / "content.rtf").write_text("{\\rtf1\\ansi\\ansicpg1252\n{\\fonttbl\\f0\\fnil\\fcharset0 Palatino-Roman;}\n"
                                      f"\\pard\\f0\\fs26 {CHAPTER_TEXT}}}")
    return str(bundle), uuid


# The issue card of a rule, as an element, once it is on the page.
CARD = """
const [rule] = arguments;
return [...document.querySelectorAll('.qb-issue-card')].find((c) =>
  c.querySelector('.qb-issue-card__rule')?.textContent === rule) ?? null;
"""

# A button inside an element whose text begins with the label.
BUTTON_IN = """
const [root, label] = arguments;
return [...root.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(label)) ?? null;
"""


class ChecksProgram(DoubleProgram, unittest.TestCase):
    READY = "return !!document.querySelector('[data-account-status]')"

    @classmethod
    def prepare_desktop(cls):
        cls.browser_log = os.path.join(cls.tmp.name, "browser.log")
        register_test_browser(cls.browser_log)
        start_keyring()
        cls.handler_log = os.path.join(cls.tmp.name, "script-handler.log")
        cls.register_script_handler()
        work = pathlib.Path(cls.tmp.name) / "manuscripts"
        work.mkdir()
        cls.script = str(work / "Heist.fdx")
        pathlib.Path(cls.script).write_text(fdx_text(SCENE_TEXT))
        cls.novel, cls.chapter_uuid = scrivener_bundle(work)

    @classmethod
    def register_script_handler(cls):
        """A type for .fdx files and an application for it in the private XDG folders, standing in
        for the writing app the desktop would open a script with."""
        data = pathlib.Path(os.environ["XDG_DATA_HOME"])
        packages = data / "mime" / "packages"
        packages.mkdir(parents=True, exist_ok=True)
        (packages / "qc-test-final-draft.xml").write_text(
            '<?xml version="1.0"?>\n<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">\n'
            f'  <mime-type type="{SCRIPT_MIME}"><comment>Final Draft script</comment><glob pattern="*.fdx"/></mime-type>\n'
            '</mime-info>\n')
        subprocess.run(["update-mime-database", str(data / "mime")], check=True, capture_output=True, timeout=60)
        handler = pathlib.Path(cls.tmp.name) / "script_handler.py"
        handler.write_text("import sys\nwith open(sys.argv[1], 'a') as f:\n    print(sys.argv[2], file=f)\n")
        apps = data / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "qc-test-script.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test script writer\nNoDisplay=true\n"
            f"Exec={sys.executable} {handler} {cls.handler_log} %f\nMimeType={SCRIPT_MIME};\n")
        subprocess.run(["gio", "mime", SCRIPT_MIME, "qc-test-script.desktop"], check=True, capture_output=True, timeout=30)

    # ---- page helpers ---------------------------------------------------------------------------

    def text(self):
        return self.driver.execute("return document.body.innerText")

    def wait_text(self, wanted, limit=60):
        try:
            self.wait_for(lambda: wanted in self.text(), limit)
        except AssertionError:
            raise AssertionError(f"never showed {wanted!r}; page: {self.text()!r}")

    def click(self, label, limit=30):
        self.wait_for(lambda: self.driver.execute(CLICK, label), limit)

    def invoke(self, cmd, args=None):
        answer = self.driver.execute_async(INVOKE, cmd, args or {})
        self.assertTrue(answer["ok"], f"{cmd}: {answer}")
        return answer["value"]

    def card(self, rule):
        return self.driver.execute(CARD, rule)

    def open_card(self, rule):
        """Opens the issue card of a rule (closed at first) and answers it."""
        self.wait_for(lambda: self.card(rule), 60)
        expanded = "return arguments[0].querySelector('.qb-issue-card__header').getAttribute('aria-expanded')"
        if self.driver.execute(expanded, self.card(rule)) != "true":
            self.driver.execute("arguments[0].querySelector('.qb-issue-card__header').click(); return true", self.card(rule))
        return self.card(rule)

    def button_in(self, root, label):
        return self.wait_for(lambda: self.driver.execute(BUTTON_IN, root, label))

    # The row of a watched manuscript: named by its title once a sync read one, so found by its path.
    ROW = "return [...document.querySelectorAll('.qb-source-rows li')].find((r) => r.dataset.path === arguments[0])?.querySelector('button') ?? null"

    def focus_source(self, path):
        self.driver.execute("arguments[0].click(); return true", self.wait_for(lambda: self.driver.execute(self.ROW, path)))
        self.wait_for(lambda: self.driver.execute(
            "return arguments[0].getAttribute('aria-pressed') === 'true'", self.driver.execute(self.ROW, path)))

    def check_again(self):
        """Runs a check from the button and waits until the service was asked and the check ended."""
        before = self.count_of("validate.enqueue")
        self.click("Check saved file again", 60)
        try:
            self.wait_for(lambda: self.count_of("validate.enqueue") > before, 60)
        except AssertionError:
            raise AssertionError(f"no check reached the service; page: {self.text()!r}")
        self.wait_text("Check saved file again")

    def count_of(self, route):
        return sum(1 for r in double_call("GET", "/__double/requests")["requests"] if r["route"] == route)

    # ---- the cases, in order --------------------------------------------------------------------

    def test_1_a_check_of_the_saved_script_shows_the_seeded_findings(self):
        double_call("POST", "/__double/switches", {"seededFindings": FINDINGS})
        shell_nav.open_settings(self.driver)
        self.wait_text("Sign in with Quenbrix")
        self.click("Sign in with Quenbrix")
        self.wait_text("Ada Writer")
        epoch = self.invoke("get_account_transition_epoch")
        for path in (self.script, self.novel):
            self.invoke("start_watching", {"path": path, "ownerEpoch": epoch})
        self.driver.execute("""
          const [paths, project] = arguments;
          const s = window.__QC_E2E__.store.getState();
          s.setActiveProjectId(project);
          for (const p of paths) s.addWatchedPath(p);
          return true;""", [self.script, self.novel], PROJECT)
        shell_nav.show_tabs(self.driver)
        self.check_again()
        self.wait_text("Eye colour")
        page = self.text()
        for wanted in ("2 most serious", "1 worth a look", "12 rules checked", "Most serious (2)", "Worth a look (1)",
                       f"1. {SCENE}", "Ada's eyes are green in your Loremark.", "Time of day"):
            self.assertIn(wanted, page)
        uploaded = [r for r in double_call("GET", "/__double/requests")["requests"] if r["route"] == "sync"]
        self.assertTrue(uploaded, "the check sent the script first")
        card = self.open_card("Eye colour")
        body = self.driver.execute("return arguments[0].innerText", card)
        self.assertIn("Ada's blue eyes", body)
        self.assertIn("Opens the script in your default app. Select the scene manually.", body)

    def test_2_filters_change_the_list(self):
        self.click("Worth a look (1)")
        self.wait_for(lambda: self.card("Eye colour") is None)
        self.assertIsNotNone(self.card("Time of day"))
        self.click("All (3)")
        self.wait_for(lambda: self.card("Eye colour"))
        self.driver.execute("""
          const select = [...document.querySelectorAll('label')].find((l) => l.textContent.startsWith('Type')).querySelector('select');
          select.value = 'timeline';
          select.dispatchEvent(new Event('change', { bubbles: true }));
          return true;""")
        self.wait_for(lambda: self.card("Eye colour") is None)
        self.assertIsNotNone(self.card("Time of day"))
        self.driver.execute("""
          const select = [...document.querySelectorAll('label')].find((l) => l.textContent.startsWith('Type')).querySelector('select');
          select.value = 'all';
          select.dispatchEvent(new Event('change', { bubbles: true }));
          return true;""")
        self.wait_for(lambda: self.card("Eye colour"))

    def test_3_copy_quote_puts_the_passage_on_the_clipboard(self):
        card = self.open_card("Eye colour")
        self.driver.click_element(self.button_in(card, "Copy quote"))
        self.wait_for(lambda: "Quote copied." in self.driver.execute("return arguments[0].innerText", self.card("Eye colour")))
        out = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True, timeout=10)
        self.assertEqual(out.stdout, "Ada's blue eyes", out.stderr)

    def test_4_open_script_hands_the_script_to_the_desktops_handler(self):
        card = self.open_card("Eye colour")
        self.driver.click_element(self.button_in(card, "Open script"))
        self.wait_for(lambda: os.path.exists(self.handler_log) and pathlib.Path(self.handler_log).read_text().strip())
        self.assertEqual(pathlib.Path(self.handler_log).read_text().split(), [self.script])

    def test_5_not_a_real_issue_reaches_the_service_and_undo_brings_it_back(self):
        card = self.open_card("Eye colour")
        self.driver.click_element(self.button_in(card, "Not a real issue"))
        self.wait_for(lambda: self.card("Eye colour") is None)
        self.wait_text("Finding hidden from this list. Undo restores it here only and does not undo the server classification.")
        verdicts = double_call("GET", "/__double/classifications")["classifications"]
        self.assertEqual([(v["rule_id"], v["classification"], v["conflicting_text"]) for v in verdicts],
                         [("eyes", "false_positive", "Ada's blue eyes")])
        self.click("Undo")
        self.wait_for(lambda: self.card("Eye colour"))
        self.assertNotIn("Finding hidden from this list.", self.text())

    def test_6_open_document_of_a_scrivener_chapter_has_no_application_here(self):
        self.focus_source(self.novel)
        self.check_again()
        card = self.open_card("Places")
        # Enabled once the chapter's binder id is known from the sync's mapping.
        self.wait_for(lambda: not self.driver.execute("return arguments[0].disabled", self.button_in(self.card("Places"), "Open document")))
        self.assertIn("Opens this document in Scrivener.", self.driver.execute("return arguments[0].innerText", card))
        self.driver.click_element(self.button_in(card, "Open document"))
        self.wait_for(lambda: "We couldn't open Scrivener. Open your project and find the document there." in
                      self.driver.execute("return arguments[0].innerText", self.card("Places")))
        self.assertFalse(self.driver.execute("return arguments[0].disabled", self.button_in(self.card("Places"), "Open document")))

    def test_7_a_changed_script_says_its_passage_has_changed(self):
        self.focus_source(self.script)
        self.wait_for(lambda: self.card("Eye colour"))
        pathlib.Path(self.script).write_text(fdx_text("Ada's grey eyes caught the morning sun."))
        # Looking at the other manuscript and back reads the saved file again.
        self.focus_source(self.novel)
        self.focus_source(self.script)
        self.wait_for(lambda: "This part of your script has changed since this check. Check again." in
                      self.driver.execute("return arguments[0].innerText", self.open_card("Eye colour")), 30)
        card = self.card("Eye colour")
        labels = self.driver.execute("return [...arguments[0].querySelectorAll('button')].map((b) => b.textContent.trim())", card)
        self.assertNotIn("Copy quote", labels)
        self.assertFalse([x for x in labels if x.startswith("Open script")], labels)


if __name__ == "__main__":
    unittest.main(verbosity=2)
