"""A writer's day in the real program: a Scrivener project and a screenplay linked, a save every few
seconds for QC_WRITERS_DAY_SECONDS while the service double goes down, answers 500, stops answering
and comes back. At the end the double must hold the newest text of every unit, must have taken
each saved text once only, nothing may have been deleted, and the page must show no error. Run by scripts/test.d/e2e-writers-day."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import recovery_e2e  # noqa: E402
from double_program import double_call, double_requests, texts_accepted_twice  # noqa: E402
from recovery_e2e import BACK, RAW_FAILURES, fdx_with  # noqa: E402
from sync_e2e import screenplay, write_document  # noqa: E402

DAY_SECONDS = float(os.environ.get("QC_WRITERS_DAY_SECONDS", "600"))
SAVE_EVERY_SECONDS = 3.0
# The service's day, in equal parts: each part's switches.
PHASES = [{}, {"down": True}, {}, {"failStatus": 500}, {}, {"frozen": True}, {}]


# Imported as a module, so that its outage cases are not collected here as well.
class WritersDay(recovery_e2e.RecoveryProgram):
    # The outage cases are RecoveryProgram's; this class runs only the day.
    test_1_saves_during_refused_connections_are_sent_once_the_service_is_back = None
    test_2_saves_during_500_answers_are_sent_once_the_service_is_back = None
    test_3_after_a_stall_check_again_and_search_work_without_a_reload = None
    test_4_a_stall_that_times_out_more_requests_than_the_web_view_has_connections_is_recovered_from = None

    def test_a_day_of_saves_under_faults_ends_with_the_newest_text_at_the_service(self):
        start = time.monotonic()
        phase_length = DAY_SECONDS / len(PHASES)
        saves = 0
        chapter_text = scene_text = None
        while time.monotonic() - start < DAY_SECONDS:
            phase = PHASES[min(int((time.monotonic() - start) / phase_length), len(PHASES) - 1)]
            double_call("POST", "/__double/switches", {**BACK, **phase})
            saves += 1
            if saves % 2:
                chapter_text = f"Chapter one, save {saves}."
                write_document(self.novel, self.chapter, chapter_text)
            else:
                scene_text = f"Mara leaves, save {saves}."
                screenplay(self.books, "Heist", fdx_with(scene_text))
            time.sleep(SAVE_EVERY_SECONDS)
        double_call("POST", "/__double/switches", BACK)
        for text in (chapter_text, scene_text):
            try:
                self.wait_for(lambda: self.documents_holding(text), 240)
            except AssertionError:
                raise AssertionError(f"the double never held the newest text {text!r}; page: {self.text()!r}")
        self.assertEqual(double_requests("documents.delete"), [])
        # Each saved text went up once: a replay, a resend or a second sync of a text the service
        # already took is a wasted upload, and under a newer save a lost one.
        self.assertEqual(texts_accepted_twice(), [])
        self.wait_for(lambda: self.connection(self.novel) == "connected" and self.connection(self.script) == "connected", 60)
        # The page ends without an error: no raw failure text, no failed check left standing.
        self.wait_for(lambda: "The latest check did not finish." not in self.text(), 180)
        page = self.text()
        for raw in RAW_FAILURES:
            self.assertNotIn(raw, page)


if __name__ == "__main__":
    unittest.main(verbosity=2)
