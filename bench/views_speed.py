#!/usr/bin/env python3
"""The web views in the program's own engine (WebKitGTK through WebKitWebDriver), ratios taken
in one run against plain lists of the same items, so the shared machine's speed cancels out:

  - 20 characters typed quickly into the Loremark's search box: how many list requests carry any
    of them (one is the goal: the whole text, after the typing pause);
  - 120 entity cards of the Loremark against a plain list of the same 120 names and descriptions;
  - 250 timeline events (every page shown) against a plain list of the same 250 events.
The card and event rows should stay within 3 times their plain list. On the shared 8-core build
machine, 15 rounds in one run each: before the latest changes (load 4.2) cards 3.51x and events
3.80x; after them cards 2.35x and events 2.09x at load 3.4, 2.32x and 2.03x at load 10, the
views' own cost apart from their rows 2 to 5 ms. What took most of it: native button looks,
clipped and positioned boxes (each a layer of its own), flexible and grid boxes per row, turned
chevrons and every entry drawn again for each further page; then an inline drawing per card for
its type's icon (now drawn by the stylesheet, about a third of the cards' excess over the plain
list), and laying out rows out of sight (now skipped until they come near the viewport with
`content-visibility: auto`, which the engine's 2.50 supports: about half the events' cost).
Later the Loremark's view lost the class its card rules hung on, so the cards out of sight were
laid out again, and each card's type badge carried the badge's dozen utilities and two data
attributes: cards 4.04x on a quiet machine. With the rules on the list's own class, the badge
drawn by the card's rule and the closed lines no component of their own, in runs of 15 rounds
alternated with the old build at load 14: cards 4.19x and 4.14x before, 2.28x and 2.28x after
(26 ms against 11.4 ms plain), events 2.2x to 2.4x both ways; at load 21 to 23, in runs of 8
rounds (15 outlast the driver's minute there), cards 4.57x and 3.93x before, 1.75x and 2.38x
after, and other runs after at load 18 to 25 2.51x to 3.31x. With the cards framed again (a
border, corners and background on each list item, 4 px apart in block flow) and the focus kept
on a swapped-in screen, three runs of 15 rounds at load 6 to 8: cards 2.12x, 2.01x and 2.01x,
events 2.24x, 2.20x and 2.21x.

Run on the end-to-end build (as scripts/test.d/e2e-views makes it), one display and bus of its own:
  QC_E2E_BUILD_DIR=$PWD/build-e2e QC_E2E_SERVICE_PORT=<port> \\
    xvfb-run -a dbus-run-session -- python3 bench/views_speed.py [--rounds 15]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from double_program import DoubleProgram  # noqa: E402

RATIOS = """
const [rounds, done] = arguments;
window.__QC_E2E__.loadViewsBench().then((m) => done(m.renderRatios(rounds)), (e) => done({ error: String(e) }));
"""

TYPING = """
const [text, done] = arguments;
window.__QC_E2E__.loadViewsBench().then((m) => m.typingRequests(text)).then(done, (e) => done({ error: String(e) }));
"""


class Views(DoubleProgram):
    pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    Views.setUpClass()
    try:
        typing = Views.driver.execute_async(TYPING, "the lantern keeper's")
        ratios = Views.driver.execute_async(RATIOS, args.rounds)
    finally:
        Views.tearDownClass()
    for answer in (typing, ratios):
        if "error" in answer:
            sys.exit(f"the page failed: {answer['error']}")
    print(f"typing 20 characters: {typing['requests']} request(s), {typing['full']} for the whole text")
    print(f"120 entity cards ({ratios['drawnCards']} drawn): {ratios['cardsMs']:.2f} ms against "
          f"{ratios['plainCardsMs']:.2f} ms plain = {ratios['cardsRatio']:.2f}x")
    print(f"250 timeline events ({ratios['drawnEvents']} drawn): {ratios['eventsMs']:.2f} ms against "
          f"{ratios['plainEventsMs']:.2f} ms plain = {ratios['eventsRatio']:.2f}x")
    print(f"the views with one row of each kind: Loremark {ratios['fewCardsMs']:.2f} ms, timeline {ratios['fewEventsMs']:.2f} ms")


if __name__ == "__main__":
    main()
