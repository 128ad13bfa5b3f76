#!/usr/bin/env python3
"""Whole-process cost of recording a sync, through companion-devtool.

On a generated bundle (3,000 documents of about 20 KB of RTF by default) it times, in one run and
against the same bundle: parse_scrivener_project (the read alone), the first sync_to_quenbrix
(read plus recording of every unit) and an unchanged second sync (read plus the diff that finds
nothing). Each figure is the best of a few process runs, and the goals are ratios within the run:
the first sync at most 1.3x the parse, the unchanged sync at most 1.2x.

  bench/sync/sync_recording.py [--devtool build/companion-devtool] [--documents 3000] [--repeat 3]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scrivener_bundle import make_bundle, sync_line  # noqa: E402


def run_script(devtool: str, data: str, script: str) -> tuple[float, list[str]]:
    env = dict(os.environ, XDG_DATA_HOME=data)
    start = time.perf_counter()
    out = subprocess.run([devtool, "script"], input=script, text=True, capture_output=True, env=env, check=True)
    return time.perf_counter() - start, out.stdout.splitlines()


def main() -> int:
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser()
    ap.add_argument("--devtool", default=os.path.join(root, "build", "companion-devtool"))
    ap.add_argument("--documents", type=int, default=3000)
    ap.add_argument("--size", type=int, default=20_000)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()

    work = tempfile.mkdtemp(prefix="qc-bench-sync-")
    try:
        bundle, _ = make_bundle(work, "Bench", a.documents, a.size)
        watch = "start_watching " + json.dumps({"path": bundle}) + "\n"
        parse = "parse_scrivener_project " + json.dumps({"path": bundle}) + "\n"
        # Start-up and the watch are in every script, so the ratios compare the reads and the recording.
        baseline_best, parse_best, first_best, second_best = [], [], [], []
        for _ in range(a.repeat):
            data = tempfile.mkdtemp(dir=work)
            t, _ = run_script(a.devtool, data, watch)
            baseline_best.append(t)
            t, lines = run_script(a.devtool, data, watch + parse)
            assert lines[-1].startswith("ok {"), lines[-1][:200]
            parse_best.append(t)
            t, lines = run_script(a.devtool, data, watch + sync_line(bundle))
            assert lines[-1].count('"operation":"create"') == a.documents, lines[-1][:200]
            first_best.append(t)
            complete = "mark_sync_complete " + json.dumps(
                {"projectPath": bundle, "accepted": True, "transitionEpoch": 0}) + "\n"
            run_script(a.devtool, data, complete)
            t, lines = run_script(a.devtool, data, watch + sync_line(bundle))
            assert '"changed_units":[]' in lines[-1], lines[-1][:200]
            second_best.append(t)
        base, p, f, s = min(baseline_best), min(parse_best), min(first_best), min(second_best)
        print(f"documents={a.documents} size={a.size}B repeat={a.repeat}")
        print(f"process start + watch     {base * 1000:8.1f} ms")
        print(f"parse_scrivener_project   {p * 1000:8.1f} ms")
        print(f"first sync                {f * 1000:8.1f} ms   {f / p:5.2f}x parse  (goal <= 1.30x)")
        print(f"unchanged second sync     {s * 1000:8.1f} ms   {s / p:5.2f}x parse  (goal <= 1.20x)")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
