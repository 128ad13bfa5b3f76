#!/usr/bin/env python3
"""Speed as a user meets it: each pair run whole-process, alternated, side by side in one run.

  bench/user_speed.py [--build build] [--rounds 3] [--only scrivener|fdx|idle] [--idle-seconds 60]

Rows (ratios of medians taken in this run; the machine is shared, so only ratios count):
  - parse_scrivener_project of 3,000 documents (70 MB of RTF) through companion-devtool, against
    `unrtf --text` run on every file: how many times faster we are;
  - start_watching + parse_fdx_file of a 40 MB screenplay grown from a real Final Draft export of
    the shared corpus (fdx/screenjson__test.fdx: its header and tail kept, its script's paragraphs
    repeated; QC_CORPUS_FDX names another folder), through companion-devtool, against expat's
    xmlwf parsing it: how many times faster we are; the same on the generated 40 MB screenplay;
  - peak resident memory of each of those parse_fdx_file processes over the file's size;
  - idle wake-ups a second (context switches of all its threads, from /proc) and CPU a minute of
    companion-devtool watching three manuscripts with no saves (`--idle-seconds`, 60 by default);
  - in-process RTF conversion against a loop that copies the same bytes (bench_scrivener_project);
  - the store at 1,000,000 sync operations against 1,000 (bench_store_sync_ops_bench), when that
    benchmark reports it;
  - the program's CPU for the store work of one upload of a first sync, a 40 MB screenplay against
    an 8 MB one (bench_sync_upload_bench), when that benchmark reports it: 2.9x to 4.7x before the
    writes found their unit by its key, 0.94x to 1.31x after (the steps 4.93x before, 1.00x after).
Each whole-process run also counts its page faults (first touches of fresh memory) with
`perf stat -e page-faults` when perf is there (for the screenplay pair, both sides), else from the
child's resource usage (the Scrivener pair: unrtf's processes are not run under perf either).
`--only scrivener` (or `fdx`, `idle`) runs one whole-process pair (or the idle count) and prints its rows alone.

The page's rows (`--only page`, and in a whole run when the end-to-end build is there: `--e2e-build`,
build-e2e by default, made by `scripts/e2e --build`), each in the real program through
bench/page_memory.py, its page pointed at the service double:
  - the web process's RSS after the first sync of the generated 40 MB screenplay against the peak
    RSS of the native read of it (parse_fdx_file through companion-devtool): <= 2x;
  - the same for a project of 5,000 short documents (no goal: before and after);
  - CPU of the web process per automatic check of one changed chapter of that project against the
    program's own CPU over the same check (its watch, its sync and its reads for the page): <= 1x;
  - proportional memory (PSS) of the program and all its processes after 100 saves (`--page-saves`)
    spread over three linked manuscripts, each waited for until its automatic check ended, against
    that after linking them: <= 1.1x.
The page's first round, the shared 8-core machine at load 20 (other builds and suites), one run each
of the tree before and after, the end-to-end builds of both: the PSS row 258 MB after linking and
292 MB after 100 saves before (1.13x; web process 230 MB, program 46, network process 15), 261 and
352 MB after (1.35x; 265, 65 and 21): the program's own process, which the round did not touch, moved
by as much as the page, so one run at this load says little. The first sync of the 40 MB
screenplay did not end within 8 minutes (some 280 uploads a minute of about 5,800 scenes, the web
process at three quarters of a core), so the two first-sync rows and the check row (its project's
first sync is as long) were not taken. What the round changed: a sync's whole read is handed to the
check panel instead of the panel reading the manuscript again when the sync ends, and a save the
automatic check is about to sync is not read by the panel as well (three whole reads a check
before, one after); the panel keeps the texts of the units its findings name only; a scene's
paragraphs are made from its text when asked for instead of an object per paragraph; an upload's
text is let go once the service took it (every document's last text stayed before); the digest's
buffer is bounded.

The Scrivener row on the 8-core build machine, Release, 3 rounds: 13.7x before the documents were
read a few at a time (per-thread buffers, folders opened below the Data folder, word-at-a-time
UTF-8 and escape scans), 35.5x after; the same tree reading on one thread gives about 1.5 s
against 0.8 s. What is left: the RTF conversion (about 60% of the CPU), writing the answer on one
thread (a fifth of the wall time, half of it first touches of its fresh buffer) and the watch
registration the script does first.

The next round, Release, on the same machine shared with four other builds (load 3 to 8), 3 to 5
rounds: before it the Scrivener row was 25.4x, the screenplay 0.95x (15,729 page faults), its peak
1.86x and the RTF rows 0.02x; after it 43-54x (four runs, the lower the busier the machine),
1.34-1.77x (1,450 faults), 1.84x and 0.01-0.03x. What moved them: the read buffer and the answers'
buffers asking for 2 MiB pages (on this machine a fresh 4 KiB page costs more to fault in than to
fill, and the screenplay's read spent half its time in first touches); the Scrivener answer sized
by its written strings, escapes counted, so that it is no longer copied into a buffer twice as
large half way through; the conflicted-copy look of the watch start listing the document folders a
few at a time; the RTF rewrite and reader doing less per control word (about 1.4x). What is left:
the watch start (a third of the Scrivener run: the conflicted-copy look and one inotify watch per
folder, each a walk of the tree), the answer written on one thread, and the RTF conversion itself.

The round after, Release, one run each of the tree before and after on the same machine (load 6
to 10; unrtf's 3,000 processes took 32 to 51 s a round): the Scrivener row 57.5x before, 52.5x
after (its runs 0.54-1.19 s before and 0.62-0.64 s after: the row moves with the machine more
than with the conversion), the RTF rows 0.03x and 0.01x before, 0.04x and 0.01x after. What moved
them: the RTF rewrite handing the reader whole tokens (about 1.3x on the conversion, see
bench/scrivener_project.cpp). What is left: the RTF conversion is still about a quarter of the
way to 0.1x; it needs one tokenizer in place of the rewrite and the reader.

The round after, Release, on the same machine with nothing else running (unrtf's 3,000 processes
took 14-24 s a round): at its start the Scrivener row was 37.0x (3 rounds, our side under perf
stat), the RTF rows 0.026x and 0.017x; after it, 5 rounds, 53.6x (our runs 0.27-0.52 s), the
screenplay 1.61x, its peak 1.85x, the RTF rows 0.04-0.07x and 0.03x (the copy loop itself runs at
15-21 GB/s from one run to the next). What moved them: the RTF conversion in one pass
(readers/rtf_fast_path.cpp; 2.9x fewer instructions, see bench/scrivener_project.cpp); the Scrivener
answer's texts checked, sized and escaped on the read threads (on one thread that took as long as
the whole read); the Scrivener pair timed without perf, which cost our side 60-80 ms a run and
unrtf's none. What is left: our run takes 0.22 s back to back but 0.3-0.5 s straight after
unrtf's rounds (this virtual machine backs freed memory again on first touch, and the run touches
about 130 MB: the texts and the answer); the watch start (about 0.09 s: one inotify watch and one
listing per folder) and the process start (about 0.05 s) are a third of the run; the RTF rows
need about half the instructions a token that the one pass now spends.

The round after, Release, on the same machine quiet, 5 rounds (unrtf's 3,000 processes took 20-22
s a round): the Scrivener row 51.8x (our runs 0.29-0.56 s), the screenplay 1.55x, its peak 1.84x,
the RTF rows 0.10x and 0.06x, from 0.07x and 0.04x at the round's start; a second run on the
final tree 54.1x, 1.44x, 1.84x, 0.09x and 0.05x (bench_scrivener_project alone, seven runs:
0.086-0.115x and 0.053-0.067x, as the copy loop ran at 9-15 GB/s and the conversion at 1.0-1.3). What moved them: the one pass's tokenizer
built for x86-64-v3 beside the portable one, markup found two windows at a time, and body text's
groups, formatting words and "\\uc0\\uN " characters read in its own loop (0.46 G instructions a
pass over the 3,000 documents before, 0.28 G after; see bench/scrivener_project.cpp). What is
left: the RTF row over many documents is at its goal in some runs and just under it in others,
and the 20 MB one at about 0.06x: its copy loop runs from the cache at 17-23 GB/s, where the conversion still spends
about 60 instructions a token.

The round after, Release, the same machine (a Zen 5 with AVX-512), 5 rounds: the Scrivener row 47.4x (our runs
0.27-0.47 s; the tree before gave 48.8x and 58.3x in two runs of three rounds that session, so the row moves with the
machine), the screenplay 1.51x, its peak 1.84x, the RTF rows 0.10x and 0.07x, from 0.07-0.10x and 0.04-0.09x for the
tree before in the same session (bench_scrivener_project alone, alternated: 1.16-1.72 GB/s over many documents
against 1.06-1.35 before, 1.27-1.83 over the 20 MB one against 1.02-1.33, as the copy loops ran at 10-20 and 15-29
GB/s). What moved them: a build of the tokenizer for AVX-512's byte compress that reads body text's escapes,
paragraph ends and Cocoa's "\\uc0\\uN " characters 64 bytes at a time with no branch per token, and the text
written through a buffer that stays in the cache instead of one of the document's size that was then copied (see
bench/scrivener_project.cpp). What is left: the 20 MB row needs about 1.4x more; the windows are four fifths of the
conversion, and the text's hand-over to fresh memory an eighth of that document's time.

The round after, Release, another machine (an Intel Xeon with AVX-512, a virtual machine whose balloon reports
free memory to its host; unrtf's 3,000 processes took 10-13 s a round): at its start, 3 rounds, the Scrivener row
29.5x (our runs 0.14-0.44 s), the screenplay 0.83x, its peak 1.85x, the RTF rows 0.08x and 0.10x; after it, 5
rounds, 72.0x (0.14-0.19 s), 1.24x, 1.84x, 0.07x and 0.12x, and in a second run on the same code 59.0x, 1.08x,
1.84x, 0.18x (its copy loop ran from memory, at 6 GB/s) and 0.12x (bench_scrivener_project alone: 1.24-1.47 GB/s over many
documents before, 1.54-1.60 after; 1.32-1.39 and 1.59-1.60 over the 20 MB one; the copy loops at 17-22 and 12-13
GB/s). What moved them: on such a machine the kernel hands back free 2 MiB blocks, so that a 2 MiB page is the
costliest memory to touch first (64 MB after another program had freed memory: 130-165 ms in 2 MiB pages, 25 ms in
4 KiB ones), and large buffers no longer ask for them there; the devtool writes a long answer 64 KiB at a time
(written whole, the file's cache took it in pages of up to 2 MiB: 0.11-0.14 s for the Scrivener answer straight
after unrtf's rounds); the UTF-8 check of every file read and every answer's texts 64 bytes a step (a seventh of
the Scrivener run's samples before: prose 1.1 GB/s before, 12-15 after, bench/utf8_validation.cpp); a JSON text's
plain runs looked through 32 bytes at a time; the RTF windows' constants read from memory rather than broadcast
again at every use, and the input fetched eight windows ahead (see bench/scrivener_project.cpp). What is left: the
RTF row over many documents needs about 1.4x more against a copy loop that runs here at 17-22 GB/s: on this core a
window costs some sixty cycles (20 ns alone), its compares into masks, compress and expand all taking the one port
that does them, and the groups ("{\\f1\\i word}") are about a sixth of the conversion.

The round after, Release, a shared 8-core machine (load 20 to 40 from other builds; unrtf's 3,000
processes took 27-38 s a round), 3 rounds, with the screenplay grown from a real export added: at
its start the Scrivener row 44.2x (our runs 0.60-0.82 s), the real export 1.46x (15,261 faults
against xmlwf's 10,946), its peak 1.81x, the generated screenplay 0.83x (its rounds 0.43-1.29 s
against 0.44-1.06 s: the load, not the reader), its peak 1.86x, and 6.2 idle wake-ups a second
(0.01 s of CPU a minute) for the devtool watching two screenplays and a project: the three
watches' passes every 500 ms are 6 of them, so the native watch has no other wake-up left to
take away. Seconds were too noisy here to split the reader's steps, so they were counted in
instructions (valgrind --tool=callgrind, the whole devtool process of start_watching and
parse_fdx_file on 4 MB cuts of both screenplays; xmlwf 251 M and 265 M on the same files): the
real export 145.4 M before, 124.9 M after tags were looked through 16 bytes a step and the
attributes nobody reads passed over unkept, 118.0 M after text between tags was too (the
generated one 151.0 M, 150.4 M and 123.4 M); answers unchanged. Whole process, `--only fdx`, 3
rounds, the tree after then the tree before straight after it (load about 40): the real export
1.57x after and 0.90x before, the generated one 1.70x and 0.43x (single runs still range 0.29-1.39
s), the peaks 1.80x and 1.85x after, 1.81x and 1.86x before. Of what is
left, about a fifth is the dynamic loader binding the devtool's libraries (curl, ICU, GLib,
sqlite and theirs: 24 M instructions whatever the file) and a tenth the answer's JSON. The
screenplay's watch start reads nothing (it only watches the folder), so it has no first read for
the parse to share.

The round after, RelWithDebInfo (scripts/build), the same shared machine (load 15 to 30; unrtf's 3,000 processes
took 48-159 s a round), two runs of 3 rounds for each tree: in the first, the tree before first, the
Scrivener row 79.1x before (our runs 1.12-1.70 s) and 37.6x after (1.60-2.16 s); in the second, the tree after
first, 61.1x after (0.72-2.98 s) and 37.4x before (1.26-2.01 s). At such a load the row follows the machine, so
our side was also timed alone, the two trees alternated nine times: the whole run 1.20 s before and
0.86 s after (medians), the watch start alone (start_watching of the project and the process around it) 0.42 s
and 0.22 s, a process that answers one small command 36 and 24 ms. What moved them: libcurl loaded on the first
update request rather than at start (the devtool's libraries 51 before, 23 after, its symbol relocations 15,721
and 6,948; callgrind: 35.8 M instructions before and 18.3 M after for the whole small command, of which the dynamic loader
took 24.5 M and 7.7 M), the watch's walk of the bundle listing a level's folders on a few threads and taking each
entry's type from the listing (strace: 12,148 looks at files before, 6,124 after; the listings and watches
themselves, 6,000 and 3,000, are unchanged). The whole Scrivener run counts 933 M instructions before and 921 M
after: what moved is time the kernel and the loader spent, not instructions. What is left: the watch start
still lists every document folder twice (once for the conflicted-copy look, once for the watch) and watches
them one by one; the conversion and the answer as before.
"""
import argparse
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

DOCUMENTS = 3000
DOCUMENT_BYTES = 70 * 1000 * 1000 // DOCUMENTS
SCREENPLAY_BYTES = 40 << 20


def cocoa_document(rng, size):
    """A document as the Mac writer saves it: Cocoa header, ruler, paragraphs ending in "\\<LF>",
    accented letters as \\'hh, typographic quotes and dashes as \\uc0\\uN, italic runs."""
    words = ["the", "night", "caf\\'e9", "r\\'eave", "window", "Marion", "said", "\\'e0", "lantern",
             "harbour", "quietly", "stone", "\\'e9t\\'e9", "letters", "river", "she", "had", "never",
             "gone", "there"]
    out = ["{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0{\\fonttbl"
           "\\f0\\froman\\fcharset0 Palatino-Roman;\\f1\\froman\\fcharset0 Palatino-Italic;}\n{\\colortbl;"
           "\\red255\\green255\\blue255;}\n{\\*\\expandedcolortbl;;}\n\\pard\\tx360\\tx720\\tx1080\\tx1440"
           "\\fi360\\sl264\\slmult1\\pardirnatural\\partightenfactor0\n\n\\f0\\fs26 \\cf0 "]
    n = len(out[0])
    while n < size:
        line = []
        for _ in range(80):
            r = rng.randrange(100)
            if r < 3:
                line.append("\\uc0\\u8220 ")
            elif r < 5:
                line.append("{\\f1\\i " + rng.choice(words) + "}")
            line.append(rng.choice(words))
            if r >= 95:
                line.append("\\uc0\\u8217 s")
            line.append(", " if r % 17 == 0 else (" \\uc0\\u8212  " if r == 50 else " "))
        line.append(".\\\n")
        text = "".join(line)
        out.append(text)
        n += len(text)
    out.append("}")
    return "".join(out)


def make_project(root):
    rng = random.Random(12345)
    bundle = os.path.join(root, "Bench.scriv")
    data = os.path.join(bundle, "Files", "Data")
    items, files = [], []
    for i in range(DOCUMENTS):
        uuid = "%08X-0000-4000-8000-%012d" % (i, i)
        items.append('<BinderItem UUID="%s" Type="Text"><Title>Chapter %d</Title><MetaData>'
                     '<IncludeInCompile>Yes</IncludeInCompile></MetaData></BinderItem>\n' % (uuid, i))
        folder = os.path.join(data, uuid)
        os.makedirs(folder)
        path = os.path.join(folder, "content.rtf")
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write(cocoa_document(rng, DOCUMENT_BYTES))
        files.append(path)
    with open(os.path.join(bundle, "Bench.scrivx"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<ScrivenerProject Identifier="B">\n<Binder>\n'
                '<BinderItem UUID="DRAFT" Type="DraftFolder"><Title>Draft</Title><Children>\n')
        f.write("".join(items))
        f.write("</Children></BinderItem>\n</Binder>\n</ScrivenerProject>\n")
    return bundle, files


def make_screenplay(root):
    """Paragraphs as Final Draft writes them: attribute-heavy runs, a scene heading every 24
    paragraphs, dialogue, references and some text outside ASCII."""
    run = ('<Text AdornmentStyle="0" Background="#FFFFFFFFFFFF" Color="#000000000000" '
           'Font="Courier Final Draft" RevisionID="0" Size="12" Style="">')
    parts = ['<?xml version="1.0" encoding="UTF-8" standalone="no" ?>\n'
             '<FinalDraft DocumentType="Script" Template="No" Version="5">\n<Content>\n']
    n, i = len(parts[0]), 0
    while n < SCREENPLAY_BYTES:
        k = i % 24
        if k == 0:
            p = ('<Paragraph Number="%d" Type="Scene Heading">%sINT. CAF\u00c9 NUMBER %d - NIGHT</Text>'
                 '</Paragraph>\n' % (i // 24 + 1, run, i // 24 + 1))
        elif k % 3 == 1:
            p = '<Paragraph Type="Character">%sMARGUERITE</Text></Paragraph>\n' % run
        elif k % 3 == 2:
            p = ('<Paragraph Type="Dialogue">%sI told you the rain would come &amp; it did. We waited by the '
                 'window, and nobody spoke.</Text>%s Not once.</Text></Paragraph>\n' % (run, run))
        else:
            p = ('<Paragraph Type="Action" StartsNewPage="No">%sThe door swings open. Wind scatters the papers '
                 'across the floor; a lamp flickers, then steadies. \u201cHello?\u201d she calls into the '
                 'dark.</Text></Paragraph>\n' % run)
        parts.append(p)
        n += len(p.encode("utf-8"))
        i += 1
    parts.append("</Content>\n</FinalDraft>\n")
    path = os.path.join(root, "bench.fdx")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("".join(parts))
    return path


CORPUS_FDX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "corpus", "fdx")
REAL_EXPORT = "screenjson__test.fdx"


def corpus_dir():
    """The shared corpus beside the checkout (QC_CORPUS_FDX overrides it), or None."""
    for path in (os.environ.get("QC_CORPUS_FDX"), CORPUS_FDX, "/work/shared/corpus/fdx"):
        if path and os.path.exists(os.path.join(path, REAL_EXPORT)):
            return path
    return None


def make_real_screenplay(root, source):
    """A real Final Draft export grown to 40 MB: its header and everything after its script
    (title page, revisions, smart type) kept as they are, the paragraphs inside its first
    <Content> written again and again. Those paragraphs carry what the generated one lacks:
    layout attributes on every paragraph, scene properties with nested summaries, script notes,
    revision ids and styles on every run."""
    with open(source, "rb") as f:
        data = f.read()
    start = data.index(b"<Content>") + len(b"<Content>")
    end = data.index(b"</Content>", start)
    head, body, tail = data[:start], data[start:end], data[end:]
    # Whole lines only: the body ends with the indentation of its closing tag.
    body = body[:body.rindex(b"\n") + 1]
    count = max(1, (SCREENPLAY_BYTES - len(head) - len(tail)) // len(body))
    path = os.path.join(root, "real.fdx")
    with open(path, "wb") as f:
        f.write(head)
        for _ in range(count):
            f.write(body)
        f.write(tail)
    return path


def make_watched(root, corpus):
    """Three manuscripts to watch while nothing is saved: two screenplays and a small project."""
    folder = os.path.join(root, "watched")
    os.makedirs(folder)
    paths = []
    for i, name in enumerate((REAL_EXPORT, "screenplain__Brick-and-Steel.fdx")):
        if corpus and os.path.exists(os.path.join(corpus, name)):
            target = os.path.join(folder, "watched-%d.fdx" % i)
            shutil.copyfile(os.path.join(corpus, name), target)
            paths.append(target)
    scriv = corpus and os.path.join(corpus, "..", "scriv", "perret", "marion.scriv")
    if scriv and os.path.isdir(scriv):
        target = os.path.join(folder, "marion.scriv")
        shutil.copytree(scriv, target)
        paths.append(target)
    # Without the corpus: generated screenplays of a few hundred paragraphs.
    while len(paths) < 3:
        target = os.path.join(folder, "generated-%d.fdx" % len(paths))
        with open(target, "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<FinalDraft DocumentType="Script" Version="5">'
                    '<Content>' + "".join('<Paragraph Type="Action"><Text>Line %d.</Text></Paragraph>\n' % k
                                          for k in range(300)) + '</Content></FinalDraft>\n')
        paths.append(target)
    return paths


def generate_inputs(work, with_project, with_screenplay):
    """Writes the inputs from a child process. A process's peak resident memory (ru_maxrss) starts
    at the high-water mark of the process that forked it, so inputs built in this process would
    stand in for the peak of every run measured after them."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            corpus = corpus_dir()
            result = ((make_project(work) if with_project else (None, [])) +
                      ((make_screenplay(work) if with_screenplay else None),
                       (make_real_screenplay(work, os.path.join(corpus, REAL_EXPORT))
                        if with_screenplay and corpus else None),
                       make_watched(work, corpus)))
            with open(os.path.join(work, "inputs.json"), "w") as f:
                json.dump(result, f)
            code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("generating the inputs failed")
    with open(os.path.join(work, "inputs.json")) as f:
        return tuple(json.load(f))


class Run:
    def __init__(self, seconds, peak_kib, faults):
        self.seconds, self.peak_kib, self.faults = seconds, peak_kib, faults


def run_process(argv, stdout, env=None, perf=None):
    """One whole process: wall time, peak resident memory and page faults."""
    fault_file = None
    if perf:
        fd, fault_file = tempfile.mkstemp(prefix="qc-perf-")
        os.close(fd)
        argv = [perf, "stat", "-x,", "-e", "page-faults", "-o", fault_file, "--"] + argv
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=stdout, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("%s ended with %d" % (argv[0], proc.returncode))
    faults = usage.ru_minflt + usage.ru_majflt
    if fault_file:
        with open(fault_file) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 2 and fields[2].startswith("page-faults") and fields[0].isdigit():
                    faults = int(fields[0])
        os.unlink(fault_file)
    return Run(seconds, usage.ru_maxrss, faults)


def devtool_parse(devtool, command, path, work, perf):
    script = os.path.join(work, command + ".txt")
    with open(script, "w") as f:
        f.write("start_watching %s\n" % json.dumps({"path": path}))
        f.write("%s %s\n" % (command, json.dumps({"path": path})))
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"), HOME=work)
    out_path = os.path.join(work, command + ".out")
    with open(out_path, "wb") as out:
        r = run_process([devtool, "script", script], out, env=env, perf=perf)
    # The answer is the line that starts with "ok {" or "err "; anything else is events.
    # Read in short pieces: the answer line is tens of megabytes, and a child started after this
    # process held it would report that memory as part of its own peak (ru_maxrss begins at the
    # resident size of the process that forked it).
    answer = None
    with open(out_path, "rb") as f:
        at_line_start = True
        while True:
            piece = f.readline(4096)
            if not piece:
                break
            if at_line_start and (piece.startswith(b'ok {"title"') or piece.startswith(b"err ")):
                answer = piece[:200]
            at_line_start = piece.endswith(b"\n")
    if answer is None or not answer.startswith(b"ok"):
        raise RuntimeError("%s did not answer a result: %r" % (command, answer))
    os.unlink(out_path)
    return r


def task_counts(pid):
    """Each thread's context switches (voluntary and not) by thread id, and the CPU ticks of the
    whole process so far."""
    switches = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                n = 0
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        n += int(line.split()[1])
                switches[tid] = n
        except OSError:
            pass  # the thread ended between the listing and the read
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return switches, int(fields[11]) + int(fields[12])


def idle_wakeups(devtool, watched, work, seconds):
    """Wake-ups a second and CPU seconds a minute of companion-devtool watching `watched` with
    no saves: the devtool starts the watches, then sleeps on its main thread, so every switch
    counted is one of the watch's threads waking."""
    script = os.path.join(work, "idle.txt")
    with open(script, "w") as f:
        for path in watched:
            f.write("start_watching %s\n" % json.dumps({"path": path}))
        f.write("sleep %d\n" % int((seconds + 120) * 1000))
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data-idle"), HOME=work)
    out_path = os.path.join(work, "idle.out")
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([devtool, "script", script], stdout=out, stderr=subprocess.DEVNULL, env=env)
    try:
        limit = time.monotonic() + 60
        while True:
            with open(out_path, "rb") as f:
                answered = sum(1 for line in f if line.startswith((b"ok", b"err")))
            if answered >= len(watched) or proc.poll() is not None or time.monotonic() > limit:
                break
            time.sleep(0.05)
        if answered < len(watched):
            raise RuntimeError("the watches did not start (%d of %d answered)" % (answered, len(watched)))
        time.sleep(2)  # the first passes and the start's own reads
        before, ticks_before = task_counts(proc.pid)
        time.sleep(seconds)
        after, ticks_after = task_counts(proc.pid)
    finally:
        proc.terminate()
        proc.wait()
    woke = sum(n - before.get(tid, 0) for tid, n in after.items())
    cpu = (ticks_after - ticks_before) / os.sysconf("SC_CLK_TCK")
    return woke / seconds, cpu * 60 / seconds, len(after)


def unrtf_all(files):
    start = time.perf_counter()
    faults, peak = 0, 0
    for path in files:
        proc = subprocess.Popen(["unrtf", "--text", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("unrtf --text failed on " + path)
        faults += usage.ru_minflt + usage.ru_majflt
        peak = max(peak, usage.ru_maxrss)
    return Run(time.perf_counter() - start, peak, faults)


def median(runs, attr):
    return statistics.median(getattr(r, attr) for r in runs)


def google_bench(binary, pattern, extra=()):
    """Runs one benchmark program filtered to `pattern`; returns its printed output."""
    if not os.path.exists(binary):
        return None
    out = subprocess.run([binary, "--benchmark_filter=" + pattern] + list(extra), capture_output=True, text=True)
    return out.stdout if out.returncode == 0 else None


def in_process_rows(build):
    """The in-process pairs: RTF conversion against a copy loop, and the store at two sizes."""
    rows = []
    rtf = google_bench(os.path.join(build, "bench", "bench_scrivener_project"),
                       "RtfToTextInMemory|CopyLoop|RtfToTextOneLargeDocument|CopyLoopOneLargeDocument")
    m = rtf and re.search(r"rtf_to_text\s*/\s*copy_loop\s*=\s*([0-9.]+)", rtf)
    rows.append(("in-process RTF conversion against a loop that copies the same bytes",
                 float(m.group(1)) if m else None, "x", ">= 0.1", lambda v: v >= 0.1, ""))
    m_large = rtf and re.search(r"rtf_to_text_large\s*/\s*copy_loop_large\s*=\s*([0-9.]+)", rtf)
    if m_large:
        rows.append(("  the same over one document of 20 MB", float(m_large.group(1)), "x", ">= 0.1",
                     lambda v: v >= 0.1, ""))

    ratios = store_size_ratios(google_bench(os.path.join(build, "bench", "bench_store_sync_ops_bench"), ".",
                                            ["--benchmark_format=json"]))
    worst = max(ratios.values()) if ratios else None
    rows.append(("every store operation at 1,000,000 sync operations / at 1,000 (the slowest-growing one)",
                 worst, "x", "<= 2", lambda v: v <= 2,
                 ", ".join("%s %.2fx" % (name, ratio) for name, ratio in sorted(ratios.items())) or
                 "the store benchmark did not run"))
    per_upload = upload_cpu_by_scenes(google_bench(os.path.join(build, "bench", "bench_sync_upload_bench"), ".",
                                                   ["--benchmark_format=json"]))
    small, large = per_upload.get("1123"), per_upload.get("5613")
    # The CPU is mostly the kernel's for the upload's two commits, which moves with the disk's
    # load; the steps say whether the store's own work grew.
    rows.append(("store CPU per upload of a first sync, 40 MB screenplay / 8 MB",
                 large[0] / small[0] if small and large else None, "x", "<= 1.5", lambda v: v <= 1.5,
                 "%.2f ms and %.2f ms, SQLite steps %.2fx" % (large[0] / 1000, small[0] / 1000, large[1] / small[1])
                 if small and large else "the upload benchmark did not run"))
    return rows


def upload_cpu_by_scenes(output):
    """The upload benchmark's median CPU time per upload (microseconds) and SQLite steps per upload,
    by the screenplay's scenes."""
    steps = bench_medians(output, "vm_steps")
    return {size: (cpu, steps[(name, size)]) for (name, size), cpu in bench_medians(output, "cpu_time").items()}


def store_size_ratios(output):
    """Each store operation's median wall time at 1,000,000 operations over its time at 1,000."""
    times = bench_medians(output, "real_time")
    ratios = {}
    for (name, size), value in times.items():
        if size == "1000000" and (name, "1000") in times:
            ratios[name.replace("BM_", "")] = value / times[(name, "1000")]
    return ratios


def bench_medians(output, field):
    """A Google Benchmark JSON output's `field` by benchmark and argument: the median over its
    runs and their median row."""
    if not output:
        return {}
    values = {}
    for b in json.loads(output)["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name, _, size = b["run_name"].partition("/")
        values.setdefault((name, size), []).append(b[field])
    return {key: statistics.median(v) for key, v in values.items()}


PAGE_DOCUMENTS = 5000


def make_page_project(root):
    """A project of 5,000 short documents (about 2 KB of RTF each) for the page's rows, and the
    uuid of its first document, the chapter the check row saves again."""
    rng = random.Random(5000)
    bundle = os.path.join(root, "Page.scriv")
    data = os.path.join(bundle, "Files", "Data")
    items = []
    for i in range(PAGE_DOCUMENTS):
        uuid = "%08X-0000-4000-8000-%012d" % (i, i)
        items.append('<BinderItem UUID="%s" Type="Text"><Title>Chapter %d</Title><MetaData>'
                     '<IncludeInCompile>Yes</IncludeInCompile></MetaData></BinderItem>\n' % (uuid, i))
        os.makedirs(os.path.join(data, uuid))
        with open(os.path.join(data, uuid, "content.rtf"), "w", encoding="ascii", newline="") as f:
            f.write(cocoa_document(rng, 2000))
    with open(os.path.join(bundle, "Page.scrivx"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<ScrivenerProject Identifier="P">\n<Binder>\n'
                '<BinderItem UUID="DRAFT" Type="DraftFolder"><Title>Draft</Title><Children>\n')
        f.write("".join(items))
        f.write("</Children></BinderItem>\n</Binder>\n</ScrivenerProject>\n")
    return bundle, "%08X-0000-4000-8000-%012d" % (0, 0)


def page_case(e2e_build, case, *extra):
    """One case of bench/page_memory.py in the real program, under a display and a bus of its own."""
    env = dict(os.environ, QC_E2E_BUILD_DIR=e2e_build)
    argv = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "dbus-run-session", "--", sys.executable,
            os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_memory.py"), case, *extra]
    done = subprocess.run(argv, env=env, capture_output=True, text=True)
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or not lines:
        raise RuntimeError("page case %s failed:\n%s\n%s" % (case, done.stdout[-2000:], done.stderr[-4000:]))
    return json.loads(lines[-1])


def page_rows(devtool, e2e_build, work, fdx, saves, rounds):
    """The page's memory after a first sync, its CPU per automatic check and its memory over saves."""
    bundle, chapter = make_page_project(work)
    fdx_peak = devtool_parse(devtool, "parse_fdx_file", fdx, work, None).peak_kib / 1024
    project_peak = devtool_parse(devtool, "parse_scrivener_project", bundle, work, None).peak_kib / 1024
    rows = []
    print("the page: first sync of the screenplay ...", flush=True)
    s = page_case(e2e_build, "screenplay", "--input", fdx)
    rows.append(("the web process's RSS after the first sync of the %.0f MB screenplay / the native read's peak RSS"
                 % (os.path.getsize(fdx) / 1e6), s["web_rss_mib"] / fdx_peak, "x", "<= 2", lambda v: v <= 2,
                 "web %.0f MiB (peak %.0f), program %.0f MiB, native read %.0f MiB; sync %.1f s"
                 % (s["web_rss_mib"], s["web_peak_mib"], s["program_rss_mib"], fdx_peak, s["first_sync_s"])))
    print("the page: first sync of a %d-document project ..." % PAGE_DOCUMENTS, flush=True)
    p = page_case(e2e_build, "project", "--input", bundle)
    rows.append(("the web process's RSS after the first sync of a %d-document project / the native read's peak RSS"
                 % PAGE_DOCUMENTS, p["web_rss_mib"] / project_peak, "x", "(before/after)", lambda v: True,
                 "web %.0f MiB (peak %.0f), program %.0f MiB, native read %.0f MiB; sync %.1f s"
                 % (p["web_rss_mib"], p["web_peak_mib"], p["program_rss_mib"], project_peak, p["first_sync_s"])))
    print("the page: %d automatic checks of a changed chapter ..." % rounds, flush=True)
    c = page_case(e2e_build, "check", "--input", bundle, "--chapter", chapter, "--rounds", str(rounds))
    web, native = statistics.median(c["web_cpu_s"]), statistics.median(c["program_cpu_s"])
    rows.append(("CPU of the web process per automatic check of a changed chapter (%d-document project) / the "
                 "program's own CPU for that check's sync" % PAGE_DOCUMENTS, web / native if native > 0 else None,
                 "x", "<= 1", lambda v: v <= 1,
                 "web %s s, program %s s" % (", ".join("%.2f" % v for v in c["web_cpu_s"]),
                                             ", ".join("%.2f" % v for v in c["program_cpu_s"]))))
    print("the page: %d saves over three linked manuscripts ..." % saves, flush=True)
    d = page_case(e2e_build, "saves", "--saves", str(saves))
    rows.append(("PSS of all the program's processes after %d saves / after linking three manuscripts" % d["saves"],
                 d["saves_pss_mib"] / d["linked_pss_mib"], "x", "<= 1.1", lambda v: v <= 1.1,
                 "%.0f MiB / %.0f MiB; after: %s; without the shares of the libraries: %.0f MiB / %.0f MiB = %.2fx;"
                 " processes mapping the web engine: %d / %d"
                 % (d["saves_pss_mib"], d["linked_pss_mib"], ", ".join("%s %s" % kv for kv in d["by_process"].items()),
                    d["saves_own_mib"], d["linked_own_mib"], d["saves_own_mib"] / d["linked_own_mib"],
                    d["engine_mappers"]["saves"], d["engine_mappers"]["linked"])))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", choices=("scrivener", "fdx", "idle", "page"), help="run one whole-process pair (or "
                    "the idle count, or the page's rows) and print its rows")
    ap.add_argument("--idle-seconds", type=float, default=60, help="how long the idle watch is counted")
    ap.add_argument("--e2e-build", default=os.environ.get("QC_E2E_BUILD_DIR",
                                                          os.path.join(os.path.dirname(__file__), "..", "build-e2e")),
                    help="the end-to-end build the page's rows run (scripts/e2e --build makes it)")
    ap.add_argument("--page-saves", type=int, default=100, help="saves of the page's memory row")
    ap.add_argument("--page-rounds", type=int, default=3, help="automatic checks of the page's CPU row")
    args = ap.parse_args()
    scriv = args.only in (None, "scrivener")
    fdx_too = args.only in (None, "fdx")
    idle = args.only in (None, "idle")
    e2e_build = os.path.abspath(args.e2e_build)
    page = args.only == "page" or (args.only is None and os.path.exists(os.path.join(e2e_build, "quenbrix-companion")))
    build = os.path.abspath(args.build)
    devtool = os.path.join(build, "companion-devtool")
    needed = [devtool] + ([shutil.which("unrtf")] if scriv else []) + ([shutil.which("xmlwf")] if fdx_too else [])
    for tool in needed:
        if not tool or not os.path.exists(tool):
            sys.exit("missing %s (build the tree; apt-get install unrtf expat)" % tool)
    perf = shutil.which("perf")
    if perf and subprocess.run([perf, "stat", "-e", "page-faults", "true"], capture_output=True).returncode != 0:
        perf = None

    work = tempfile.mkdtemp(prefix="qc-user-speed-")
    try:
        print("generating inputs in %s ..." % work, flush=True)
        bundle, files, fdx, real_fdx, watched = generate_inputs(work, scriv, fdx_too or page)
        if fdx_too and not real_fdx:
            print("the shared corpus is not there (QC_CORPUS_FDX): no row for the real export", flush=True)
        rtf_bytes, fdx_bytes = 0, 0
        if scriv:
            rtf_bytes = sum(os.path.getsize(f) for f in files)
            print("project: %d documents, %.1f MB of RTF" % (len(files), rtf_bytes / 1e6), flush=True)
        if fdx_too:
            fdx_bytes = os.path.getsize(fdx)
            print("screenplay: %.1f MB" % (fdx_bytes / 1e6), flush=True)
            if real_fdx:
                print("real export grown: %.1f MB" % (os.path.getsize(real_fdx) / 1e6), flush=True)

        ours_scriv, unrtf, ours_fdx, expat, ours_real, expat_real = [], [], [], [], [], []
        rounds = args.rounds if scriv or fdx_too else 0
        for k in range(rounds):
            # Alternate which side goes first, so that neither always meets a warm or cold cache.
            pairs = []
            if scriv:
                # Not under perf: unrtf's runs are not, and perf's counters on each of a read's
                # threads cost 60-80 ms of a run of about 0.25 s. Faults come from the rusage.
                pairs.append([(ours_scriv, lambda: devtool_parse(devtool, "parse_scrivener_project", bundle, work, None)),
                              (unrtf, lambda: unrtf_all(files))])
            if fdx_too:
                pairs.append([(ours_fdx, lambda: devtool_parse(devtool, "parse_fdx_file", fdx, work, perf)),
                              (expat, lambda: run_process(["xmlwf", fdx], subprocess.DEVNULL, perf=perf))])
                if real_fdx:
                    pairs.append([(ours_real, lambda: devtool_parse(devtool, "parse_fdx_file", real_fdx, work, perf)),
                                  (expat_real, lambda: run_process(["xmlwf", real_fdx], subprocess.DEVNULL, perf=perf))])
            for pair in pairs:
                for sink, fn in (pair[::-1] if k % 2 else pair):
                    sink.append(fn())
            shown = []
            if scriv:
                shown.append("scrivener %.2fs / unrtf %.2fs" % (ours_scriv[-1].seconds, unrtf[-1].seconds))
            if fdx_too:
                shown.append("fdx %.2fs / xmlwf %.2fs" % (ours_fdx[-1].seconds, expat[-1].seconds))
                if real_fdx:
                    shown.append("real fdx %.2fs / xmlwf %.2fs" % (ours_real[-1].seconds, expat_real[-1].seconds))
            print("round %d: %s" % (k + 1, ", ".join(shown)), flush=True)

        rows = []
        if scriv:
            rows.append(("parse_scrivener_project, %d documents (%.0f MB of RTF) against `unrtf --text` per file"
                         % (len(files), rtf_bytes / 1e6),
                         median(unrtf, "seconds") / median(ours_scriv, "seconds"), "x", ">= 50", lambda v: v >= 50,
                         "faults %d vs %d; peak RSS %.0f MiB" % (median(ours_scriv, "faults"),
                                                                 median(unrtf, "faults"),
                                                                 median(ours_scriv, "peak_kib") / 1024)))
        if fdx_too:
            screenplays = [("the project's own generated %.0f MB screenplay" % (fdx_bytes / 1e6), fdx, ours_fdx, expat)]
            if real_fdx:
                screenplays.insert(0, ("a %.0f MB screenplay grown from a real Final Draft export (%s)"
                                       % (os.path.getsize(real_fdx) / 1e6, REAL_EXPORT), real_fdx, ours_real,
                                       expat_real))
            for what, path, ours, theirs in screenplays:
                size = os.path.getsize(path)
                rows.append(("start_watching + parse_fdx_file of %s against expat (xmlwf) parsing it" % what,
                             median(theirs, "seconds") / median(ours, "seconds"), "x", ">= 1.0", lambda v: v >= 1.0,
                             "faults %d vs %d" % (median(ours, "faults"), median(theirs, "faults"))))
                rows.append(("  peak RSS of that parse / file size",
                             median(ours, "peak_kib") * 1024 / size, "x", "<= 2", lambda v: v <= 2,
                             "peak %.0f MiB" % (median(ours, "peak_kib") / 1024)))
        if idle:
            print("counting the idle watch of %d manuscripts for %.0f s ..." % (len(watched), args.idle_seconds),
                  flush=True)
            per_second, cpu_minute, threads = idle_wakeups(devtool, watched, work, args.idle_seconds)
            rows.append(("idle wake-ups a second, companion-devtool watching %d manuscripts, no saves"
                         % len(watched), per_second, "", "<= 8", lambda v: v <= 8,
                         "%.2f s of CPU a minute, %d threads" % (cpu_minute, threads)))

        if page:
            rows.extend(page_rows(devtool, e2e_build, work, fdx, args.page_saves, args.page_rounds))
        elif args.only is None:
            print("no end-to-end build at %s: no rows for the page" % e2e_build, flush=True)
        if args.only is None:
            rows.extend(in_process_rows(build))
        print()
        print("| measure, whole process | this run | goal | holds | notes |")
        print("|---|---|---|---|---|")
        for name, value, unit, goal, holds, note in rows:
            shown = "n/a" if value is None else "%.2f%s" % (value, unit)
            ok = "n/a" if value is None else ("yes" if holds(value) else "no")
            print("| %s | %s | %s | %s | %s |" % (name, shown, goal, ok, note))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
