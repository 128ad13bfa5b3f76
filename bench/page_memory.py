#!/usr/bin/env python3
"""The page's own cost, in the real program (the end-to-end build, its page pointed at the service
double), one program per case; bench/user_speed.py runs it and sets its figures beside the native
ones. Each case prints one line of JSON:

  screenplay  the web process's and the program's resident memory after the first sync of the
              40 MB screenplay (the one user_speed.py makes, passed as --input);
  project     the same after the first sync of a Scrivener project (--input: a bundle of 5,000
              documents);
  check       CPU of the web process and of the program for each automatic check of one changed
              chapter of a project (--input), after its first sync, over --rounds saves, and how
              far each moved the main area's scroll (QC_PAGE_SCROLL_LOG=1 prints each check's
              scrolls, focus moves and the check panel's heights to the error output; --trace S
              follows each check from its save until S s after it ends, in place of the 1 s the
              case waits, and prints to the error output, per 100 ms from the check's end, the
              web process's CPU, its busiest threads and the page's running animations);
  saves       proportional memory (PSS) of all the program's processes after linking three
              manuscripts (made here) and after --saves saves, each waited for until its
              automatic check ended; beside it their own part of it (anonymous memory, without
              their share of the libraries, which moves with the other web views running on
              the machine) (--every N prints the memory and what the page holds every
              N saves to the error output).

Memory is read once the page has been quiet for --settle seconds (the engine frees on its own
timers), the peak of the web process's RSS over the case as well. Run under a display and a bus of
its own:
  QC_E2E_BUILD_DIR=$PWD/build-e2e QC_E2E_SERVICE_PORT=<port> \\
    xvfb-run -a dbus-run-session -- python3 bench/page_memory.py CASE [--input PATH]
"""
import argparse
import json
import os
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from browser_sign_in import BrowserSignIn  # noqa: E402
from desktop_e2e import processes_under, web_processes  # noqa: E402
from double_program import DoubleProgram  # noqa: E402
from sync_e2e import screenplay, scrivener_project, uuid_of, write_document  # noqa: E402

PROJECT_ID = "proj-1"

# A sync of one manuscript through its source session, as a check's own sync runs; its outcomes
# land in __qcSyncs. Saves are not followed here: the page's automatic checks sync them.
SYNCS = """
window.__qcSyncs = window.__qcSyncs || [];
window.__qcSync = window.__qcSync || ((path) => {
  const session = window.__QC_E2E__.sessions() && window.__QC_E2E__.sessions().contextFor(path);
  if (!session) { window.__qcSyncs.push({ path, error: "no ready session" }); return; }
  session.syncDocument({ onSourceUnits: () => {} }).then(
    () => window.__qcSyncs.push({ path, ok: true }),
    (e) => window.__qcSyncs.push({ path, error: String((e && e.message) || e) }));
});
return true;
"""
# What a check moves of the main area: every scroll of it, every focus that lands, and the heights of
# the check panel's parts whenever one changes, each with the time it came at.
SCROLL_WATCH = """
const main = document.querySelector("main"), panel = document.querySelector("section[data-check-panel]");
const log = window.__qcScrolls = [];
const at = () => Math.round(performance.now());
document.addEventListener("scroll", (e) => {
  const el = e.target === document ? document.scrollingElement : e.target;
  log.push({ t: at(), scroll: el.scrollTop, height: el.scrollHeight, view: el.clientHeight,
    on: el === main ? "main" : el.tagName + "." + el.className.slice(0, 40) });
}, { passive: true, capture: true });
document.addEventListener("focusin", (e) => log.push({ t: at(), focus: e.target.tagName + (e.target.textContent || "").slice(0, 20),
  scroll: main.scrollTop }));
if (panel) {
  const sizes = new ResizeObserver(() => log.push({ t: at(), panel: panel.offsetHeight, parts: [...panel.children].map((c) => c.offsetHeight),
    scroll: main.scrollTop }));
  sizes.observe(panel);
}
return true;
"""
# What the page animates, sampled every 100 ms beside the thread trace (--trace).
PAGE_TRACE = """
const log = window.__qcTrace = [];
const named = (el) => !el ? "?" : el.tagName.toLowerCase() + (el.dataset && el.dataset.slot ? "[" + el.dataset.slot + "]" : "")
  + (typeof el.className === "string" && el.className ? "." + el.className.split(" ").slice(0, 3).join(".") : "");
clearInterval(window.__qcTraceTimer);
window.__qcTraceTimer = setInterval(() => {
  const running = document.getAnimations().filter((a) => a.playState === "running")
    .map((a) => (a.animationName || a.transitionProperty || "animation") + "@" + named(a.effect && a.effect.target));
  log.push({ t: performance.now(), running: [...new Set(running)].slice(0, 6), count: running.length });
}, 100);
return performance.now();
"""
# What the page holds, counted: the query cache's entries (with the JSON length of their data), the
# store's fields (JSON length, and the length of each list or map), the elements in the document.
INVENTORY = """
const e2e = window.__QC_E2E__, size = (v) => { try { return JSON.stringify(v)?.length ?? 0; } catch { return -1; } };
const queries = e2e.queries && e2e.queries();
const entries = queries ? queries.getQueryCache().getAll().map((q) => ({ key: JSON.stringify(q.queryKey).slice(0, 80),
  size: size(q.state.data), observers: q.getObserversCount() })) : null;
const state = e2e.store.getState(), fields = {};
for (const [k, v] of Object.entries(state)) if (typeof v !== "function") fields[k] = size(v);
const s = e2e.sessions && e2e.sessions();
return { queries: entries, mutations: queries ? queries.getMutationCache().getAll().length : null, store: fields,
  elements: document.getElementsByTagName("*").length, storage: size(Object.assign({}, localStorage)) };
"""
TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_mib(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE / (1 << 20)


def pss_parts(pid):
    """The PSS of a process by kind, in MiB: "Pss" in all, "Pss_Anon" its own memory (the heap,
    the engine's), "Pss_File" its share of mapped files: the libraries are shared with every
    other process that maps them, so that part falls and rises with how many others run beside it
    (other web views on the machine), whatever the page does."""
    parts = {"Pss": 0.0, "Pss_Anon": 0.0, "Pss_File": 0.0, "Pss_Shmem": 0.0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key = line.split(":", 1)[0]
                if key in parts:
                    parts[key] = int(line.split()[1]) / 1024
    except OSError:
        pass
    return parts


def pss_mib(pid):
    return pss_parts(pid)["Pss"]


def engine_mappers():
    """How many processes on the machine map the web engine's library: the more there are, the
    smaller each one's share of its pages in the PSS."""
    n = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/maps") as f:
                    n += any("libwebkit2gtk" in line for line in f)
            except OSError:
                pass
    return n


def own_mib(pid):
    """The part of the PSS that is the process's own: anonymous and shared memory, not files."""
    parts = pss_parts(pid)
    return parts["Pss_Anon"] + parts["Pss_Shmem"]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class PeakWatch:
    """The largest RSS of a process, sampled every 50 ms."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0.0, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            try:
                self.peak = max(self.peak, rss_mib(self.pid))
            except OSError:
                return
            self.stop.wait(0.05)

    def end(self):
        self.stop.set()
        self.thread.join()
        return self.peak


def thread_cpu(pids):
    """The CPU time in ns of every thread of `pids`, by (pid, tid), with the thread's name."""
    found = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    found[(pid, int(tid))] = (name, int(f.read().split()[0]))
            except (OSError, ValueError, IndexError):
                pass
    return found


class ThreadTrace:
    """The CPU of every thread of `pids`, sampled every 100 ms, to place a burst in time and name
    the threads it ran on."""

    def __init__(self, pids):
        self.pids, self.samples, self.stop = pids, [], threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            self.samples.append((time.monotonic(), thread_cpu(self.pids)))
            self.stop.wait(0.1)

    def end(self):
        self.stop.set()
        self.thread.join()
        return self.samples


def trace_rows(samples, origin, page_log, page_origin):
    """One row per sample interval: its time from `origin` (s), the web process's CPU in it (ms),
    its three busiest threads by name, and the animations the page had running in it."""
    rows = []
    for (t0, a), (t1, b) in zip(samples, samples[1:]):
        by_name = {}
        for key, (name, ns) in b.items():
            # A pool's threads are numbered (llvmpipe-0, llvmpipe-1, ...): one figure for the pool.
            pool = name.rstrip("0123456789").rstrip("-") or name
            by_name[pool] = by_name.get(pool, 0) + ns - a.get(key, (name, 0))[1]
        busy = sorted(((ns / 1e6, name) for name, ns in by_name.items() if ns > 0), reverse=True)
        page_t0, page_t1 = (t0 - origin) * 1000 + page_origin, (t1 - origin) * 1000 + page_origin
        running = sorted({r for e in page_log if page_t0 <= e["t"] < page_t1 for r in e["running"]})
        rows.append({"t": round(t0 - origin, 2), "ms": round(sum(ms for ms, _ in busy), 1),
                     "threads": [f"{name}:{ms:.0f}" for ms, name in busy[:3]], "running": running})
    return rows


class Page(BrowserSignIn, DoubleProgram):
    def runTest(self):  # the cases are the functions below, run from main()
        pass

    def signed_in(self):
        if not self.driver.execute("return !!window.__QC_E2E__.store.getState().token"):
            self.sign_in_through_the_browser()
        self.assertIs(self.driver.execute(SYNCS), True)

    def link(self, path, frequency="manual"):
        self.link_by_script(path, PROJECT_ID)
        self.driver.execute("window.__QC_E2E__.store.getState().updateSourceSettings(arguments[0], { frequency: arguments[1] }); return true",
                            path, frequency)
        self.wait_for(lambda: self.driver.execute(
            "const s = window.__QC_E2E__.sessions(); return !!(s && s.contextFor(arguments[0]))", path), 120)

    def first_sync(self, path, limit=600):
        before = len(self.outcomes(path))
        # Started and waited for from here: a script's answer may take no longer than the driver's limit.
        self.driver.execute("window.__qcSync(arguments[0]); return true", path)
        self.wait_for(lambda: len(self.outcomes(path)) > before, limit)
        outcome = self.outcomes(path)[before]
        if not outcome.get("ok"):
            raise AssertionError(f"the first sync of {path} failed: {outcome}")

    def outcomes(self, path):
        return [o for o in self.driver.execute("return window.__qcSyncs") if o["path"] == path]

    def validation(self, path):
        return self.driver.execute(
            "const m = window.__QC_E2E__.store.getState().manuscripts[arguments[0]];"
            " return { status: m?.validation?.status ?? null, done: m?.validation?.completedSaveRevision ?? null,"
            " observed: m?.sync?.observedSaveRevision ?? 0 }", path)

    def saved_and_checked(self, path, save, limit=120):
        """Runs `save`, then waits until the page saw the save and its automatic check ended."""
        before = self.validation(path)["observed"]
        save()
        self.wait_for(lambda: self.validation(path)["observed"] > before, limit)
        self.wait_for(lambda: (lambda v: v["status"] in ("complete", "error") and v["done"] is not None
                               and v["done"] >= v["observed"])(self.validation(path)), limit)

    def processes(self):
        pid = self.instance_pid()
        return pid, web_processes(pid)


def settle(seconds):
    time.sleep(seconds)


def case_first_sync(page, path, settle_s):
    page.signed_in()
    program, webs = page.processes()
    watch = PeakWatch(webs[0])
    page.link(path)
    start = time.monotonic()
    page.first_sync(path)
    took = time.monotonic() - start
    settle(settle_s)
    return {"web_rss_mib": sum(rss_mib(w) for w in webs), "web_peak_mib": watch.end(), "program_rss_mib": rss_mib(program),
            "first_sync_s": took}


def case_check(page, bundle, chapter, rounds, settle_s, trace_s=0.0):
    page.signed_in()
    program, webs = page.processes()
    page.link(bundle, "on_save")
    page.first_sync(bundle)
    settle(settle_s)
    web, native, moved = [], [], []
    page.assertIs(page.driver.execute(SCROLL_WATCH), True)
    for n in range(rounds):
        start = page.driver.execute("window.__qcScrolls.length = 0; const m = document.querySelector('main'); return m.scrollTop")
        if trace_s:
            page.driver.execute(PAGE_TRACE)
            trace, saved = ThreadTrace(webs), time.monotonic()
        w0, p0 = sum(cpu_seconds(w) for w in webs), cpu_seconds(program)
        page.saved_and_checked(bundle, lambda: write_document(bundle, chapter, f"Chapter one, save {n}: the lantern keeper came back."))
        if trace_s:
            ended, page_ended = time.monotonic(), page.driver.execute("return performance.now()")
            time.sleep(trace_s)
            samples = trace.end()
            page_log = page.driver.execute("clearInterval(window.__qcTraceTimer); return window.__qcTrace")
            print(json.dumps({"check": n, "saved_s": round(saved - ended, 2)}), file=sys.stderr)
            for row in trace_rows(samples, ended, page_log, page_ended):
                print(json.dumps(row), file=sys.stderr)
        else:
            # What the check set going (drawing, the engine's collection) ends shortly after it.
            time.sleep(1.0)
        web.append(sum(cpu_seconds(w) for w in webs) - w0)
        native.append(cpu_seconds(program) - p0)
        log = page.driver.execute("return window.__qcScrolls")
        if os.environ.get("QC_PAGE_SCROLL_LOG"):
            print(json.dumps(log), file=sys.stderr)
        scrolls = [e["scroll"] for e in log if e.get("on") == "main"]
        moved.append(sum(abs(b - a) for a, b in zip([start] + scrolls, scrolls)))
    return {"web_cpu_s": web, "program_cpu_s": native, "main_scroll_moved_px": moved}


def case_saves(page, folder, saves, settle_s, every=0):
    page.signed_in()
    program, _ = page.processes()
    docs = [(uuid_of(i, "A"), f"Chapter {i}", f"Chapter {i}, first draft. " * 40) for i in range(1, 41)]
    novel = scrivener_project(folder, "Novel", "11111111-2222-4333-8444-555555555555", docs)
    notes = scrivener_project(folder, "Notes", "22222222-2222-4333-8444-555555555555",
                              [(uuid_of(i, "B"), f"Note {i}", f"Note {i}. " * 30) for i in range(1, 21)])
    scenes = [(f"INT. ROOM {i} - NIGHT", f"Mara waits by door {i}. " * 20) for i in range(1, 81)]
    script = screenplay(folder, "Heist", scenes)
    paths = [novel, notes, script]
    for path in paths:
        page.link(path, "on_save")
        page.first_sync(path)
    settle(settle_s)

    def total(of=pss_mib):
        return sum(of(p) for p in [program] + processes_under(program))
    linked, linked_own, linked_mappers = total(), total(own_mib), engine_mappers()
    by_process, own_by_process = {}, {}
    webs = web_processes(program)

    def sample(n):
        if every and n % every == 0:
            print(json.dumps({"saves": n, "web_rss_mib": round(sum(rss_mib(w) for w in webs), 1),
                              "web_pss_mib": round(sum(pss_mib(w) for w in webs), 1), "web_own_mib": round(sum(own_mib(w) for w in webs), 1),
                              "total_pss_mib": round(total(), 1), "total_own_mib": round(total(own_mib), 1),
                              "engine_mappers": engine_mappers(),
                              "page": page.driver.execute(INVENTORY)}), file=sys.stderr, flush=True)
    sample(0)
    for n in range(saves):
        path = paths[n % 3]
        if path == script:
            edited = list(scenes)
            edited[n % len(scenes)] = (edited[n % len(scenes)][0], f"Mara leaves, save {n}. " * 20)
            page.saved_and_checked(path, lambda: screenplay(folder, "Heist", edited))
        else:
            prefix = "A" if path == novel else "B"
            page.saved_and_checked(path, lambda: write_document(path, uuid_of(1 + n % 20, prefix), f"Written again, save {n}. " * 40))
        sample(n + 1)
    settle(settle_s)
    after, after_own, after_mappers = total(), total(own_mib), engine_mappers()
    for p in [program] + processes_under(program):
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f"{f.read().strip()}:{p}"
            by_process[name], own_by_process[name] = round(pss_mib(p), 1), round(own_mib(p), 1)
        except OSError:
            pass
    return {"linked_pss_mib": linked, "saves_pss_mib": after, "linked_own_mib": linked_own, "saves_own_mib": after_own,
            "saves": saves, "by_process": by_process, "own_by_process": own_by_process,
            "engine_mappers": {"linked": linked_mappers, "saves": after_mappers}}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=("screenplay", "project", "check", "saves"))
    ap.add_argument("--input")
    ap.add_argument("--chapter", help="the uuid of the document the check case saves again")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--saves", type=int, default=100)
    ap.add_argument("--settle", type=float, default=15.0)
    ap.add_argument("--trace", type=float, default=0.0, help="check: follow each check for this many seconds after it ends")
    ap.add_argument("--every", type=int, default=0, help="saves case: every so many saves, print the memory and what the page holds"
                    " to the error output")
    args = ap.parse_args()
    Page.setUpClass()
    try:
        page = Page()
        if args.case in ("screenplay", "project"):
            answer = case_first_sync(page, args.input, args.settle)
        elif args.case == "check":
            answer = case_check(page, args.input, args.chapter, args.rounds, args.settle, args.trace)
        else:
            with tempfile.TemporaryDirectory() as folder:
                answer = case_saves(page, os.path.realpath(folder), args.saves, args.settle, args.every)
    finally:
        Page.tearDownClass()
    print(json.dumps(answer))


if __name__ == "__main__":
    main()
