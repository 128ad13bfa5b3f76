"""The gallery: every screen and state of the main window in the real program (the end-to-end build
under Xvfb, signed in through the stand-in browser, the double seeded with findings, Loremark,
search and timeline data), in light and dark at the window's default size and a wide one. Each is
saved as a screenshot into the build folder's e2e-output/gallery and inspected: nothing wider than
the window, no control left as the browser draws it, every icon an SVG, and axe-core with no
serious or critical violation. Every screen's problems are reported, not only the first one's.
Then keyboard-only runs through the writer's main tasks, asserting where the focus is after each
step. Run by `scripts/e2e gallery`, which makes the build and provides the display and the bus."""
import base64
import os
import pathlib
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import shell_nav  # noqa: E402
from browser_sign_in import BrowserSignIn  # noqa: E402
from checks_e2e import issue  # noqa: E402
from double_program import BUILD, PAGE, DoubleProgram, double_call  # noqa: E402
from linking_e2e import PageActions  # noqa: E402
from program_case import ROOT  # noqa: E402
from webdriver import KEYS, find_other_window  # noqa: E402

OUTPUT = os.path.join(os.environ.get("QC_E2E_OUTPUT", os.path.join(BUILD, "e2e-output")), "gallery")
AXE = os.path.join(ROOT, "ui", "node_modules", "axe-core", "axe.min.js")
PROJECT = "proj-1"
# Typed in small letters, as writers often do: the script shows them in capitals.
SCENE = "int. bank - night"
SHOWN_SCENE = "INT. BANK - NIGHT"
SCENE_TEXT = "Ada's blue eyes caught the dawn light."

FINDINGS = {
    "errors": [issue("eyes", "Eye colour", "physical", "Ada's eyes are green in your Loremark.", "Ada's blue eyes", SCENE)],
    "warnings": [issue("dawn", "Time of day", "timeline", "The robbery happens at night.", "the dawn light", SCENE)],
}
ENTITIES = [
    {"id": "ent-ada", "name": "Ada", "type": "character", "description": "A thief with green eyes.", "mention_count": 4},
    {"id": "ent-keep", "name": "The Keep", "type": "location", "description": "A ruined fortress."},
]
SEARCH = {"total": 2, "results": [
    {"id": "ent-ada", "type": "entity", "name": "Ada", "metadata": {"entityType": "character"}},
    {"id": "rule-eyes", "type": "rule", "name": "Ada: eye_color", "metadata": {"rule_type": "attribute"}},
]}
EVENTS = {"ordering_basis": "chronological", "total": 3, "events": [
    {"id": "ev-1", "name": "The robbery", "timestamp_normalized": "day 1", "participants": ["Ada"], "location": "The bank"},
    {"id": "ev-2", "name": "The escape", "timestamp_normalized": "day 2", "participants": ["Ada"]},
    {"id": "ev-3", "name": "The Keep burns", "timestamp_normalized": "day 9", "location": "The Keep"},
]}

SIZES = {"default": (480, 760), "wide": (1280, 800)}

# Answers once the page's running finite animations and transitions have ended and two frames
# have been drawn since: what a screenshot then shows is the state reached, not a step on the way
# to it. A page still moving after 10 s is taken as it is then.
SETTLED = """
const done = arguments[arguments.length - 1];
let answered = false;
const frames = (n) => (n ? requestAnimationFrame(() => frames(n - 1)) : answered || ((answered = true), done(true)));
const moving = document.getAnimations().filter((a) => a.playState === 'running' && a.effect
  && a.effect.getComputedTiming().endTime !== Infinity);
Promise.all(moving.map((a) => a.finished.catch(() => null))).then(() => frames(2));
setTimeout(() => frames(2), 10000);
"""


def seed_double():
    """Every check finds the two findings; the Loremark, search and timeline have their data."""
    double_call("POST", "/__double/switches", {"seededFindings": FINDINGS})
    double_call("POST", "/__double/lookups", {"entities": ENTITIES, "search": SEARCH, "timeline": EVENTS})


def fdx(scene_heading, action, cue="ada", line="I never miss."):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="no" ?>\n'
            '<FinalDraft DocumentType="Script" Template="No" Version="4">\n<Content>\n'
            f'<Paragraph Type="Scene Heading" Number="1"><Text>{scene_heading}</Text></Paragraph>\n'
            f'<Paragraph Type="Action"><Text>{action}</Text></Paragraph>\n'
            f'<Paragraph Type="Character"><Text>{cue}</Text></Paragraph>\n'
            f'<Paragraph Type="Dialogue"><Text>{line}</Text></Paragraph>\n'
            f'<Paragraph Type="Character"><Text>{cue.upper()} (CONT\'D)</Text></Paragraph>\n'
            '<Paragraph Type="Dialogue"><Text>Not once.</Text></Paragraph>\n'
            '<Paragraph Type="Transition"><Text>cut to:</Text></Paragraph>\n'
            '</Content>\n</FinalDraft>\n')


# What one screen is checked for on the page itself; each list names the elements at fault.
INSPECT = r"""
const W = window.innerWidth;
const describe = (el) => {
  const cls = typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\s+/).slice(0, 2).join('.') : '';
  const text = (el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40);
  return `${el.tagName.toLowerCase()}${cls}${text ? ` "${text}"` : ''}`;
};
const shown = (el) => {
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return false;
  const s = getComputedStyle(el);
  return s.visibility !== 'hidden' && s.display !== 'none';
};
const clipped = (el) => {
  for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
    const o = getComputedStyle(a).overflowX;
    if (o !== 'visible') return a.getBoundingClientRect().right <= W + 1 && a.getBoundingClientRect().left >= -1;
  }
  return false;
};
const all = [...document.body.querySelectorAll('*')].filter((el) => !el.closest('svg') && shown(el));
const wide = [];
const pageWidth = document.documentElement.scrollWidth;
if (pageWidth > W + 1) wide.push(`the page scrolls sideways: ${pageWidth} px in a ${W} px window`);
for (const el of all) {
  const r = el.getBoundingClientRect();
  if ((r.right > W + 1 || r.left < -1) && !clipped(el)) wide.push(`${describe(el)}: ${Math.round(r.left)} to ${Math.round(r.right)} px`);
}

// The browser's own look of each kind of control, from a shadow root no page rule reaches.
const host = document.createElement('div');
document.body.append(host);
const shadow = host.attachShadow({ mode: 'open' });
const own = {};
const keys = {
  button: ['background-color', 'border-top-style', 'border-top-width', 'padding-left', 'border-top-left-radius'],
  ul: ['list-style-type', 'padding-left', 'margin-top'],
  ol: ['list-style-type', 'padding-left', 'margin-top'],
  dl: ['margin-top', 'margin-bottom'],
  dd: ['margin-left'],
  fieldset: ['border-top-style', 'border-top-width', 'padding-left'],
  blockquote: ['margin-left', 'margin-right'],
  select: ['background-color', 'border-top-style', 'border-top-width', 'padding-left', 'border-top-left-radius'],
  'input[type=checkbox]': ['appearance', 'width'],
  'input[type=radio]': ['appearance', 'width'],
  'input[type=text]': ['background-color', 'border-top-style', 'border-top-width', 'padding-left', 'border-top-left-radius'],
  progress: ['appearance'],
};
for (const sel of Object.keys(keys)) {
  const [tag, type] = sel.match(/^(\w+)(?:\[type=(\w+)\])?$/).slice(1);
  const el = document.createElement(tag);
  if (type) el.type = type;
  shadow.append(el);
  const s = getComputedStyle(el);
  own[sel] = keys[sel].map((k) => s.getPropertyValue(k));
}
const defaults = [];
for (const sel of Object.keys(keys)) {
  for (const el of document.body.querySelectorAll(sel)) {
    if (!shown(el) || host.contains(el)) continue;
    const s = getComputedStyle(el);
    if (keys[sel].every((k, i) => s.getPropertyValue(k) === own[sel][i])) defaults.push(`${sel} as the browser draws it: ${describe(el)}`);
  }
}
host.remove();

// Icons drawn with characters: an emoji or a symbol a desktop without that font shows as a box.
const ICON_CHARS = /[\p{Extended_Pictographic}\u2190-\u21ff\u2300-\u23ff\u25a0-\u25ff\u2600-\u27bf\u2b00-\u2bff\u00d7\ufe0f]/u;
const glyphs = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const el = n.parentElement;
  if (!el || !shown(el) || el.closest('svg, script, style, [data-gallery-skip]')) continue;
  // A times sign after a figure ("4×", a count) is writing, not an icon.
  const m = n.textContent.replace(/\d\u00d7/g, '').match(ICON_CHARS);
  if (m) glyphs.push(`${JSON.stringify(m[0])} in ${describe(el)}`);
}
return { wide: wide.slice(0, 12), defaults: defaults.slice(0, 12), glyphs: glyphs.slice(0, 12) };
"""

AXE_RUN = """
const done = arguments[arguments.length - 1];
window.axe.run(document, { resultTypes: ['violations'] }).then(
  (r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) =>
    `${v.impact} ${v.id}: ${v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(', ')}`)),
  (e) => done([`axe did not run: ${e}`]));
"""

FOCUSED = """
const el = document.activeElement;
if (!el || el === document.body) return null;
const name = el.getAttribute('aria-label') || el.labels?.[0]?.textContent || el.textContent || '';
return { tag: el.tagName.toLowerCase(), role: el.getAttribute('role'), text: name.trim().replace(/\\s+/g, ' ').slice(0, 80),
         selected: el.getAttribute('aria-selected'), dialog: !!el.closest('[role=dialog], [role=alertdialog]'),
         settings: !!el.closest('[data-settings-page]') };
"""


class Desk(PageActions, BrowserSignIn, DoubleProgram):
    """A private desktop in one colour scheme, the script on it, and the program at one window size."""
    SCHEME = "light"
    SIZE = "default"
    READY = "return !!(window.__QC_E2E__ && document.querySelector('[data-account-status]'))"

    @classmethod
    def prepare_desktop(cls):
        super().prepare_desktop()
        settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "gtk-3.0")
        os.makedirs(settings, exist_ok=True)
        # GTK reads its dark preference once, at the program's start; it reaches the page.
        with open(os.path.join(settings, "settings.ini"), "w", encoding="utf-8") as f:
            f.write(f"[Settings]\ngtk-application-prefer-dark-theme={1 if cls.SCHEME == 'dark' else 0}\n")
        cls.desk = os.path.realpath(os.path.join(cls.tmp.name, "desk"))
        os.makedirs(cls.desk)
        cls.script = os.path.join(cls.desk, "Heist.fdx")
        pathlib.Path(cls.script).write_text(fdx(SCENE, SCENE_TEXT))
        os.makedirs(OUTPUT, exist_ok=True)

    @classmethod
    def start_program(cls):
        super().start_program()
        cls.resize(cls.SIZE)

    @classmethod
    def resize(cls, size):
        """The main window at one of the sizes, once its page has been laid out at that width."""
        width, height = SIZES[size]
        cls.driver.set_window_size(width, height)
        cls.wait_for(lambda: width / 2 < cls.driver.execute("return innerWidth") <= width)
        cls.driver.execute_async(SETTLED)

    # ---- the onboarding by pointer, for the gallery and where a keyboard task failed ------------

    def onboarding_preview(self):
        self.run_script("(window.__QC_E2E_DIALOG__ ||= []).push(arguments[0]); return true", self.script)
        self.press("Add Final Draft manuscript")
        self.wait_text("Where should this book live?", 60)

    def onboarding_indexing(self):
        # The uploads wait a little at the double, so the indexing step stays long enough to be
        # captured at both sizes.
        double_call("POST", "/__double/fault", {"route": "sync", "delayMs": 8000})
        if not self.run_script("return !!document.querySelector('input[type=radio]:checked, [role=radio][aria-checked=true]')"):
            self.choose('[role="radio"][value="new"]', True)
        self.press("Start indexing")
        self.wait_for(lambda: self.run_script("return !!document.querySelector('[role=progressbar], progress')") or "Indexing" in self.text(), 30)

    def onboarding_first_check(self):
        double_call("POST", "/__double/fault", {"route": "sync"})
        self.wait_text("All set", 120)
        self.wait_for(lambda: "Checking your manuscript…" not in self.text(), 90)

    def dashboard_findings(self):
        self.press("Open Quenbrix")
        self.wait_for(lambda: shell_nav.screen(self.driver) == "tabs", 60)
        self.wait_text("Eye colour", 90)
        self.assertIn(SHOWN_SCENE, self.text())


class Gallery(Desk):
    """One program start per colour scheme; its one case walks through every screen and state in
    the order a writer meets them, at the class's size, and captures each at both sizes."""

    def setUp(self):
        self.problems = {}

    # ---- looking at one screen ----------------------------------------------------------------------

    def sizes(self):
        """The sizes a screen is captured at, the walk's own first; the mini window has a size of
        its own, whatever the main window's."""
        others = [size for size in SIZES if size != self.SIZE]
        if self.driver.current_handle() != self.main_handle:
            return [(self.SIZE, None)] + [(size, None) for size in others]
        return [(self.SIZE, None)] + [(size, self.SIZE) for size in others]

    def at_sizes(self, look):
        """Looks at the screen at each size, and leaves the main window at the walk's size."""
        for size, back in self.sizes():
            if back:
                self.resize(size)
            try:
                look(size)
            finally:
                if back:
                    self.resize(back)

    def capture(self, name):
        """Saves the screen as it is now at each size and notes what is wrong with it."""
        self.at_sizes(lambda size: self.capture_at(name, size))

    def capture_at(self, name, size):
        self.driver.execute_async(SETTLED)
        png = base64.b64decode(self.driver.screenshot())
        path = os.path.join(OUTPUT, f"{name}-{self.SCHEME}-{size}.png")
        with open(path, "wb") as f:
            f.write(png)
        found = self.driver.execute(INSPECT)
        if not self.driver.execute("return !!window.axe"):
            self.driver.execute(pathlib.Path(AXE).read_text() + "\nreturn true;")
        found["axe"] = self.driver.execute_async(AXE_RUN)
        problems = [f"{kind}: {p}" for kind, listed in found.items() for p in listed]
        if problems:
            self.problems[f"{name} ({size})"] = problems
        print(f"gallery: {path}: {len(problems)} problem(s)", file=sys.stderr)

    def capture_pages(self, name, container):
        """Screenshots down a long screen at each size, one window height at a time; the whole
        screen was inspected once already, so these are only saved."""
        self.at_sizes(lambda size: self.capture_pages_at(name, container, size))

    def capture_pages_at(self, name, container, size):
        scroller = (f"(() => {{ for (let e = document.querySelector({container!r}); e; e = e.parentElement) "
                    "if (e.scrollHeight > e.clientHeight + 1 && getComputedStyle(e).overflowY !== 'visible') return e; "
                    "return document.scrollingElement; })()")
        pages = self.run_script(f"const e = {scroller}; return Math.ceil(e.scrollHeight / e.clientHeight)")
        for i in range(1, min(pages, 12)):
            self.run_script(f"const e = {scroller}; e.scrollTop = arguments[0] * e.clientHeight; return true", i)
            self.driver.execute_async(SETTLED)
            with open(os.path.join(OUTPUT, f"{name}-{i + 1}-{self.SCHEME}-{size}.png"), "wb") as f:
                f.write(base64.b64decode(self.driver.screenshot()))
        self.run_script(f"{scroller}.scrollTop = 0; return true")

    def report(self):
        lines = [f"{name}:\n  " + "\n  ".join(found) for name, found in self.problems.items()]
        self.assertEqual(self.problems, {}, f"{len(self.problems)} screen(s) with problems ({self.SCHEME}):\n" + "\n".join(lines))

    def step(self, name, reach):
        """Reaches a state and captures it; a state that cannot be reached is its screen's problem,
        and the walk goes on with the next one."""
        try:
            reach()
        except Exception as e:  # the walk must report every screen, not stop at the first
            self.problems[name] = [f"not reached: {e}"]
            print(f"gallery: {name}: not reached: {e}; page: {self.text()[:300]!r}", file=sys.stderr)
            return False
        self.capture(name)
        return True

    # ---- the states, in the order a writer meets them ------------------------------------------------

    def startup(self):
        # A first start without an account opens on the sign-in, or on a screen offering it.
        self.wait_for(lambda: "Sign in" in self.text(), 60)

    def settings_signed_out(self):
        shell_nav.open_settings(self.driver)
        self.wait_text("Sign in with Quenbrix")

    def signed_in(self):
        self.click("Sign in with Quenbrix")
        self.wait_text("Ada Writer", 60)

    def onboarding_welcome(self):
        shell_nav.close_settings(self.driver)
        self.wait_for(lambda: shell_nav.screen(self.driver) == "onboarding", 60)
        self.wait_text("Link your manuscript")

    def finding_open(self):
        self.run_script("const h = [...document.querySelectorAll('[aria-expanded]')].find((b) => b.textContent.includes('Eye colour'));"
                        " h.click(); return true")
        self.wait_text("Not a real issue")

    def tab(self, label, wanted):
        def reach():
            shell_nav.choose_tab(self.driver, label)
            self.wait_text(wanted, 60)
        return reach

    def search_results(self):
        shell_nav.choose_tab(self.driver, "Search")
        box = self.wait_for(lambda: self.run_script(
            "return document.querySelector('input[type=search], input[placeholder=\"Search your Loremark...\"]')"))
        self.driver.send_keys(box, "Ada")
        self.wait_text("Ada: Eye color", 30)

    def settings_open(self):
        shell_nav.close_settings(self.driver)
        shell_nav.open_settings(self.driver)
        self.wait_text("Stop watching this manuscript")

    def stop_watching_dialog(self):
        self.press("Stop watching this manuscript")
        self.wait_for(lambda: self.run_script("return !!document.querySelector('[role=dialog], [role=alertdialog]')"))

    def dialog_closed(self):
        self.press("Cancel")
        self.wait_for(lambda: not self.run_script("return !!document.querySelector('[role=dialog], [role=alertdialog]')"))
        shell_nav.close_settings(self.driver)
        shell_nav.choose_tab(self.driver, "Dashboard")

    def read_error(self):
        pathlib.Path(self.script).write_text("<FinalDraft><Content><Paragraph")
        self.wait_text("Couldn't read your Final Draft file", 90)

    def read_again(self):
        pathlib.Path(self.script).write_text(fdx(SCENE, SCENE_TEXT + " Again."))
        self.wait_for(lambda: "Couldn't read your Final Draft file" not in self.text(), 90)

    def relink_card(self):
        self.moved = self.desk + "-moved"
        shutil.move(self.desk, self.moved)
        self.wait_text("Locate moved project…", 90)
        time.sleep(1)

    def relinked(self):
        moved = os.path.join(self.moved, "Heist.fdx")
        self.run_script("(window.__QC_E2E_DIALOG__ ||= []).push(arguments[0]); return true", moved)
        self.press("Locate moved project…")
        self.wait_for(lambda: "Locate moved project…" not in self.text(), 60)
        self.script = moved

    def notice_gallery(self):
        self.driver.navigate(PAGE + "?view=notices")
        self.wait_for(lambda: self.run_script("return document.querySelectorAll('[data-notice]').length") > 20)

    def mini_window(self):
        self.driver.navigate(PAGE)
        self.wait_for(lambda: self.driver.execute(self.READY), 60)
        main = self.driver.current_handle()
        self.invoke("set_floating_window", {"enabled": True})
        mini = find_other_window(self.driver, main, "return !!window.__QC_BRIDGE__ && location.href.includes('view=mini')", 60)
        self.driver.switch_to(mini)
        self.wait_for(lambda: self.run_script("return document.body.innerText.trim().length > 0"))
        self.mini_main = main

    def test_every_screen_and_state(self):
        seed_double()
        steps = [
            ("startup", self.startup),
            ("settings-signed-out", self.settings_signed_out),
            ("account", self.signed_in),
            ("onboarding-welcome", self.onboarding_welcome),
            ("onboarding-preview", self.onboarding_preview),
            ("onboarding-indexing", self.onboarding_indexing),
            ("onboarding-first-check", self.onboarding_first_check),
            ("dashboard-findings", self.dashboard_findings),
            ("dashboard-finding-open", self.finding_open),
            ("loremark", self.tab("Loremark", "The Keep")),
            ("search", self.search_results),
            ("timeline", self.tab("Timeline", "The robbery")),
            ("settings", self.settings_open),
            ("stop-watching-dialog", self.stop_watching_dialog),
            ("dashboard-again", self.dialog_closed),
            # Relinked before it is edited: a script carries no identifier, so an edited one is
            # not recognised at its new place.
            ("relink-card", self.relink_card),
            ("relinked", self.relinked),
            ("notice-read-error", self.read_error),
            ("notice-read-error-cleared", self.read_again),
            ("notice-cards", self.notice_gallery),
            ("mini-window", self.mini_window),
        ]
        for name, reach in steps:
            reached = self.step(name, reach)
            if name == "settings" and reached:
                self.capture_pages("settings", "[data-settings-page]")
            if name == "notice-cards" and reached:
                self.capture_pages("notice-cards", "[data-notice]")
            if name == "relink-card" and reached:
                self.one_notice_of_the_moved_project()
        self.uploads_keep_the_script_as_typed()
        self.report()

    def one_notice_of_the_moved_project(self):
        notices = self.run_script("return [...document.querySelectorAll('[data-notice], [data-relink-card], [data-banner=relink_required]')]"
                                  ".map((n) => n.dataset.notice ?? 'relink card')")
        if notices != ["relink card"] or "Reconnect in Settings" in self.text():
            self.problems.setdefault("relink-card", []).append(f"the moved project is told by {notices}, not by the relink card alone")

    def uploads_keep_the_script_as_typed(self):
        """What the script shows in capitals reaches the service as the writer typed it."""
        docs = double_call("GET", "/__double/documents")["documents"]
        contents = [double_call("GET", f"/__double/documents/{d['id']}")["content"] for d in docs]
        names = [d["name"] for d in docs]
        if not any(SCENE in c for c in contents) or any(SHOWN_SCENE in c for c in contents) or SHOWN_SCENE in names:
            self.problems["uploads"] = [f"the uploaded script is not as typed: names {names}, contents {contents}"]


class KeyboardOnly(Desk):
    """The writer's main tasks by keys alone (WebDriver key actions), with the focus asserted after
    each step."""

    def keys(self, *names):
        # Held as long as a quick finger does: a radio group moves the focus to the next choice in a
        # timer after the arrow went down, and takes the choice only while the arrow is held.
        self.driver.press_keys(*[tuple(KEYS[n] for n in k) if isinstance(k, tuple) else KEYS.get(k, k) for k in names], hold_ms=60)
        time.sleep(0.15)

    def focused(self):
        return self.run_script(FOCUSED)

    def tab_to(self, wanted, limit=60, within=False):
        """Presses Tab until the focus is on a control whose name is the text (or holds it, with
        `within`); fails past `limit` presses: the control cannot be reached by keys."""
        seen = []
        now = self.focused()
        for _ in range(limit):
            if now and (wanted in now["text"] if within else now["text"] == wanted):
                return now
            seen.append(now and now["text"])
            self.driver.press_keys(KEYS["tab"], hold_ms=60)
            # Each press is read once the focus has left where it was; two stops that look alike
            # are read after the while a slow machine takes to move the focus.
            before, end = now, time.time() + 2
            now = self.focused()
            while now == before and time.time() < end:
                time.sleep(0.05)
                now = self.focused()
        raise AssertionError(f"{wanted!r} is not reached by Tab; the focus went through {seen}")

    def until(self, check, what, limit=10):
        """Waits for the condition; failing, says what did not happen and where the focus is."""
        try:
            self.wait_for(check, limit)
        except AssertionError:
            raise AssertionError(f"{what}; the focus is on {self.focused()}") from None

    def focus_kept(self, step):
        """The focus is somewhere once the step's screen has settled; when it is not, that is
        reported and the task goes on, so the steps after it are tried too. The screen's text can
        be on the page a moment before the focus is moved to its first action, so this waits."""
        with self.subTest(step):
            try:
                self.wait_for(self.focused, 15)
            except AssertionError:
                self.fail(step)

    def assert_focus(self, text=None, **fields):
        now = self.wait_for(lambda: self.focused() or {"none": True}, 10)
        if text is not None:
            self.assertEqual(now.get("text"), text, now)
        for k, v in fields.items():
            self.assertEqual(now.get(k), v, now)
        return now

    # Each task starts from where the one before should have left the window; when that one failed,
    # the place is reached by other means, so every task's own faults are reported.
    def signed_in(self):
        if not self.store("!!s.token"):
            self.sign_in_through_the_browser()

    def linked(self):
        self.signed_in()
        if shell_nav.screen(self.driver) == "onboarding":
            if "Where should this book live?" not in self.text():
                self.onboarding_preview()
            self.onboarding_indexing()
            self.onboarding_first_check()
            self.dashboard_findings()
        shell_nav.show_tabs(self.driver)
        shell_nav.choose_tab(self.driver, "Dashboard")
        if "Eye colour" not in self.text():
            self.click("Check saved file again")
            self.wait_text("Eye colour", 90)

    def dialog_shown(self):
        return self.run_script("return !!document.querySelector('[role=dialog], [role=alertdialog]')")

    def test_the_main_tasks_by_keys_alone(self):
        seed_double()
        # A first start without an account opens on the sign-in, or on a screen offering it.
        self.wait_for(lambda: "Sign in" in self.text(), 60)
        with self.subTest("sign in"):
            if "Sign in with Quenbrix" not in self.text():
                self.tab_to("Sign in")
                self.keys("enter")
            self.wait_text("Sign in with Quenbrix")
            self.tab_to("Sign in with Quenbrix")
            self.keys("enter")
            self.wait_for(lambda: self.store("!!s.token"), 60)
            # After sign-in the focus lands on the first action, not on the page.
            self.wait_for(lambda: shell_nav.screen(self.driver) not in ("restoring", "checking"), 30)
            self.focus_kept("the focus is dropped after sign-in")
        with self.subTest("link a manuscript"):
            self.signed_in()
            if shell_nav.settings_open(self.driver):
                self.tab_to("Back")
                self.keys("enter")
            self.wait_for(lambda: shell_nav.screen(self.driver) == "onboarding", 60)
            self.run_script("(window.__QC_E2E_DIALOG__ ||= []).push(arguments[0]); return true", self.script)
            self.tab_to("Add Final Draft manuscript", within=True)
            self.keys("enter")
            self.wait_text("Where should this book live?", 60)
            self.focus_kept("the focus is dropped after the manuscript was chosen")
            if not self.run_script("return !!document.querySelector('input[type=radio]:checked, [role=radio][aria-checked=true]')"):
                # A radio group is one stop of Tab; its choices are taken with the arrow keys.
                self.tab_to("Add to a book I already have")
                self.keys("down")
                self.assert_focus("Start a new book")
            self.tab_to("Start indexing")
            self.keys("enter")
            self.wait_text("All set", 120)
            self.tab_to("Open Quenbrix")
            self.keys("enter")
            self.wait_for(lambda: shell_nav.screen(self.driver) == "tabs", 60)
        with self.subTest("open a finding and classify it"):
            self.linked()
            self.wait_text("Eye colour", 90)
            self.tab_to("Eye colour", 80, within=True)
            self.keys("enter")
            self.wait_text("Not a real issue")
            self.tab_to("Not a real issue")
            self.keys("enter")
            self.wait_text("Finding hidden from this list.", 30)
            self.focus_kept("the focus is dropped after the finding was classified")
            self.assertEqual(len(double_call("GET", "/__double/classifications")["classifications"]), 1)
        with self.subTest("every tab and back"):
            self.linked()
            self.tab_to("Dashboard")
            self.assert_focus("Dashboard", role="tab", selected="true")
            for label in ("Loremark", "Search", "Timeline"):
                self.keys("right")
                self.assert_focus(label, role="tab", selected="true")
            for label in ("Search", "Loremark", "Dashboard"):
                self.keys("left")
                self.assert_focus(label, role="tab", selected="true")
        with self.subTest("Settings open and close"):
            self.linked()
            self.tab_to("Settings")
            self.keys("enter")
            self.until(lambda: shell_nav.settings_open(self.driver), "Enter on the gear did not open Settings")
            self.assert_focus(settings=True)
            self.keys("escape")
            self.until(lambda: not shell_nav.settings_open(self.driver), "Escape did not close Settings")
            self.assert_focus("Settings")
        with self.subTest("the stop-watching dialog"):
            self.linked()
            self.tab_to("Settings")
            self.keys("enter")
            self.wait_for(lambda: shell_nav.settings_open(self.driver))
            self.tab_to("Stop watching this manuscript", 120)
            self.keys("enter")
            self.wait_for(self.dialog_shown)
            self.assert_focus(dialog=True)
            self.keys("escape")
            self.until(lambda: not self.dialog_shown(), "Escape did not close the stop-watching dialog")
            self.assert_focus("Stop watching this manuscript")
            self.assertIn(self.script, self.store("s.watchedPaths"))


# One class, so one program start, per colour scheme (GTK reads it at the start only); each walks
# at one of the sizes, so the writer's way through the screens is taken at both.
class GalleryLight(Gallery):
    SCHEME, SIZE = "light", "default"


class GalleryDark(Gallery):
    SCHEME, SIZE = "dark", "wide"


class KeyboardOnlyRun(KeyboardOnly):
    pass


def load_tests(loader, tests, pattern):
    """The runs of the classes above only: their bases are cases too, and would start the program
    once more each."""
    suite = unittest.TestSuite()
    for case in (GalleryLight, GalleryDark, KeyboardOnlyRun):
        suite.addTests(loader.loadTestsFromTestCase(case))
    return suite


if __name__ == "__main__":
    unittest.main(verbosity=2)
