"""End to end for the service going away and coming back: the end-to-end build of the real program
under Xvfb against the service double, signed in through the stand-in browser, with a Scrivener
project and a screenplay made here on disk and checked after each save. The double refuses
connections, answers 500, or stops answering; once it is back the saves made meanwhile must reach
it without another save and without a restart, and every view must work again. What the double
received and what the page shows are asserted. Run by scripts/test.d/e2e-recovery."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import shell_nav  # noqa: E402
from browser_sign_in import BrowserSignIn  # noqa: E402
from double_program import CLICK, DoubleProgram, double_call, double_requests  # noqa: E402
from sync_e2e import screenplay, scrivener_project, uuid_of, write_document  # noqa: E402

PROJECT_ID = "proj-1"
# The texts a writer must never read under a notice: the transport's own failure words.
RAW_FAILURES = ("Load failed", "HTTP 500", "Request timed out after")

BACK = {"down": False, "failStatus": None, "frozen": False}


def fdx_with(action):
    return [("INT. KITCHEN - DAY", action)]


class RecoveryProgram(BrowserSignIn, DoubleProgram, unittest.TestCase):
    @classmethod
    def prepare_desktop(cls):
        super().prepare_desktop()
        books = os.path.realpath(os.path.join(cls.tmp.name, "books"))
        os.makedirs(books)
        cls.chapter = uuid_of(1, "A")
        cls.novel = scrivener_project(books, "Novel", "11111111-2222-4333-8444-555555555555",
                                      [(cls.chapter, "Chapter One", "The first draft of chapter one.")])
        cls.books = books
        cls.script = screenplay(books, "Heist", fdx_with("Mara waits by the door."))
        cls.linked = False

    def setUp(self):
        double_call("POST", "/__double/switches", BACK)
        if not self.driver.execute("return !!window.__QC_E2E__.store.getState().token"):
            self.sign_in_through_the_browser()
        if not type(self).linked:
            for path in (self.novel, self.script):
                self.link_by_script(path, PROJECT_ID)
                # Both are checked after each save, the screenplay too.
                self.driver.execute("window.__QC_E2E__.store.getState().updateSourceSettings(arguments[0], { frequency: 'on_save' });"
                                    " return true", path)
            for path in (self.novel, self.script):
                self.wait_for(lambda: self.connection(path) == "connected", 60)
            type(self).linked = True

    def tearDown(self):
        double_call("POST", "/__double/switches", BACK)

    # ---- helpers --------------------------------------------------------------------------------

    def connection(self, path):
        return self.driver.execute("return window.__QC_E2E__.store.getState().manuscripts[arguments[0]]?.connection ?? null", path)

    def check_settled(self, path):
        """Whether no check of the manuscript runs or waits to run."""
        return self.driver.execute(
            "const m = window.__QC_E2E__.store.getState().manuscripts[arguments[0]]; const v = m?.validation;"
            " return !!v && v.status === 'complete' && !v.queued && !m.lastChangeDetectedAt",
            path,
        )

    def uploaded(self, text):
        """Whether an upload carrying the text reached the double and was answered."""
        return any(text in str((r.get("body") or {}).get("content", "")) for r in double_requests("sync", bodies=True))

    def documents_holding(self, text):
        ids = {(r.get("body") or {}).get("document_id") for r in double_requests("sync", bodies=True)}
        held = []
        for doc in ids:
            if not doc:
                continue
            try:
                d = double_call("GET", f"/__double/documents/{doc}")
            except Exception:  # noqa: BLE001 - a document the double does not hold
                continue
            if text in d["content"]:
                held.append(doc)
        return held

    def save_both(self, tag):
        chapter_text = f"Chapter one as saved {tag}."
        scene_text = f"Mara leaves {tag}."
        write_document(self.novel, self.chapter, chapter_text)
        screenplay(self.books, "Heist", fdx_with(scene_text))
        return chapter_text, scene_text

    def attempted(self, text, listings_before, limit=90):
        """Waits until the page tried to send the text (the double records a request even when it
        does not answer it). A unit without a document of its own first asks for the project's
        listing, so that asking counts as the try when it fails."""
        try:
            self.wait_for(lambda: self.uploaded(text) or len(double_requests("readiness")) > listings_before, limit)
        except AssertionError:
            raise AssertionError(f"the page never tried to send {text!r}; page: {self.text()!r}")

    # ---- the cases ------------------------------------------------------------------------------

    def outage_then_back(self, tag, switches):
        double_call("POST", "/__double/switches", switches)
        listings = len(double_requests("readiness"))
        chapter_text, scene_text = self.save_both(tag)
        # The focused screenplay is checked at once and its upload fails; the chapter's source in
        # the background waits for the connection.
        self.attempted(scene_text, listings)
        # While requests fail the page never says it is connected.
        self.wait_for(lambda: self.connection(self.novel) != "connected", 60)
        self.assertNotEqual(self.connection(self.novel), "connected")
        double_call("POST", "/__double/switches", BACK)
        for text in (chapter_text, scene_text):
            try:
                self.wait_for(lambda: self.documents_holding(text), 150)
            except AssertionError:
                raise AssertionError(f"the double never held {text!r} after the outage; page: {self.text()!r}")
        self.wait_for(lambda: self.connection(self.novel) == "connected", 60)
        page = self.text()
        for raw in RAW_FAILURES:
            self.assertNotIn(raw, page)

    def test_1_saves_during_refused_connections_are_sent_once_the_service_is_back(self):
        self.outage_then_back("while the service refused connections", {"down": True})

    def test_2_saves_during_500_answers_are_sent_once_the_service_is_back(self):
        self.outage_then_back("while the service answered 500", {"failStatus": 500})

    def test_3_after_a_stall_check_again_and_search_work_without_a_reload(self):
        double_call("POST", "/__double/switches", {"frozen": True})
        listings = len(double_requests("readiness"))
        chapter_text, scene_text = self.save_both("while the service stalled")
        self.attempted(scene_text, listings)
        double_call("POST", "/__double/switches", BACK)
        for text in (chapter_text, scene_text):
            self.wait_for(lambda: self.documents_holding(text), 150)
        # A check the writer asks for reaches the service at once.
        shell_nav.choose_tab(self.driver, "Dashboard")
        self.driver.execute("window.__QC_E2E__.store.getState().setFocusedPath(arguments[0]); return true", self.novel)
        before = len(double_requests("validate.enqueue")) + len(double_requests("validate.unit"))
        self.click("Check saved file again")
        self.wait_for(lambda: len(double_requests("validate.enqueue")) + len(double_requests("validate.unit")) > before, 60)
        # Search answers.
        shell_nav.choose_tab(self.driver, "Search")
        box = self.wait_for(lambda: self.driver.execute("return document.querySelector('input[aria-label=\"Search Loremark\"]')"), 30)
        before = len(double_requests("search"))
        self.driver.send_keys(box, "Anna")
        self.wait_for(lambda: len(double_requests("search")) > before, 60)
        self.wait_for(lambda: "Searching" not in self.text(), 60)
        self.assertIn("1 result", self.text())

    def test_4_a_stall_that_times_out_more_requests_than_the_web_view_has_connections_is_recovered_from(self):
        # The web view keeps six connections to one host: a request that timed out but kept its
        # connection (a lookup, or a product event where the capture service shares the host)
        # leaves every later one waiting for good, the service back or not.
        #
        # A whole check of a text the client has checked under the same canon version is answered
        # from its result cache and asks nothing of the service; the check after the stall must be
        # of a text not checked whole yet. A save the service takes first is one: its upload
        # empties the cache, and the check the page runs on its own checks only its changed units.
        self.driver.execute("window.__QC_E2E__.store.getState().setFocusedPath(arguments[0]); return true", self.novel)
        saved = "Chapter one as saved before the stall of many requests."
        write_document(self.novel, self.chapter, saved)
        self.wait_for(lambda: self.documents_holding(saved), 150)
        self.wait_for(lambda: self.check_settled(self.novel), 90)
        double_call("POST", "/__double/switches", {"frozen": True})
        lookups = 8
        self.driver.execute("""
            const client = window.__QC_E2E__.sessions().contextFor(arguments[0]).client;
            window.__stalledLookupsEnded = 0;
            for (let i = 0; i < arguments[1]; i += 1) {
              client.search({ query: `stalled ${i}` }).catch(() => {}).finally(() => { window.__stalledLookupsEnded += 1; });
            }
            return true""", self.novel, lookups)
        # Each move between tabs reports a product event, to the same host in this build.
        for tab in ("Search", "Dashboard") * 4:
            shell_nav.choose_tab(self.driver, tab)
        # Each lookup ends at its time limit (those the web view still held back with it).
        self.wait_for(lambda: self.driver.execute("return window.__stalledLookupsEnded") == lookups, 120)
        double_call("POST", "/__double/switches", BACK)
        shell_nav.choose_tab(self.driver, "Dashboard")
        self.driver.execute("window.__QC_E2E__.store.getState().setFocusedPath(arguments[0]); return true", self.novel)
        checks = len(double_requests("validate.enqueue")) + len(double_requests("validate.unit"))
        # Enabled once a check the page started on its own has ended.
        self.wait_for(lambda: self.driver.execute(CLICK, "Check saved file again"), 90)
        try:
            self.wait_for(lambda: len(double_requests("validate.enqueue")) + len(double_requests("validate.unit")) > checks, 90)
        except AssertionError:
            raise AssertionError(f"the check asked for after the stall never reached the service; page: {self.text()!r}")
        shell_nav.choose_tab(self.driver, "Search")
        box = self.wait_for(lambda: self.driver.execute("return document.querySelector('input[aria-label=\"Search Loremark\"]')"), 30)
        self.driver.execute(
            "const b = arguments[0]; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(b, '');"
            " b.dispatchEvent(new Event('input', { bubbles: true })); return true",
            box,
        )
        self.driver.send_keys(box, "Boris")
        self.wait_for(lambda: "1 result" in self.text(), 90)


if __name__ == "__main__":
    unittest.main(verbosity=2)
