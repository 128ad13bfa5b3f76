"""End to end: the real program under Xvfb with a session bus, its real web view driven through
WebKitWebDriver. Run by scripts/test.d/e2e-desktop, which provides the display and the bus."""
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from program_case import PAGE, ROOT, ProgramCase, zombie_or_gone  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

PROGRAM = os.path.join(os.environ.get("QC_BUILD_DIR", os.path.join(ROOT, "build")), "quenbrix-companion")
POLICY = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
          "img-src 'self' asset: quenbrix-app://localhost data:; font-src 'self'; "
          "connect-src 'self' ipc: quenbrix-app://localhost https://app.quenbrix.com "
          "https://api.quenbrix.com https://releases.quenbrix.com; "
          "object-src 'none'; base-uri 'self'; frame-ancestors 'none'")

# Calls the bridge's invoke and reports {ok, value} so a refusal is data, not a script error.
INVOKE = """
const [cmd, args, done] = arguments;
window.__QC_BRIDGE__.invoke(cmd, args).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error: String(error) }));
"""

# Posts a message text to the native bridge as it stands, the way the page's wire does, as any
# page in the web view's top frame could; {ok:false, error:"no handler"} where the bridge is absent.
RAW_POST = """
const [text, done] = arguments;
if (window.dispatchEvent(new Event('qc-bridge', { cancelable: true }))) { done({ ok: false, error: "no handler" }); return; }
const id = 'raw-' + Math.random();
window.addEventListener('message', (e) => {
  if (e.source !== window || !e.data || e.data.qc !== 'reply' || e.data.id !== id) return;
  if (typeof e.data.error === 'string') done({ ok: false, error: "rejected: " + e.data.error });
  else done(JSON.parse(e.data.raw));
});
window.postMessage({ qc: 'call', id, text }, '/');
"""

# The same with a command of no arguments.
RAW_INVOKE = RAW_POST.replace("const [text, done] = arguments;",
                              "const [cmd, done] = arguments; const text = JSON.stringify({ cmd, args: {} });")


# Runs inside a frame of the page: the frame reaches for the message handler itself, then asks its
# parent's window the way the page's own code asks; it listens on both windows for any answer.
FRAME_CALLS = """
const done = arguments[0];
const text = JSON.stringify({ cmd: 'begin_account_transition', args: {} });
const seen = { handler: false, direct: null, relayed: [] };
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qc;
const direct = h ? (seen.handler = true, h.postMessage(text).then((raw) => { seen.direct = raw; }, (e) => { seen.direct = 'rejected: ' + e; }))
                 : Promise.resolve();
const note = (e) => { if (e.data && typeof e.data === 'object' && e.data.qc === 'reply') seen.relayed.push(e.data); };
window.addEventListener('message', note);
parent.addEventListener('message', note);
parent.postMessage({ qc: 'call', id: 1, text }, '*');
parent.postMessage({ qc: 'call', id: 2, text }, parent.location.origin);
direct.then(() => setTimeout(() => done(seen), 3000));
"""


def nested_message(cmd, levels):
    return '{"cmd":"%s","args":%s%s}' % (cmd, "[" * levels, "]" * levels)


def zombie_children(pid):
    """Children of `pid` that ended and were never reaped."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] == "Z" and int(fields[1]) == pid:
            found.append(int(entry))
    return found


def web_processes(pid):
    """The WebKit web processes started under the program `pid` (through a sandbox or not)."""
    found = []
    for p in processes_under(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if name.startswith("WebKitWebProces"):
            found.append(p)
    return found


def processes_under(pid):
    """Every process started under `pid`, however deep."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass

    def under(p):
        while p > 1:
            p = parents.get(p, 0)
            if p == pid:
                return True
        return False

    return [p for p in parents if under(p)]


FOREIGN = b"""<!doctype html><html><head><title>foreign</title></head><body>foreign page</body></html>"""


class ForeignPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(FOREIGN)

    def log_message(self, *args):
        pass


class DesktopProgram(ProgramCase):
    PROGRAM = PROGRAM

    def invoke(self, cmd, args=None):
        return self.driver.execute_async(INVOKE, cmd, args or {})

    def settled_epoch(self):
        # Each load of our page restores the account, which is one account transition of its own:
        # read the epoch once that has happened and it holds still.
        last, since = None, time.monotonic()
        deadline = since + 30
        while time.monotonic() < deadline:
            now = self.invoke("get_account_transition_epoch")["value"]
            if now != last:
                last, since = now, time.monotonic()
            elif last >= 1 and time.monotonic() - since >= 1.5:
                return last
            time.sleep(0.25)
        self.fail("the account transition epoch never held still")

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
        epoch = self.settled_epoch()
        self.assertEqual(self.invoke("begin_account_transition"),
                         {"ok": True, "value": {"previousEpoch": epoch, "currentEpoch": epoch + 1}})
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
        before = self.settled_epoch()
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
        # Nothing of the foreign page reached the dispatcher: the one transition is our page's own
        # account restore when it loaded again.
        self.assertEqual(self.settled_epoch(), before + 1)

    def test_4b_a_foreign_page_navigating_to_ours_still_calls_nothing(self):
        server = http.server.HTTPServer(("127.0.0.1", 0), ForeignPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            before = self.settled_epoch()
            self.driver.navigate(f"http://127.0.0.1:{server.server_port}/foreign.html")
            self.wait_for(lambda: self.driver.execute("return document.title") == "foreign")
            # The old document keeps posting while the view loads our page: from the start of that
            # load the view names our page, but the document that sends is still the foreign one.
            self.driver.execute("""
              const text = JSON.stringify({ cmd: 'begin_account_transition', args: {} });
              setInterval(() => { for (let i = 0; i < 20; i++) window.postMessage({ qc: 'call', id: i, text }, '/'); }, 1);
              return true;
            """)
            time.sleep(0.2)
            self.driver.navigate(PAGE)
            self.wait_for(lambda: self.driver.url() == PAGE and self.driver.execute("return !!window.__QC_BRIDGE__"))
            time.sleep(0.5)
        finally:
            server.shutdown()
            server.server_close()
            self.back_home()
        # Our page loaded once and restored the account once; the foreign document's posts did nothing.
        self.assertEqual(self.settled_epoch(), before + 1)

    def test_4c_hostile_nesting_is_refused_and_the_program_lives_on(self):
        deep = nested_message("begin_account_transition", 300000)
        self.assertEqual(self.driver.execute_async(RAW_POST, deep),
                         {"ok": False, "error": "invalid command message: JSON nested deeper than 512 levels"})
        # At the bound (the message's own object is its first level) the message is read.
        answer = self.driver.execute_async(RAW_POST, nested_message("get_account_transition_epoch", 511))
        self.assertNotEqual(answer.get("error"), "invalid command message: JSON nested deeper than 512 levels")
        server = http.server.HTTPServer(("127.0.0.1", 0), ForeignPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            self.driver.navigate(f"http://127.0.0.1:{server.server_port}/foreign.html")
            self.wait_for(lambda: self.driver.execute("return document.title") == "foreign")
            # A refused caller is refused by name before its arguments are looked at.
            self.assertEqual(self.driver.execute_async(RAW_POST, nested_message("get_credential", 300000)),
                             {"ok": False, "error": "Command get_credential not allowed by ACL"})
        finally:
            server.shutdown()
            server.server_close()
            self.back_home()
        self.assertTrue(self.invoke("get_account_transition_epoch")["ok"])

    def test_4e_a_frame_inside_the_page_can_call_nothing(self):
        # Frames the page's own script makes, so the view's refusal of framed documents of our
        # scheme does not stop them: they share the page's origin.
        before = self.settled_epoch()
        made = self.driver.execute("""
            const blank = document.createElement('iframe');
            blank.id = 'qc-blank';
            document.body.appendChild(blank);
            const srcdoc = document.createElement('iframe');
            srcdoc.id = 'qc-srcdoc';
            srcdoc.srcdoc = '<p>framed</p>';
            document.body.appendChild(srcdoc);
            return true;
        """)
        self.assertTrue(made)
        # The view refuses the srcdoc document as it does every framed one; the frame keeps its
        # first, empty document, whose script runs all the same.
        self.wait_for(lambda: self.driver.execute(
            "const d = document.getElementById('qc-srcdoc').contentDocument; return !!d && d.readyState === 'complete'"))
        try:
            for frame in ["qc-blank", "qc-srcdoc"]:
                element = self.driver.execute(f"return document.getElementById('{frame}')")
                self.driver.switch_to_frame(element)
                try:
                    seen = self.driver.execute_async(FRAME_CALLS)
                finally:
                    self.driver.switch_to_frame(None)
                self.assertEqual(seen, {"handler": False, "direct": None, "relayed": []}, frame)
        finally:
            self.driver.execute("for (const id of ['qc-blank', 'qc-srcdoc']) document.getElementById(id)?.remove()")
        # No command ran, and the page's own commands still answer.
        self.assertEqual(self.settled_epoch(), before)
        self.assertEqual(self.invoke("plugin:app|version"), {"ok": True, "value": "0.1.24"})

    def test_4d_an_unknown_asset_is_a_404_under_the_policy(self):
        self.back_home()
        got = self.driver.execute_async("""
          const done = arguments[0];
          fetch('/no-such-page.html').then(
            r => done({ status: r.status, csp: r.headers.get('content-security-policy') }), e => done(String(e)));
        """)
        self.assertEqual(got, {"status": 404, "csp": POLICY})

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

    def test_7_a_browser_link_reaches_the_running_page(self):
        env = dict(os.environ, LC_ALL="C")
        mime = subprocess.run(["gio", "mime", "x-scheme-handler/quenbrix"], env=env, capture_output=True,
                              text=True, timeout=30)
        # What g_app_info_get_default_for_uri_scheme("quenbrix") answers, under the test's XDG folders.
        first_line = mime.stdout.splitlines()[0] if mime.stdout else ""
        self.assertTrue(first_line.startswith("Default application for ")
                        and first_line.endswith(": quenbrix-companion.desktop"), mime.stdout + mime.stderr)
        self.back_home()
        self.driver.execute_async("""
          const done = arguments[0];
          window.__links = [];
          window.__QC_BRIDGE__.listenEvent('deep-link://new-url', (m) => window.__links.push(m.payload)).then(() => done(true));
        """)
        link = "quenbrix://auth/callback?code=1&state=2"
        opened = subprocess.run(["gio", "open", link], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        # The listener of the earlier case still hears too: each one hears the link once.
        try:
            self.wait_for(lambda: self.driver.execute("return window.__links.length") >= 1)
        except AssertionError:
            raise AssertionError(f"the link never arrived; gio open said: {opened.stdout} {opened.stderr}")
        time.sleep(0.3)
        self.assertEqual(set(map(json.dumps, self.driver.execute("return window.__links"))), {json.dumps([link])})

    def test_8_the_data_folder_is_closed_to_other_users(self):
        data = os.path.join(os.environ["XDG_DATA_HOME"], "com.quenbrix.companion")
        for path, mode in [(data, 0o700), (os.path.join(data, "webview"), 0o700),
                           (os.path.join(data, "companion.sqlite3"), 0o600)]:
            self.assertEqual(os.stat(path).st_mode & 0o777, mode, path)

    def test_9_diagnostics_bundle_comes_back_through_the_page(self):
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

    def test_9_restart_lets_the_lock_go_and_starts_again(self):
        self.back_home()
        # ext4 hands the new socket the freed inode number: its change time tells the two apart.
        st = os.stat(self.instance_socket())
        before = (st.st_ino, st.st_ctime_ns)
        pid = self.instance_pid()
        # The answer may not outlive the process image that sent it; the call is fired and left.
        try:
            self.driver.execute("window.__QC_BRIDGE__.invoke('plugin:process|restart'); return true")
        except WebDriverError:
            pass  # the automation link went with the old image
        # The same process image again: it lets the lock go, re-executes and takes the lock anew.

        def renewed():
            st = os.stat(self.instance_socket())
            return (st.st_ino, st.st_ctime_ns) != before
        self.wait_for(lambda: os.path.exists(self.instance_socket()) and renewed(), limit=60)
        self.wait_for(lambda: self.instance_pid() == pid)
        self.assertEqual(subprocess.run([PROGRAM], timeout=30).returncode, 0)
        # The old image's web processes were reaped before it was replaced; the new image's own
        # have had time to start, and none of ours lies dead and unreaped.
        time.sleep(2)
        self.assertEqual(zombie_children(pid), [])


class WebProcessDeath(ProgramCase):
    """A program of its own: the automation session ends with the web process it drove."""

    PROGRAM = PROGRAM

    def test_a_web_process_that_dies_is_started_again_with_the_page(self):
        pid = self.instance_pid()
        killed = web_processes(pid)
        self.assertTrue(killed, "no web process under the program")
        for p in killed:
            os.kill(p, signal.SIGKILL)
        # A new web process for the page, which stays: one that died loading it would be followed
        # by another, and the reloads would give up.
        fresh = self.wait_for(lambda: set(web_processes(pid)) - set(killed), limit=60)
        log = os.environ.get("QC_E2E_PROGRAM_LOG")
        said = lambda: open(log, errors="replace").read() if log else ""  # noqa: E731
        if log:
            self.wait_for(lambda: "event=page.reload window=main reason=web_process_crashed attempt=1" in said())
        time.sleep(3)  # a while to see the page hold, not a wait for anything
        self.assertTrue(all(os.path.exists(f"/proc/{p}") and not zombie_or_gone(p) for p in fresh))
        self.assertNotIn("attempt=2", said())
        self.assertNotIn("gave_up", said())


class EndingSignals(unittest.TestCase):
    """An instance of its own, started directly, so its exit status can be read."""

    def test_each_ending_signal_runs_the_normal_exit(self):
        for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with tempfile.TemporaryDirectory() as tmp:
                runtime = os.path.join(tmp, "runtime")
                os.makedirs(runtime, mode=0o700)
                env = dict(os.environ, HOME=tmp, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=os.path.join(tmp, "data"),
                           XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_CACHE_HOME=os.path.join(tmp, "cache"))
                program = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                try:
                    sock = os.path.join(runtime, "com.quenbrix.companion", "instance.sock")
                    store = os.path.join(tmp, "data", "com.quenbrix.companion", "companion.sqlite3")
                    end = time.time() + 60
                    # Up and past its setup hook: the store is open.
                    while not (os.path.exists(sock) and os.path.exists(store)) and time.time() < end:
                        self.assertIsNone(program.poll(), "the program ended early")
                        time.sleep(0.1)
                    time.sleep(0.5)
                    program.send_signal(signo)
                    _, err = program.communicate(timeout=30)
                finally:
                    if program.poll() is None:
                        program.kill()
                        program.wait()
                self.assertEqual(program.returncode, 0, f"{signo!r}: {err.decode(errors='replace')}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
