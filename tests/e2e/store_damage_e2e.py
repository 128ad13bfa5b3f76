"""End to end for a damaged store in the real program: the end-to-end build (its page pointed at
the loopback service double) under Xvfb, signed in through the stand-in browser, a small Scrivener
project linked and synced. Between two runs of the program the store is damaged on disk: first its
header is overwritten (the store cannot be opened), then it is emptied to zero length (a folder
that shows earlier use). Each time the writer must read that the manuscripts must be linked again,
sign-in must work, the damaged file must be kept, and linking the same manuscript again must find
its documents at the double instead of making new ones. Run by scripts/test.d/e2e-store-damage."""
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from browser_sign_in import BrowserSignIn  # noqa: E402
from double_program import DoubleProgram, double_call, double_requests  # noqa: E402
from sync_e2e import AUTO_SYNC, SYNC_NOW, scrivener_project, uuid_of  # noqa: E402

PROJECT_ID = "proj-1"
RESTORE_FAILED = "Quenbrix couldn't restore your account. Check your connection and try again."
MOVED_ASIDE = ("Quenbrix couldn't read its record of your linked manuscripts, so it put that record aside and "
               "started a new one. Your manuscripts are untouched, but they must be linked again.")
EMPTIED = ("Quenbrix's record of your linked manuscripts was found empty, although manuscripts were linked here "
           "before. Your manuscripts are untouched, but they must be linked again.")


def data_folder():
    return os.path.join(os.environ["XDG_DATA_HOME"], "com.quenbrix.companion")


def store_file():
    return os.path.join(data_folder(), "companion.sqlite3")


def held_documents():
    return double_call("GET", "/__double/documents")["documents"]


class StoreDamageProgram(BrowserSignIn, DoubleProgram, unittest.TestCase):
    @classmethod
    def prepare_desktop(cls):
        super().prepare_desktop()
        cls.books = os.path.realpath(os.path.join(cls.tmp.name, "books"))
        os.makedirs(cls.books)

    def signed_in(self):
        # The refresh token lives in the keyring, not in the store: a restart may restore the
        # account by itself, or show the writer signed out; either way signing in must work.
        self.wait_for(lambda: self.status() in ("authenticated", "signed_out", "error", "offline"), 60)
        if self.status() != "authenticated":
            self.sign_in_through_the_browser()
        self.wait_for(lambda: self.status() == "authenticated", 60)
        self.assertIs(self.driver.execute_async(AUTO_SYNC), True)

    def link_and_sync(self, path):
        self.link_by_script(path, PROJECT_ID)
        self.wait_for(lambda: self.driver.execute(
            "const s = window.__QC_E2E__.sessions(); return !!(s && s.contextFor(arguments[0]))", path))
        self.driver.execute_async(SYNC_NOW, path)
        outcome = [o for o in self.driver.execute("return window.__qcSyncs") if o["path"] == path][-1]
        self.assertTrue(outcome.get("ok"), outcome)

    def restart(self, damage):
        self.stop_program()
        damage(store_file())
        self.start_program()

    def relinked_without_second_documents(self, told):
        self.wait_text(told, 60)
        self.assertNotIn(RESTORE_FAILED, self.text())
        self.signed_in()
        self.assertNotIn(RESTORE_FAILED, self.text())
        uploads = len(double_requests("sync"))
        self.link_and_sync(self.bundle)
        sent = double_requests("sync", bodies=True)[uploads:]
        self.assertEqual(len(sent), 2, sent)
        # Every unit went up to the document it had before the store was lost.
        self.assertEqual({r["body"]["document_id"] for r in sent}, set(self.documents))
        self.assertEqual(len(held_documents()), 2, held_documents())
        for document in self.documents:
            self.assertEqual(double_call("GET", f"/__double/documents/{document}")["version"], 1)

    def test_1_a_store_whose_header_was_overwritten_is_set_aside_and_the_writer_links_again(self):
        self.signed_in()
        # The next launch writes the debug log, which must say what start-up did with the store.
        self.assertTrue(self.invoke("set_debug_log_enabled", {"enabled": True})["ok"])
        docs = [(uuid_of(i, "S"), f"Chapter {i}", f"Chapter {i}, before the store was damaged.") for i in (1, 2)]
        StoreDamageProgram.bundle = scrivener_project(self.books, "Damaged", "PROJ-DAMAGED", docs)
        self.link_and_sync(self.bundle)
        StoreDamageProgram.documents = sorted(d["id"] for d in held_documents())
        self.assertEqual(len(self.documents), 2)

        def overwrite_header(path):
            with open(path, "r+b") as f:
                f.write(b"\x5a" * 100)
            with open(path, "rb") as f:
                StoreDamageProgram.damaged_bytes = f.read()
        self.restart(overwrite_header)

        self.relinked_without_second_documents(MOVED_ASIDE)
        kept = glob.glob(os.path.join(data_folder(), "companion.sqlite3.damaged-*"))
        self.assertEqual(len(kept), 1, kept)
        with open(kept[0], "rb") as f:
            self.assertEqual(f.read(), self.damaged_bytes)
        log = self.invoke("debug_log_path")
        self.assertTrue(log["ok"], log)
        with open(log["value"], encoding="utf-8", errors="replace") as f:
            lines = [line for line in f if "event=store.damaged" in line]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("reason=not_a_database", lines[0])
        self.assertIn("action=set_aside_new_store", lines[0])
        self.assertNotIn(data_folder(), lines[0])
        self.assertNotIn("failed to open companion metadata db", "".join(lines))

    def test_2_a_store_emptied_to_zero_length_is_told_and_the_writer_links_again(self):
        kept_before = glob.glob(os.path.join(data_folder(), "companion.sqlite3.damaged-*"))

        def empty(path):
            with open(path, "wb"):
                pass
        self.restart(empty)

        self.relinked_without_second_documents(EMPTIED)
        # Nothing was in the emptied file to keep; what was kept before is still there.
        self.assertEqual(glob.glob(os.path.join(data_folder(), "companion.sqlite3.damaged-*")), kept_before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
