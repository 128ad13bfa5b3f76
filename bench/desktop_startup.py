#!/usr/bin/env python3
"""Start-up benchmark: time from process start to the first command answered, for the program and
for a bare WebKitGTK window that loads a static page from a custom scheme and posts one message,
alternated in the same run. Prints the medians and their ratio.

    xvfb-run -a dbus-run-session -- python3 bench/desktop_startup.py [runs]

With the link-handler registration on a thread of its own and the tray indicator and the mini
window built after the first command: 1.16 and 1.05 in two runs of 9 on a heavily loaded shared
machine (it was 1.19-1.21 with all of them on the path to the first command).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.environ.get("QC_BUILD_DIR", os.path.join(ROOT, "build"))
PROGRAM = os.path.join(BUILD, "bench_desktop_program")
BARE = os.path.join(BUILD, "bench_desktop_bare_webkit")


def once(binary, env):
    start = time.perf_counter()
    proc = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    line = proc.stdout.readline()
    elapsed = time.perf_counter() - start
    proc.wait(timeout=60)
    if line.strip() != b"answered":
        raise SystemExit(f"{os.path.basename(binary)} ended without an answer")
    return elapsed


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   XDG_RUNTIME_DIR=tmp, NO_AT_BRIDGE="1")
        once(PROGRAM, env), once(BARE, env)  # warm the page cache of both
        program, bare = [], []
        for _ in range(runs):
            program.append(once(PROGRAM, env))
            bare.append(once(BARE, env))
    p, b = statistics.median(program), statistics.median(bare)
    print(f"program: median {p * 1000:.0f} ms over {runs} runs (min {min(program) * 1000:.0f} ms)")
    print(f"bare WebKitGTK: median {b * 1000:.0f} ms over {runs} runs (min {min(bare) * 1000:.0f} ms)")
    print(f"ratio program / bare: {p / b:.2f}")


if __name__ == "__main__":
    main()
