#!/usr/bin/env python3
"""Idle wake-ups of the desktop program watching three manuscripts with no saves, counted for
every process of it (the program, WebKitWebProcess, WebKitNetworkProcess and any other child)
from the context switches of all their threads in /proc, over `--seconds`:

    xvfb-run -a dbus-run-session -- python3 bench/desktop_idle.py [--seconds 60] [--threads]
        bench_desktop_program (which starts as src/main.cpp does), signed out, its page starting
        the watches;
    QC_E2E_BUILD_DIR=$PWD/build-e2e QC_E2E_SERVICE_PORT=<port> \\
    xvfb-run -a dbus-run-session -- python3 bench/desktop_idle.py --signed-in [--visible] ...
        the end-to-end build signed in at the service double, the manuscripts linked.

Prints wake-ups a second and CPU seconds a minute for each process and for the whole program;
`--threads` adds each thread's share (by its name), to find what wakes; `--strace FOLDER` then
traces each process for 20 s. The watches' passes every 500 ms are two a second for each manuscript.

On the shared 8-core build machine (load 15 to 30), 20-40 s counts: signed out 6.85-6.92 a second
for the whole program (the program 6.45, of which 6.0 the three watches' passes, 0.2 WebKit's
memory pressure monitor reading /proc/meminfo every 5 s and 0.2 its main loop; the web process
0.4, the network process 0); signed in with the manuscripts linked to no project 6.85 (window
closed to the tray) and 6.90 (shown); signed in with the three linked to a project of the double
9.90-11.15: the web process 2.4-3.1 and the network process 0.9-1.6 more, all of it the three
sessions' event streams, whose ": heartbeat" comments (every 15 s from the double, the three at
the same moment) each time start WebKit's fetch-stream reading, its collector's helper threads
and its allocator's scavenger (a thread that then wakes every 100 ms while it returns memory).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from user_speed import corpus_dir, make_watched, task_counts  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.environ.get("QC_BUILD_DIR", os.path.join(ROOT, "build"))
PROGRAM = os.path.join(BUILD, "bench_desktop_program")


def descendants(pid):
    """The process and every process below it, by their parent ids."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(name))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def name_of(pid, tid=None):
    path = "/proc/%d/comm" % pid if tid is None else "/proc/%d/task/%s/comm" % (pid, tid)
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return "?"


def snapshot(pids):
    out = {}
    for pid in pids:
        try:
            switches, ticks = task_counts(pid)
        except OSError:
            continue
        out[pid] = (switches, ticks, {tid: name_of(pid, tid) for tid in switches}, name_of(pid))
    return out


def measure(pid, seconds, threads):
    """Counts every process of the program (the one at `pid` and those below it) over `seconds`
    and prints each one's wake-ups a second and CPU a minute."""
    pids = descendants(pid)
    before = snapshot(pids)
    time.sleep(seconds)
    after = snapshot(pids)
    hz = os.sysconf("SC_CLK_TCK")
    total_woke, total_cpu = 0, 0.0
    for p in pids:
        if p not in before or p not in after:
            continue
        sw0, t0, _, _ = before[p]
        sw1, t1, names, process = after[p]
        per_thread = {tid: n - sw0.get(tid, 0) for tid, n in sw1.items()}
        woke = sum(per_thread.values())
        cpu = (t1 - t0) / hz
        total_woke += woke
        total_cpu += cpu
        print("  %-22s %6.2f wake-ups/s  %5.2f s CPU/min  %d threads" %
              (process, woke / seconds, cpu * 60 / seconds, len(sw1)))
        if threads:
            for tid, n in sorted(per_thread.items(), key=lambda kv: -kv[1]):
                if n:
                    print("      %-18s %6.2f/s" % (names.get(tid, "?"), n / seconds))
    print("  %-22s %6.2f wake-ups/s  %5.2f s CPU/min" % ("whole program", total_woke / seconds, total_cpu * 60 / seconds))


def trace(pid, seconds, folder):
    """After the count: each process's system calls for `seconds` (strace -f), one file per
    process in `folder`, to see what wakes."""
    os.makedirs(folder, exist_ok=True)
    tracers = [subprocess.Popen(["strace", "-f", "-tt", "-s", "120", "-o", os.path.join(folder, "%s.%d" % (name_of(p), p)),
                                 "-p", str(p)], stderr=subprocess.DEVNULL) for p in descendants(pid)]
    time.sleep(seconds)
    for t in tracers:
        t.terminate()
        t.wait()


def signed_out(args):
    """bench_desktop_program, whose page starts the watches itself, signed out."""
    with tempfile.TemporaryDirectory() as tmp:
        watched = make_watched(tmp, corpus_dir())
        env = dict(os.environ, HOME=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   XDG_RUNTIME_DIR=tmp, QC_BENCH_WATCH=json.dumps(watched))
        if args.no_a11y:
            env["NO_AT_BRIDGE"] = "1"
        proc = subprocess.Popen([PROGRAM], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        try:
            line = proc.stdout.readline()
            if line.strip() != b"watching":
                sys.exit("the program ended before its watches started")
            time.sleep(args.settle)
            print("signed out, watching %d manuscripts for %.0f s:" % (len(watched), args.seconds))
            measure(proc.pid, args.seconds, args.threads)
        finally:
            proc.terminate()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def signed_in(args):
    """The end-to-end build as a writer has it: signed in at the service double, three manuscripts
    linked and watched again after a restart, the main window closed to the tray. Set up through
    WebKitWebDriver as the watch suite does; nothing is asked of the page while it is counted."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    import double_program
    import watch_e2e

    class Idle(watch_e2e.WatchProgram):
        def runTest(self):
            pass

    Idle.setUpClass()
    try:
        case = Idle()
        watched = make_watched(Idle.tmp.name, corpus_dir())
        case.signed_in()
        project = watch_e2e.PROJECT if args.project else None
        entries = [{"path": p, "projectId": project, "settings": dict(watch_e2e.SETTINGS)} for p in watched]
        case.invoke("import_legacy_sources", {"entries": entries})
        case.restart()
        case.wait_for(lambda: case.recovery() == "complete", 120)
        case.wait_for(lambda: len(case.invoke("get_watched_paths")["value"]) == len(watched), 60)
        if not args.visible:
            case.hide_main_window()
        time.sleep(args.settle)
        print("signed in, %s, watching %d manuscripts for %.0f s:" %
              ("window shown" if args.visible else "window closed to the tray", len(watched), args.seconds))
        asked = len(double_program.double_requests())
        measure(Idle.instance_pid(), args.seconds, args.threads)
        if args.strace:
            trace(Idle.instance_pid(), 20, args.strace)
        routes = {}
        for r in double_program.double_requests()[asked:]:
            routes[r["route"]] = routes.get(r["route"], 0) + 1
        print("  requests at the service while counted: %s" %
              (", ".join("%s %d" % kv for kv in sorted(routes.items())) or "none"))
    finally:
        Idle.tearDownClass()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--settle", type=float, default=10, help="seconds after the watches start before counting")
    ap.add_argument("--threads", action="store_true", help="show each thread's wake-ups")
    ap.add_argument("--no-a11y", action="store_true", help="signed out: start without the accessibility bridge")
    ap.add_argument("--signed-in", action="store_true", help="the end-to-end build, signed in (see signed_in)")
    ap.add_argument("--visible", action="store_true", help="signed in: keep the main window shown")
    ap.add_argument("--strace", metavar="FOLDER", help="signed in: then trace each process for 20 s into FOLDER")
    ap.add_argument("--project", action="store_true", help="signed in: the manuscripts linked to a project of the double")
    args = ap.parse_args()
    (signed_in if args.signed_in else signed_out)(args)


if __name__ == "__main__":
    main()
