#!/usr/bin/env python3
"""The end-to-end runs as scripts/e2e lists them, against the files they name.

Each row of its table is one run with one file scripts/test.d/e2e-<name> (so scripts/test runs
it) that execs `scripts/e2e <name>`; every suite a row names is a file of tests/e2e; and every suite
of tests/e2e is run by a row or by another file of scripts/test.d, so that none is left to never
run. A run WAITING names is kept out of scripts/test until it passes on main (it asserts what is
still being built): it has a row, so `scripts/e2e <name>` runs it, and no test.d file yet.

Run as `e2e_runs_test.py [ROOT]`; CTest passes the tree's root.
"""
import os
import re
import sys
import tempfile
import unittest

ROW = re.compile(r'^\s*"([a-z0-9-]+)\|(e2e|automation)\|\d+x\d+x\d+\|[^|"]*\|([^|"]+)"$', re.MULTILINE)
EXEC = re.compile(r'^exec "\$\(dirname "\$0"\)/\.\./e2e" ([a-z0-9-]+)$', re.MULTILINE)
# Runs waiting to join scripts/test, each with what it waits for.
WAITING = {}


def read_tree(root):
    """The entry's text, {test.d file name: text}, and the names of the suites of tests/e2e."""
    with open(os.path.join(root, "scripts", "e2e"), encoding="utf-8") as f:
        entry = f.read()
    runs = {}
    test_d = os.path.join(root, "scripts", "test.d")
    for name in sorted(os.listdir(test_d)):
        with open(os.path.join(test_d, name), encoding="utf-8", errors="replace") as f:
            runs[name] = f.read()
    suites = sorted(n for n in os.listdir(os.path.join(root, "tests", "e2e")) if n.endswith("_e2e.py"))
    return entry, runs, suites


def run_faults(entry, runs, suites, waiting=WAITING):
    rows = {name: names.split() for name, _, names in ROW.findall(entry)}
    faults = []
    if not rows:
        faults.append("scripts/e2e: no row read")
    for name, named in sorted(rows.items()):
        if name in waiting and f"e2e-{name}" in runs:
            faults.append(f"run {name}: has joined scripts/test; take it out of WAITING")
        elif name not in waiting and f"e2e-{name}" not in runs:
            faults.append(f"run {name}: no scripts/test.d/e2e-{name}")
        for suite in named:
            if suite not in suites:
                faults.append(f"run {name}: no suite tests/e2e/{suite}")
    for file, text in sorted(runs.items()):
        if not file.startswith("e2e-"):
            continue
        called = EXEC.findall(text)
        if called != [file[len("e2e-"):]]:
            faults.append(f"scripts/test.d/{file}: does not exec scripts/e2e {file[len('e2e-'):]}")
        elif called[0] not in rows:
            faults.append(f"scripts/test.d/{file}: no row {called[0]} in scripts/e2e")
    in_rows = {suite for named in rows.values() for suite in named}
    for suite in suites:
        if suite not in in_rows and not any(f"tests/e2e/{suite}" in text for text in runs.values()):
            faults.append(f"tests/e2e/{suite}: run by nothing")
    return faults


class TheTree(unittest.TestCase):
    root = None

    def test_every_run_and_suite_is_where_the_others_name_it(self):
        entry, runs, suites = read_tree(self.root)
        self.assertGreater(len(suites), 10)  # a wrong folder would pass on nothing
        self.assertEqual(run_faults(entry, runs, suites), [])


class TheCheck(unittest.TestCase):
    ENTRY = 'RUNS=(\n  "sync|e2e|1280x1024x24||sync_e2e.py"\n  "ui|e2e|1280x1024x24|--noreset|ui_e2e.py report_e2e.py"\n)\n'
    RUNS = {"e2e-sync": 'exec "$(dirname "$0")/../e2e" sync\n', "e2e-ui": 'exec "$(dirname "$0")/../e2e" ui\n',
            "updater": 'exec python3 "$root/tests/e2e/updater_e2e.py"\n'}
    SUITES = ["report_e2e.py", "sync_e2e.py", "ui_e2e.py", "updater_e2e.py"]

    def test_each_kind_of_fault(self):
        cases = [
            # (what, entry, runs, suites, faults expected)
            ("all in place", self.ENTRY, self.RUNS, self.SUITES, 0),
            ("a row without its test.d file", self.ENTRY, {k: v for k, v in self.RUNS.items() if k != "e2e-ui"},
             self.SUITES, 1),
            ("a row naming a suite that is gone", self.ENTRY, self.RUNS, [s for s in self.SUITES if s != "report_e2e.py"], 1),
            ("a test.d file calling the old runner", self.ENTRY,
             dict(self.RUNS, **{"e2e-sync": 'exec "$(dirname "$0")/../e2e-run" sync_e2e.py\n'}), self.SUITES, 1),
            ("a test.d file with no row", self.ENTRY, dict(self.RUNS, **{"e2e-new": 'exec "$(dirname "$0")/../e2e" new\n'}),
             self.SUITES, 1),
            ("a suite no run names", self.ENTRY, self.RUNS, self.SUITES + ["forgotten_e2e.py"], 1),
            ("no table at all", "", {}, [], 1),
            ("a waiting run without its test.d file", self.ENTRY, {k: v for k, v in self.RUNS.items() if k != "e2e-ui"},
             self.SUITES, 0, {"ui"}),
            ("a waiting run that has joined", self.ENTRY, self.RUNS, self.SUITES, 1, {"ui"}),
        ]
        for what, entry, runs, suites, expected, *waiting in cases:
            with self.subTest(what):
                faults = run_faults(entry, runs, suites, *(waiting or [set()]))
                self.assertEqual(len(faults), expected, faults)

    def test_reads_a_tree_from_its_files(self):
        with tempfile.TemporaryDirectory() as root:
            for folder in ("scripts/test.d", "tests/e2e"):
                os.makedirs(os.path.join(root, folder))
            with open(os.path.join(root, "scripts", "e2e"), "w") as f:
                f.write(self.ENTRY)
            for name, text in self.RUNS.items():
                with open(os.path.join(root, "scripts", "test.d", name), "w") as f:
                    f.write(text)
            for suite in self.SUITES:
                open(os.path.join(root, "tests", "e2e", suite), "w").close()
            self.assertEqual(read_tree(root), (self.ENTRY, self.RUNS, self.SUITES))


if __name__ == "__main__":
    TheTree.root = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                                   os.path.join(os.path.dirname(__file__), "..", ".."))
    unittest.main(verbosity=2)
