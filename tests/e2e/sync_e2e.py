"""End to end for sync in the web interface: the end-to-end build of the real program (its page
pointed at the loopback service double) under Xvfb, signed in through the stand-in browser, with a
small Scrivener project and a small screenplay made here on disk. Real saves on disk reach the
program's watchers; what the double received and what the native store holds are asserted. Run by
scripts/test.d/e2e-sync, which makes the build and provides the display and the bus."""
import os
import shutil
import sqlite3
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from browser_sign_in import BrowserSignIn  # noqa: E402
from double_program import DoubleProgram, double_requests  # noqa: E402

PROJECT_ID = "proj-1"
CARD_TITLE = "This looks like a copy of a manuscript you already added"

# Starting a check on each save belongs to the automatic checks, which the page does not have yet:
# until then this run listens for the watchers' change events in the page itself and starts the
# manuscript's sync through its source session, as that check will. Outcomes land in __qcSyncs.
AUTO_SYNC = """
const [done] = arguments;
if (window.__qcSync) { done(true); return; }
const e2e = window.__QC_E2E__;
window.__qcSyncs = [];
window.__qcEvents = [];
const chains = new Map();
window.__qcSync = (path) => {
  const run = (chains.get(path) ?? Promise.resolve()).then(async () => {
    const session = e2e.sessions() && e2e.sessions().contextFor(path);
    if (!session) { window.__qcSyncs.push({ path, error: "no ready session" }); return; }
    try {
      const r = await session.syncDocument({ onSourceUnits: () => {} });
      window.__qcSyncs.push({ path, ok: true, documentIds: r.documentIds });
    } catch (e) {
      window.__qcSyncs.push({ path, error: String((e && e.message) || e) });
    }
  });
  chains.set(path, run);
  return run;
};
const follow = (name, key) => window.__QC_BRIDGE__.listenEvent(name, ({ payload }) => {
  window.__qcEvents.push({ name, path: payload[key] });
  window.__qcSync(payload[key]);
});
Promise.all([follow("scrivener:changes-detected", "bundle_path"), follow("scrivener:binder-changed", "bundle_path"),
             follow("fdx:changes-detected", "file_path")]).then(() => done(true), (e) => done(String(e)));
"""


SYNC_NOW = """
const [path, done] = arguments;
window.__qcSync(path).then(() => done(true));
"""

RTF = ("{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\fnil\\fcharset0 Palatino-Roman;}\n"
       "\\pard\\pardirnatural\\partightenfactor0\n\n\\f0\\fs26 \\cf0 %s}")


def fnv1a64(text):
    h = 0xcbf29ce484222325
    for b in text.encode("utf-8"):
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def binder_item(uuid, kind, title, inner=""):
    return (f'<BinderItem UUID="{uuid}" Type="{kind}" Created="2024-01-01 10:00:00 +0100" '
            f'Modified="2024-01-02 10:00:00 +0100">\n<Title>{title}</Title>\n{inner}</BinderItem>\n')


def write_binder(bundle, identifier, documents):
    texts = "".join(binder_item(uuid, "Text", title) for uuid, title in documents)
    draft = binder_item("D0000000-0000-4000-8000-000000000000", "DraftFolder", "Draft", f"<Children>\n{texts}</Children>\n")
    name = os.path.basename(bundle)[:-len(".scriv")]
    with open(os.path.join(bundle, f"{name}.scrivx"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                f'<ScrivenerProject Identifier="{identifier}" Version="2.0" Creator="SCRWIN-3.1.5.1">\n'
                f"<Binder>\n{draft}</Binder>\n</ScrivenerProject>\n")


def write_document(bundle, uuid, text):
    folder = os.path.join(bundle, "Files", "Data", uuid)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "content.rtf"), "w") as f:
        f.write(RTF % text)


def scrivener_project(folder, name, identifier, documents):
    """A bundle of one draft folder holding the (uuid, title, text) documents."""
    bundle = os.path.join(folder, f"{name}.scriv")
    os.makedirs(os.path.join(bundle, "Files", "Data"))
    write_binder(bundle, identifier, [(u, t) for u, t, _ in documents])
    for uuid, _, text in documents:
        write_document(bundle, uuid, text)
    return bundle


def screenplay(folder, name, scenes):
    paragraphs = "".join(
        f'<Paragraph Type="Scene Heading" Number="{i}"><Text>{heading}</Text></Paragraph>\n'
        f'<Paragraph Type="Action"><Text>{action}</Text></Paragraph>\n'
        for i, (heading, action) in enumerate(scenes, start=1))
    path = os.path.join(folder, f"{name}.fdx")
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8" standalone="no" ?>\n'
                '<FinalDraft DocumentType="Script" Template="No" Version="4">\n'
                f"<Content>\n{paragraphs}</Content>\n</FinalDraft>\n")
    return path


def uuid_of(n, letter):
    return f"{letter}{n:07d}-0000-4000-8000-{n:012d}"


class SyncProgram(BrowserSignIn, DoubleProgram, unittest.TestCase):
    @classmethod
    def prepare_desktop(cls):
        super().prepare_desktop()
        cls.books = os.path.realpath(os.path.join(cls.tmp.name, "books"))
        os.makedirs(cls.books)

    # ---- the page ---------------------------------------------------------------------------------

    def signed_in(self):
        if not self.driver.execute("return !!window.__QC_E2E__.store.getState().token"):
            self.sign_in_through_the_browser()
        self.assertIs(self.driver.execute_async(AUTO_SYNC), True)

    def setUp(self):
        self.linked = []

    def tearDown(self):
        # Each linked manuscript keeps a session, and each session an event stream open: the web
        # view holds at most six connections to one HTTP/1.1 host such as the double, so a case's
        # manuscripts are let go when it ends.
        for path in self.linked:
            self.driver.execute("window.__QC_E2E__.store.getState().removeWatchedPath(arguments[0]); return true", path)
            self.invoke("stop_watching", {"path": path})

    def link(self, path):
        self.linked.append(path)
        self.link_by_script(path, PROJECT_ID)
        self.wait_for(lambda: self.driver.execute(
            "const s = window.__QC_E2E__.sessions(); return !!(s && s.contextFor(arguments[0]))", path))

    def outcomes(self, path):
        return [o for o in self.driver.execute("return window.__qcSyncs") if o["path"] == path]

    def sync_now(self, path):
        before = len(self.outcomes(path))
        self.driver.execute_async(SYNC_NOW, path)
        return self.outcomes(path)[before]

    def next_outcome(self, path, before, limit=60):
        """The first sync outcome of `path` after the `before` ones, once a change event started it."""
        try:
            self.wait_for(lambda: len(self.outcomes(path)) > before, limit)
        except AssertionError:
            events = self.driver.execute("return window.__qcEvents")
            raise AssertionError(f"no sync of {path} after {before}; events: {events}; syncs: {self.outcomes(path)}")
        return self.outcomes(path)[before]

    def store(self, expression):
        return self.driver.execute(f"const s = window.__QC_E2E__.store.getState(); return {expression}")

    def texts_of(self, bundle):
        """Unit texts by uuid, as the native reader reads them."""
        answer = self.invoke("parse_scrivener_project", {"path": bundle})
        self.assertTrue(answer["ok"], answer)
        out = {}

        def walk(items):
            for item in items:
                if item.get("item_type") == "Text" and item.get("uuid"):
                    out[item["uuid"]] = item.get("content")
                walk(item.get("children", []))
        walk(answer["value"]["documents"])
        return out

    # ---- the double and the store -----------------------------------------------------------------

    def received(self, route):
        return double_requests(route, bodies=True)

    def operation_status(self, key):
        db = os.path.join(os.environ["XDG_DATA_HOME"], "com.quenbrix.companion", "companion.sqlite3")
        with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10) as conn:
            row = conn.execute("SELECT status FROM sync_operations WHERE idempotency_key = ?", (key,)).fetchone()
        return row[0] if row else None

    def linked_and_synced(self, path, units):
        self.link(path)
        before = len(self.received("sync"))
        first = self.sync_now(path)
        self.assertTrue(first.get("ok"), first)
        self.assertEqual(len(self.received("sync")) - before, units)

    def linked_project(self, name, letter, title, count):
        """A project of `count` documents ("<title> <n>", uuids by `letter`), linked and synced once."""
        self.signed_in()
        docs = [(uuid_of(i, letter), f"{title} {i}", f"{title} {i} of {name}, first draft.") for i in range(1, count + 1)]
        bundle = scrivener_project(self.books, name, f"PROJ-{name.upper()}", docs)
        self.linked_and_synced(bundle, count)
        return bundle

    def document_of(self, bundle, uuid):
        mapping = self.invoke("get_unit_mapping", {"projectPath": bundle, "externalId": uuid})
        self.assertTrue(mapping["ok"] and mapping["value"]["quenbrix_document_id"], mapping)
        return mapping["value"]["quenbrix_document_id"]

    # ---- the cases --------------------------------------------------------------------------------

    def test_1_an_edited_document_goes_up_alone_under_its_key_and_is_accepted(self):
        bundle = self.linked_project("Winter", "A", "Chapter", 3)
        source_id = self.store(f"s.manuscripts[{bundle!r}]?.sourceId")
        edited = uuid_of(2, "A")
        old = self.texts_of(bundle)[edited]

        before = len(self.outcomes(bundle))
        uploads = len(self.received("sync"))
        write_document(bundle, edited, "Chapter two, written again.")
        outcome = self.next_outcome(bundle, before)
        self.assertTrue(outcome.get("ok"), outcome)

        new = self.texts_of(bundle)[edited]
        sent = self.received("sync")[uploads:]
        self.assertEqual(len(sent), 1, sent)
        key = f"{source_id}:{edited}:{fnv1a64(old)}:{fnv1a64(new)}"
        self.assertEqual(sent[0]["body"]["idempotency_key"], key)
        self.assertEqual(sent[0]["body"]["document_name"], "Chapter 2")
        self.assertEqual(sent[0]["body"]["content"], new)
        self.assertEqual(self.operation_status(key), "accepted")

    def test_2_a_deleted_document_is_deleted_at_the_service(self):
        bundle = self.linked_project("Spring", "B", "Scene", 2)
        document = self.document_of(bundle, uuid_of(2, "B"))

        # A new watch reads the binder for the first time when the binder file is saved, and that
        # first read is only its starting point: the project is saved once as it stands, and the
        # binder is edited once the watch has read it (5 s of quiet, 1.5 s of settling).
        write_binder(bundle, "PROJ-SPRING", [(uuid_of(1, "B"), "Scene 1"), (uuid_of(2, "B"), "Scene 2")])
        time.sleep(10)
        before = len(self.outcomes(bundle))
        deletions = len(self.received("documents.delete"))
        write_binder(bundle, "PROJ-SPRING", [(uuid_of(1, "B"), "Scene 1")])
        shutil.rmtree(os.path.join(bundle, "Files", "Data", uuid_of(2, "B")))
        outcome = self.next_outcome(bundle, before)
        self.assertTrue(outcome.get("ok"), outcome)
        gone = self.received("documents.delete")[deletions:]
        self.assertEqual([r["path"].rsplit("/", 1)[-1] for r in gone], [document])

    def test_3_a_truncated_screenplay_deletes_nothing(self):
        self.signed_in()
        script = screenplay(self.books, "Harbour", [("INT. HARBOUR - NIGHT", "Fog."), ("EXT. PIER - DAWN", "Gulls."),
                                                    ("INT. BOAT - DAY", "Rain on the deck.")])
        self.linked_and_synced(script, 3)
        before = len(self.outcomes(script))
        deletions, uploads = len(self.received("documents.delete")), len(self.received("sync"))
        with open(script, "rb") as f:
            whole = f.read()
        with open(script, "wb") as f:
            f.write(whole[: len(whole) // 2])
        # The read is partial: the scene it ends in keeps its stored text and the scenes it never
        # reached are not taken for deleted, whatever the sync then reports.
        outcome = self.next_outcome(script, before)
        # Anything a late step might still send would come within moments.
        time.sleep(2)
        self.assertEqual(self.received("documents.delete")[deletions:], [], outcome)
        self.assertEqual(self.received("sync")[uploads:], [], outcome)

    def copy_shows_the_card(self, original):
        elsewhere = os.path.join(self.books, "elsewhere-" + os.path.basename(original))
        os.makedirs(elsewhere)
        copy = os.path.join(elsewhere, os.path.basename(original))
        shutil.copytree(original, copy)
        self.link(copy)
        refused = self.sync_now(copy)
        self.assertFalse(refused.get("ok"), refused)
        self.wait_text(CARD_TITLE)
        self.assertIn(f"‘{os.path.basename(copy)}’ in {elsewhere}/ matches ‘{os.path.basename(original)}’ in {self.books}/",
                      self.text())
        return copy

    def watched(self):
        return self.invoke("get_watched_paths")["value"]

    def test_4_a_copy_kept_as_a_separate_manuscript_leaves_both_watched(self):
        original = self.linked_project("Summer", "C", "Part", 2)
        copy = self.copy_shows_the_card(original)
        uploads = len(self.received("sync"))

        self.click("Keep both as separate manuscripts")
        self.wait_for(lambda: CARD_TITLE not in self.text())
        self.assertTrue({original, copy} <= set(self.watched()), self.watched())
        self.assertTrue({original, copy} <= set(self.store("s.watchedPaths")))
        # The copy is a manuscript of its own now: its units go up as new documents.
        second = self.sync_now(copy)
        self.assertTrue(second.get("ok"), second)
        self.assertEqual(len(self.received("sync")) - uploads, 2)

    def test_5_a_moved_manuscript_is_synced_from_its_new_place_and_the_old_one_is_let_go(self):
        original = self.linked_project("Autumn", "D", "Book", 2)
        document = self.document_of(original, uuid_of(1, "D"))
        moved = self.copy_shows_the_card(original)

        self.click("I moved it — use this one instead")
        self.wait_for(lambda: CARD_TITLE not in self.text())
        self.assertNotIn(original, self.watched())
        self.assertIn(moved, self.watched())
        self.assertNotIn(original, self.store("s.watchedPaths"))
        # A save in the new place goes up to the documents the manuscript already had.
        before = len(self.outcomes(moved))
        uploads = len(self.received("sync"))
        write_document(moved, uuid_of(1, "D"), "Book one, moved and revised.")
        outcome = self.next_outcome(moved, before)
        self.assertTrue(outcome.get("ok"), outcome)
        sent = self.received("sync")[uploads:]
        self.assertEqual([(r["body"]["document_id"], r["body"]["document_name"]) for r in sent], [(document, "Book 1")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
