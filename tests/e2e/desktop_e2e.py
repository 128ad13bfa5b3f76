"""End to end: the real program under Xvfb with a session bus, its real web view driven through
WebKitWebDriver. Run by scripts/test.d/e2e-desktop, which provides the display and the bus."""
import http.server
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import WebDriverError, start_driver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = os.path.join(os.environ.get("QC_BUILD_DIR", os.path.join(ROOT, "build")), "quenbrix-companion")
PAGE = "quenbrix-app://localhost/index.html"
POLICY = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
          "img-src 'self' asset: quenbrix-app://localhost data:; font-src 'self'; "
          "connect-src 'self' ipc: quenbrix-app://localhost https://app.quenbrix.com "
          "https://api.quenbrix.com https://releases.quenbrix.com https://insights.quenbrix.com; "
          "object-src 'none'; base-uri 'self'; frame-ancestors 'none'")

# Calls the bridge's invoke and reports {ok, value} so a refusal is data, not a script error.
INVOKE = """
const [cmd, args, done] = arguments;
window.__QC_BRIDGE__.invoke(cmd, args).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error: String(error) }));
"""

# The same through the raw message handler, as any page in the web view could.
RAW_INVOKE = """
const [cmd, done] = arguments;
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qc;
if (!h) { done({ ok: false, error: "no handler" }); return; }
h.postMessage(JSON.stringify({ cmd, args: {} })).then(
  (raw) => done(JSON.parse(raw)), (e) => done({ ok: false, error: "rejected: " + String(e) }));
"""

FOREIGN = b"""<!doctype html><html><head><title>foreign</title></head><body>foreign page</body></html>"""


class ForeignPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(FOREIGN)

    def log_message(self, *args):
        pass


class DesktopProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        home = os.path.join(cls.tmp.name, "home")
        runtime = os.path.join(cls.tmp.name, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        os.environ.update({
            "HOME": home, "XDG_RUNTIME_DIR": runtime,
            "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "GTK_A11Y": "none", "NO_AT_BRIDGE": "1",
        })
        cls.driver_proc, cls.driver = start_driver()
        cls.driver.start(PROGRAM, ["--automation"])
        cls.wait_for(lambda: cls.driver.url() == PAGE and cls.driver.execute(
            "return !!(window.__QC_BRIDGE__ && document.querySelector('[data-view]'))"))

    @classmethod
    def instance_socket(cls):
        return os.path.join(os.environ["XDG_RUNTIME_DIR"], "com.quenbrix.companion", "instance.sock")

    @classmethod
    def instance_pid(cls):
        # The running instance's process id, from the credentials of its socket.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(cls.instance_socket())
            creds = s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
            return struct.unpack("3i", creds)[0]

    @classmethod
    def tearDownClass(cls):
        try:
            pid = cls.instance_pid()
        except OSError:
            pid = None
        cls.driver.stop()
        if pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        cls.driver_proc.terminate()
        cls.driver_proc.wait(timeout=20)
        cls.tmp.cleanup()

    @classmethod
    def wait_for(cls, check, limit=30):
        end = time.time() + limit
        last = None
        while time.time() < end:
            try:
                if check():
                    return
            except Exception as e:  # the page may still be loading
                last = e
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting; last error: {last}")

    def invoke(self, cmd, args=None):
        return self.driver.execute_async(INVOKE, cmd, args or {})

    def back_home(self):
        if self.driver.url() != PAGE:
            self.driver.navigate(PAGE)
        self.wait_for(lambda: self.driver.execute("return !!window.__QC_BRIDGE__"))

    def test_1_page_shell_loads_under_the_production_policy(self):
        d = self.driver
        self.assertEqual(d.execute("return document.title"), "Quenbrix Companion")
        self.assertEqual(d.execute("return document.querySelector('[data-view]').dataset.view"), "main")
        # The stylesheet and the fonts came from our origin.
        self.assertEqual(d.execute("return getComputedStyle(document.body).backgroundColor"), "rgb(247, 248, 248)")
        self.wait_for(lambda: d.execute_async(
            "const done = arguments[0]; document.fonts.ready.then(() => done(document.fonts.check('16px \"Atkinson Hyperlegible Next\"')))"))
        header = d.execute_async(
            "const done = arguments[0]; fetch('/index.html').then(r => done(r.headers.get('content-security-policy')), e => done(String(e)))")
        self.assertEqual(header, POLICY)
        # Inline script and eval stay blocked; nothing of the shell itself violated the policy.
        self.assertEqual(d.execute("return window.__QC_BRIDGE__.cspViolations"), [])
        blocked = d.execute_async("""
          const done = arguments[0];
          window.__inlineRan = false;
          const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true'; document.head.appendChild(s);
          let evalBlocked = false; try { window.eval('1'); } catch (e) { evalBlocked = true; }
          setTimeout(() => done({ inline: window.__inlineRan, evalBlocked, violations: window.__QC_BRIDGE__.cspViolations.length }), 200);
        """)
        self.assertFalse(blocked["inline"])
        self.assertTrue(blocked["evalBlocked"])
        self.assertGreaterEqual(blocked["violations"], 1)

    def test_2_account_transition_answers_from_main(self):
        self.assertEqual(self.invoke("get_account_transition_epoch"), {"ok": True, "value": 0})
        self.assertEqual(self.invoke("begin_account_transition"),
                         {"ok": True, "value": {"previousEpoch": 0, "currentEpoch": 1}})
        self.assertEqual(self.invoke("plugin:app|version"), {"ok": True, "value": "0.1.24"})

    def test_3_commands_not_granted_are_refused(self):
        for cmd in ["plugin:notification|notify", "plugin:dialog|save", "plugin:window|set_size", "no_such_command"]:
            self.assertEqual(self.invoke(cmd), {"ok": False, "error": f"Command {cmd} not allowed by ACL"}, cmd)
        # Granted but not one the interface calls: the framework does not know it.
        self.assertEqual(self.invoke("plugin:process|exit", {"code": 3}),
                         {"ok": False, "error": "Command plugin:process|exit not found"})
        # Out of the shell-open scope: refused before anything is opened.
        self.assertFalse(self.invoke("plugin:shell|open", {"path": "http://app.quenbrix.com/"})["ok"])

    def test_4_a_page_from_another_origin_can_call_nothing(self):
        server = http.server.HTTPServer(("127.0.0.1", 0), ForeignPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            foreign = f"http://127.0.0.1:{server.server_port}/foreign.html"
            self.driver.navigate(foreign)
            self.wait_for(lambda: self.driver.execute("return document.title") == "foreign")
            for cmd in ["begin_account_transition", "get_credential", "plugin:app|version", "plugin:event|listen"]:
                self.assertEqual(self.driver.execute_async(RAW_INVOKE, cmd),
                                 {"ok": False, "error": f"Command {cmd} not allowed by ACL"}, cmd)
        finally:
            server.shutdown()
            server.server_close()
            self.back_home()
        # Nothing reached the dispatcher: the epoch is where the main page left it.
        self.assertEqual(self.invoke("get_account_transition_epoch"), {"ok": True, "value": 1})

    def test_5_navigation_to_another_origin_is_refused(self):
        self.driver.execute("location.href = 'https://example.invalid/elsewhere'")
        time.sleep(0.5)
        self.assertEqual(self.driver.url(), PAGE)

    def test_6_second_launch_hands_its_link_to_the_first_instance(self):
        self.back_home()
        self.driver.execute_async("""
          const done = arguments[0];
          window.__links = [];
          window.__QC_BRIDGE__.listenEvent('deep-link://new-url', (m) => window.__links.push(m.payload)).then(() => done(true));
        """)
        link = "quenbrix://auth/callback?code=e2e&state=xyz"
        started = time.time()
        second = subprocess.run([PROGRAM, link], timeout=30, capture_output=True)
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace"))
        self.assertLess(time.time() - started, 10)
        self.wait_for(lambda: self.driver.execute("return window.__links.length") == 1)
        self.assertEqual(self.driver.execute("return window.__links"), [[link]])
        self.assertEqual(self.invoke("plugin:deep-link|get_current"), {"ok": True, "value": [link]})
        # Two arguments after the program path: no link event.
        self.assertEqual(subprocess.run([PROGRAM, link, "--extra"], timeout=30).returncode, 0)
        time.sleep(0.5)
        self.assertEqual(self.driver.execute("return window.__links.length"), 1)

    def test_7_diagnostics_bundle_comes_back_through_the_page(self):
        self.back_home()
        # The page parses and writes the bundle again, as the upload flow does, before handing it
        # back: the digest must still match the one recorded with the export.
        result = self.driver.execute_async("""
          const done = arguments[0];
          const b = window.__QC_BRIDGE__;
          (async () => {
            await b.invoke('record_diagnostic_event', { subsystem: 'sync', code: 'sync_failed' });
            const made = await b.invoke('create_diagnostic_bundle', { userConfirmed: true, includeFullPaths: false });
            const bundle = JSON.parse(JSON.stringify(made.bundle));
            await b.invoke('prepare_diagnostic_upload', { bundle, userConfirmed: true });
            const ack = await b.invoke('acknowledge_diagnostic_export', { exportId: made.exportId, bundle });
            const next = await b.invoke('create_diagnostic_bundle', { userConfirmed: true, includeFullPaths: false });
            done({ ok: true, exportId: made.exportId, errors: made.bundle.errors, ack, after: next.bundle.errors });
          })().catch((e) => done({ ok: false, error: String(e) }));
        """)
        self.assertTrue(result["ok"], result)
        self.assertTrue(result["exportId"].startswith("diag-"), result)
        self.assertEqual(result["errors"], [{"code": "sync_failed", "subsystem": "sync"}])
        self.assertIsNone(result["ack"])
        self.assertEqual(result["after"], [])

    @unittest.skipUnless(os.environ.get("QC_E2E_RESTART"),
                         "re-executing under WebKitWebDriver does not take the instance lock again on every "
                         "machine; run with QC_E2E_RESTART=1 while that is being looked into")
    def test_9_restart_lets_the_lock_go_and_starts_again(self):
        self.back_home()
        before = os.stat(self.instance_socket()).st_ino
        pid = self.instance_pid()
        # The answer may not outlive the process image that sent it; the call is fired and left.
        try:
            self.driver.execute("window.__QC_BRIDGE__.invoke('plugin:process|restart'); return true")
        except WebDriverError:
            pass  # the automation link went with the old image
        # The same process image again: it lets the lock go, re-executes and takes the lock anew.
        self.wait_for(lambda: os.path.exists(self.instance_socket())
                      and os.stat(self.instance_socket()).st_ino != before, limit=60)
        self.wait_for(lambda: self.instance_pid() == pid)
        self.assertEqual(subprocess.run([PROGRAM], timeout=30).returncode, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
