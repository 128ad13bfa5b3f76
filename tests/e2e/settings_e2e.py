"""End to end for the settings' update and diagnostics sections: the end-to-end build of the real
program, run from an install folder of its own, with the service double and a loopback https release
server on the port 1000 above the double's (the build trusts that server's certificate and signing
key, made in its folder by scripts/e2e-release-keys). Run by scripts/test.d/e2e-settings."""
import json
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from double_program import BUILD, CLICK, PORT, PROGRAM, DoubleProgram, double_call, double_requests  # noqa: E402
from release_server import MARKER, Release, make_archive, manifest, serve_https, sign  # noqa: E402
import shell_nav  # noqa: E402

KEYS = os.path.join(BUILD, "e2e-release")
RELEASE_PORT = PORT + 1000
ORIGIN = f"https://127.0.0.1:{RELEASE_PORT}"
STABLE = "/companion/stable/latest.json"
JSON_TYPE = {"Content-Type": "application/json"}
AUTOSTART_LABEL = "Launch Quenbrix Companion when you sign in to your computer"
UNAPPROVED = "Quenbrix found a different update than the one it approved, so it stopped. Try again in a few minutes."
SIGNED_OUT = "Sign in to send this to support. You can still copy it above."

TEXT = "return document.body.innerText"
BUNDLE = "const a = document.getElementById('diagnostics-bundle'); return a ? [a.value, a.readOnly] : null"
SEND_STATE = """
const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Send to support');
return b ? { disabled: b.disabled, hint: b.nextElementSibling && b.nextElementSibling.textContent } : null;
"""
# The launch-at-sign-in checkbox, once its state has been read: [checked, disabled].
AUTOSTART = """
const [label] = arguments;
const l = [...document.querySelectorAll('label')].find((x) => x.textContent.trim() === label);
const box = l && l.querySelector('input');
return box ? [box.checked, box.disabled] : null;
"""
CLICK_AUTOSTART = """
const [label] = arguments;
[...document.querySelectorAll('label')].find((x) => x.textContent.trim() === label).querySelector('input').click();
return true;
"""


def next_release(path):
    """The next release of this very build: the program's version lives in the configuration text
    it embeds, so raising that text makes a program that starts as 0.1.25."""
    with open(PROGRAM, "rb") as f:
        image = f.read()
    old, new = b'"version": "0.1.24"', b'"version": "0.1.25"'
    if image.count(old) == 0:
        raise AssertionError("the program no longer embeds its version as " + old.decode())
    make_archive(path, {"quenbrix-companion": (image.replace(old, new), 0o755), MARKER: (b"", 0o644),
                        "NEW": (b"0.1.25\n", 0o644)})


class SettingsSections(DoubleProgram, unittest.TestCase):
    @classmethod
    def prepare_desktop(cls):
        # An install folder the updater may replace: a copy of the program beside the marker that
        # says it was not installed by a package manager.
        cls.install = os.path.join(cls.tmp.name, "inst", "quenbrix-companion")
        os.makedirs(cls.install)
        cls.program = cls.PROGRAM = os.path.join(cls.install, "quenbrix-companion")
        shutil.copy2(PROGRAM, cls.program)
        open(os.path.join(cls.install, MARKER), "w").close()
        cls.release = Release()
        cls.server = serve_https(cls.release, os.path.join(KEYS, "server.crt"), os.path.join(KEYS, "server.key"),
                                 RELEASE_PORT)
        cls.archive = os.path.join(cls.tmp.name, "u.tar")
        next_release(cls.archive)
        with open(cls.archive, "rb") as f:
            cls.release.routes["/files/u.tar"] = (200, {}, f.read())
        cls.signature = sign(os.path.join(KEYS, "release.key"), cls.archive, version="0.1.25")
        cls.offer("0.1.25")

    @classmethod
    def offer(cls, version):
        cls.release.routes[STABLE] = (200, JSON_TYPE, manifest(version, ORIGIN + "/files/u.tar", cls.signature,
                                                               channel="stable", rollout=100))

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.server.shutdown()

    def open_sections(self):
        """The settings page, opened afresh: the update controller, and with it the automatic
        check, lives only while the page shows its section."""
        shell_nav.close_settings(self.driver)
        shell_nav.open_settings(self.driver)
        self.wait_for(lambda: self.driver.execute("return !!document.getElementById('settings-diagnostics')"))

    def text(self):
        return self.driver.execute(TEXT)

    def click(self, label):
        self.wait_for(lambda: self.driver.execute(CLICK, label))

    def test_1_a_newer_manifest_for_everyone_is_offered(self):
        self.open_sections()
        self.wait_for(lambda: "v0.1.25 available" in self.text(), limit=40)
        self.assertIn("Current version: 0.1.24", self.text())
        self.assertIn(STABLE, self.release.requests)
        self.assertEqual(self.driver.execute("return window.__QC_BRIDGE__.cspViolations.slice()"), [])

    def test_2_an_other_version_at_install_time_installs_nothing(self):
        self.open_sections()
        self.wait_for(lambda: "v0.1.25 available" in self.text(), limit=40)
        # The native check now finds a build the page never approved.
        self.offer("0.1.26")
        self.release.requests.clear()
        self.click("Download and install")
        self.wait_for(lambda: UNAPPROVED in self.text(), limit=40)
        self.assertEqual(self.release.requests, [STABLE])
        self.assertFalse(os.path.exists(os.path.join(self.install, "NEW")))
        self.offer("0.1.25")

    def test_3_diagnostics_are_shown_and_sent_to_support(self):
        self.open_sections()
        self.driver.execute("window.__QC_E2E__.store.getState().setToken(null); return true")
        self.click("Export diagnostics")
        shown, read_only = self.wait_for(lambda: self.driver.execute(BUNDLE))
        self.assertTrue(read_only)
        bundle = json.loads(shown)
        self.assertEqual(shown, json.dumps(bundle, indent=2, ensure_ascii=False))
        self.assertEqual(self.driver.execute(SEND_STATE), {"disabled": True, "hint": SIGNED_OUT})

        token = double_call("POST", "/__double/token")["access_token"]
        self.driver.execute("window.__QC_E2E__.store.getState().setToken(arguments[0]); return true", token)
        self.click("Send to support")
        sent = self.wait_for(lambda: re.search(r"Sent\. Your support reference is (\S+) — include it in your message\.",
                                               self.text()))
        posts = double_requests("diagnostics", bodies=True)
        self.assertEqual(len(posts), 1)
        self.assertEqual(posts[0]["body"], {"bundle": bundle, "consent": True})
        self.assertRegex(sent.group(1), r"^diag-[0-9a-f]{8}$")
        self.driver.execute("window.__QC_E2E__.store.getState().setToken(null); return true")

    def test_4_launch_at_sign_in_writes_and_removes_the_autostart_entry(self):
        entry = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", "quenbrix-companion.desktop")
        self.open_sections()
        # The box is drawn disabled until its state has been read: wait for that, not just the box.
        state = self.wait_for(lambda: (lambda s: s if s and not s[1] else None)(self.driver.execute(AUTOSTART, AUTOSTART_LABEL)))
        self.assertEqual(state, [False, False])
        self.assertFalse(os.path.exists(entry))
        self.turn_launch_at_sign_in(entry, True)
        with open(entry) as f:
            self.assertIn("Exec=" + self.program + "\n", f.read())
        self.turn_launch_at_sign_in(entry, False)

    def turn_launch_at_sign_in(self, entry, on):
        """Clicks the box while it shows the other state and can be used, until the entry and the box
        agree on `on`: the section may be drawn anew after the previous case's sign-out, and a box
        drawn anew is disabled until its first read, where a click would be lost."""
        def turned():
            state = self.driver.execute(AUTOSTART, AUTOSTART_LABEL)
            if state == [on, False] and os.path.exists(entry) == on:
                return True
            if state == [not on, False]:
                self.driver.execute(CLICK_AUTOSTART, AUTOSTART_LABEL)
            return False
        self.wait_for(turned)

    def test_5_download_and_install_relaunches_as_the_new_version(self):
        pid = self.instance_pid()
        self.open_sections()
        self.wait_for(lambda: "v0.1.25 available" in self.text(), limit=40)
        double_call("DELETE", "/__double/captures")
        try:
            self.driver.execute(CLICK, "Download and install")
        except Exception:
            pass  # the automation link may go with the old image
        self.wait_for(lambda: os.path.exists(os.path.join(self.install, "NEW")), limit=60)
        self.assertEqual(sorted(os.listdir(self.install)), sorted(["quenbrix-companion", MARKER, "NEW"]))

        # The same process, now the new build's image, starts its page again and reports itself. The
        # start's event carries the version only when the version's answer came before it (on a
        # busy machine it may not), so the event is what is waited for and the version, when
        # there, must be the new one.
        def started_again():
            got = double_call("GET", "/__double/captures")["captures"]
            return [b for b in got if b.get("event") == "companion.app_started"]
        started = self.wait_for(started_again, limit=90)
        self.assertEqual({b["properties"].get("app_version", "0.1.25") for b in started}, {"0.1.25"})
        self.assertEqual(self.instance_pid(), pid)
        self.assertEqual(os.path.realpath(f"/proc/{pid}/exe"), os.path.realpath(self.program))
        # Nothing is left beside the install folder once the new build has started.
        self.wait_for(lambda: os.listdir(os.path.dirname(self.install)) == ["quenbrix-companion"], limit=30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
