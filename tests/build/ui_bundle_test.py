#!/usr/bin/env python3
"""scripts/ui-bundle serves a build folder's page from the cache only when every input is the same:
a stale page embedded in the program would pass every native test and show the writer old screens.
A stand-in for npm counts the real builds."""
import os
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "ui-bundle")

FAKE_NPM = """#!/bin/sh
# npm run --silent build -- --outDir OUT ...: writes a page naming the build's number.
echo "$3" >>"$QC_TEST_BUILDS"
n=$(wc -l <"$QC_TEST_BUILDS")
[ -n "$QC_TEST_FAIL" ] && exit 1
out=$6
mkdir -p "$out"
echo "build $n base=$QC_E2E_SERVICE_BASE" >"$out/index.html"
"""


class UiBundle(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        d = self.dir.name
        self.npm = os.path.join(d, "npm")
        with open(self.npm, "w") as f:
            f.write(FAKE_NPM)
        os.chmod(self.npm, 0o755)
        self.config = os.path.join(d, "app.json")
        self.write_config('{"a": 1}')
        self.builds = os.path.join(d, "builds")
        open(self.builds, "w").close()
        self.outs = 0

    def write_config(self, text):
        with open(self.config, "w") as f:
            f.write(text)

    def bundle(self, fail=False, **env):
        self.outs += 1
        out = os.path.join(self.dir.name, "out%d" % self.outs, "ui-dist")
        run_env = {k: v for k, v in os.environ.items() if k not in ("QC_E2E_SERVICE_BASE", "QC_DEV_PAGES", "QC_CHECKED")}
        run_env.update(QC_NPM=self.npm, QC_APP_CONFIG=self.config, QC_TEST_BUILDS=self.builds,
                       QC_UI_CACHE=os.path.join(self.dir.name, "cache"), QC_TEST_FAIL="1" if fail else "")
        run_env.update(env)
        done = subprocess.run([SCRIPT, out], env=run_env, capture_output=True, text=True)
        if done.returncode != 0:
            return done.returncode, None
        with open(os.path.join(out, "index.html")) as f:
            return done.returncode, f.read().strip()

    def count(self):
        with open(self.builds) as f:
            return len(f.readlines())

    def test_the_same_inputs_are_built_once_and_any_change_builds_again(self):
        self.assertEqual(self.bundle(), (0, "build 1 base="))
        self.assertEqual(self.bundle(), (0, "build 1 base="), "the same inputs: served from the cache")
        self.assertEqual(self.count(), 1)
        cases = [
            ("another service origin", dict(QC_E2E_SERVICE_BASE="http://127.0.0.1:1"), None),
            ("the development pages", dict(QC_DEV_PAGES="1"), None),
            ("another configuration", {}, '{"a": 2}'),
        ]
        for name, env, config in cases:
            with self.subTest(name):
                if config:
                    self.write_config(config)
                before = self.count()
                status, page = self.bundle(**env)
                self.assertEqual(status, 0)
                self.assertEqual(self.count(), before + 1, "a changed input must build again")
                self.assertEqual(page, "build %d base=%s" % (before + 1, env.get("QC_E2E_SERVICE_BASE", "")))

    def test_a_failed_build_fails_and_leaves_nothing_to_serve(self):
        self.assertEqual(self.bundle(fail=True), (1, None))
        self.assertEqual(self.bundle(), (0, "build 2 base="))

    def test_the_type_check_is_left_out_only_after_the_checks_passed(self):
        self.bundle(QC_UI_CACHE="off")
        self.bundle(QC_UI_CACHE="off", QC_CHECKED="1")
        with open(self.builds) as f:
            self.assertEqual(f.read().split(), ["build", "bundle"])

    def test_off_always_builds(self):
        self.bundle(QC_UI_CACHE="off")
        self.bundle(QC_UI_CACHE="off")
        self.assertEqual(self.count(), 2)


if __name__ == "__main__":
    unittest.main()
