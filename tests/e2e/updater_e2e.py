"""The self-update through companion-devtool against a loopback HTTPS release server.

The server, its certificate authority and the release signing key are all made here; the
devtool is pointed at them through its environment (the program itself never can be)."""
import base64
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from release_server import MARKER, Release, make_archive, make_server, manifest, run, sign, signing_key  # noqa: E402

BUILD = os.environ.get("QC_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
DEVTOOL = os.path.join(BUILD, "companion-devtool")

passed = []
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
    (passed if ok else failures).append(name)


def streamed(total, chunk=1 << 20):
    """A route that answers `total` bytes without a length, ended by closing the connection."""
    def route(handler):
        handler.send_response(200)
        handler.send_header("Connection", "close")
        handler.end_headers()
        block = b"\0" * chunk
        sent = 0
        while sent < total:
            handler.wfile.write(block)
            sent += chunk
    return route


def stalling(body, seconds):
    """A route that announces the whole body, sends a little of it and then nothing for `seconds`."""
    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body[:100])
        handler.wfile.flush()
        time.sleep(seconds)
    return route


def beside(install):
    return sorted(os.listdir(os.path.dirname(install)))


def devtool(env, *args, stdin=None, exe=DEVTOOL):
    done = subprocess.run([exe, *args], input=stdin, capture_output=True, text=True, env=env, timeout=120)
    return done.stdout.splitlines()


def main():
    tmp = tempfile.mkdtemp(prefix="qc-updater-")
    release = Release()
    server, ca = make_server(tmp, release)
    origin = "https://127.0.0.1:%d" % server.server_address[1]
    sec, pubkey = signing_key(tmp)
    data = os.path.join(tmp, "data")
    os.makedirs(data)
    env = dict(os.environ, XDG_DATA_HOME=data, QC_DEVTOOL_RELEASE_ENDPOINT=origin, QC_DEVTOOL_UPDATER_PUBKEY=pubkey,
               QC_DEVTOOL_CA_FILE=ca)
    env.pop("https_proxy", None)
    env.pop("HTTPS_PROXY", None)
    beta = "/companion/beta/latest.json"
    json_type = {"Content-Type": "application/json"}

    def invoke(channel):
        return devtool(env, "invoke", "check_update_for_channel", json.dumps({"channel": channel}))

    # A newer manifest answers its metadata; the path is the channel's exactly.
    release.routes[beta] = (200, json_type, manifest("0.1.25", origin + "/files/u.tar", "c2ln"))
    out = invoke("beta")
    answer = json.loads(out[0][3:]) if out and out[0].startswith("ok ") else None
    check("newer manifest answers metadata", answer is not None and answer.get("currentVersion") == "0.1.24"
          and answer.get("version") == "0.1.25" and answer.get("body") == "Fixes"
          and answer.get("date") == "2026-12-01T10:00:00Z" and isinstance(answer.get("rid"), int)
          and answer.get("rawJson", {}).get("channel") == "beta", repr(out))
    check("requested path is the channel's manifest", release.requests[-1:] == [beta], repr(release.requests))

    cases = [
        ("same version answers null", (200, json_type, manifest("0.1.24", origin + "/f", "c2ln")), "ok null"),
        ("older version answers null", (200, json_type, manifest("0.1.3", origin + "/f", "c2ln")), "ok null"),
        ("204 answers null", (204, {}, b""), "ok null"),
        ("500 answers an error", (500, {}, b"oops"), "err "),
        ("a body that is not a manifest answers an error", (200, json_type, b"<html>"), "err "),
        ("a newer version without this target answers an error",
         (200, json_type, manifest("0.2.0", origin + "/f", "c2ln", target="windows-x86_64")), "err "),
        ("a plain-http url is refused", (200, json_type, manifest("0.2.0", origin.replace("https", "http") + "/f", "c2ln")),
         "err "),
        ("a url on another host is refused", (200, json_type, manifest("0.2.0", "https://example.org/f", "c2ln")), "err "),
        ("a redirect to http is refused", (302, {"Location": origin.replace("https", "http") + beta}, b""), "err "),
    ]
    for name, route, expect in cases:
        release.routes[beta] = route
        out = invoke("beta")
        check(name, len(out) == 1 and out[0].startswith(expect), repr(out))
    out = invoke("Beta")
    check("a channel in other case is refused", out == ['err "unsupported release channel"'], repr(out))

    # A redirect, of the manifest or of the download, to another https server that the same CA
    # vouches for: refused before anything is asked of it.
    other = Release()
    other_server, _ = make_server(tmp, other, name="other")
    elsewhere = "https://localhost:%d" % other_server.server_address[1]
    other.routes[beta] = (200, json_type, manifest("0.2.0", elsewhere + "/f", "c2ln"))
    release.routes[beta] = (302, {"Location": elsewhere + beta}, b"")
    out = invoke("beta")
    check("a manifest redirect off the release host is refused", len(out) == 1 and out[0].startswith("err ")
          and "redirected off the release server" in out[0] and other.requests == [], repr(out) + repr(other.requests))
    release.routes[beta] = (302, {"Location": origin + "/moved" + beta}, b"")
    release.routes["/moved" + beta] = (200, json_type, manifest("0.1.24", origin + "/f", "c2ln"))
    out = invoke("beta")
    check("a redirect within the release host is followed", out == ["ok null"], repr(out))

    # Install: the devtool runs from an install folder of its own; the update replaces that folder
    # with a build whose program records that it was started and then runs the devtool, whose start
    # removes the build it replaced.
    install = os.path.join(tmp, "inst", "quenbrix-companion")
    os.makedirs(install)
    exe = os.path.join(install, "companion-devtool")
    shutil.copy2(DEVTOOL, exe)
    open(os.path.join(install, MARKER), "w").close()
    started = os.path.join(tmp, "started-again")
    with open(DEVTOOL, "rb") as f:
        devtool_bytes = f.read()
    wrapper = ("#!/bin/sh\necho \"$@\" > '%s'\nexec \"$(dirname \"$0\")/devtool.bin\" \"$@\"\n" % started).encode()
    new_build = {"companion-devtool": (wrapper, 0o755), "devtool.bin": (devtool_bytes, 0o755), MARKER: (b"", 0o644),
                 "NEW": (b"0.1.25\n", 0o644)}
    archive = os.path.join(tmp, "u.tar")
    make_archive(archive, new_build)
    signature = sign(sec, archive)
    with open(archive, "rb") as f:
        good = f.read()

    script = ('check_update_for_channel {"channel":"stable"}\n'
              'plugin:updater|download_and_install {"rid":1,"onEvent":"__CHANNEL__:7"}\n')
    stable = "/companion/stable/latest.json"

    def offer(version, url, sig):
        return (200, json_type, manifest(version, url, sig))

    release.routes[stable] = offer("0.1.25", origin + "/files/u.tar", signature)
    restart_env = dict(env, QC_DEVTOOL_EXEC_ON_RESTART="1")

    def unchanged():
        return (os.path.exists(exe) and not os.path.exists(os.path.join(install, "NEW"))
                and beside(install) == ["quenbrix-companion"])

    def refused(name, route, file_route, expect, extra_env=None):
        release.routes[stable] = route
        release.routes["/files/u.tar"] = file_route
        began = time.monotonic()
        out = devtool(dict(restart_env, **(extra_env or {})), "script", stdin=script, exe=exe)
        errors = [line for line in out if line.startswith("err ")]
        check(name, len(errors) == 1 and expect in errors[0] and "restart" not in out and unchanged(),
              repr(out) + " " + repr(beside(install)))
        return time.monotonic() - began

    # Tampered: one byte of the file differs from what was signed.
    tampered = good[:600] + bytes([good[600] ^ 1]) + good[601:]
    release.routes[stable] = offer("0.1.25", origin + "/files/u.tar", signature)
    release.routes["/files/u.tar"] = (200, {}, tampered)
    out = devtool(restart_env, "script", stdin=script, exe=exe)
    events = [line for line in out if line.startswith("event main __CHANNEL__:7 ")]
    check("a tampered download is refused", any(line.startswith("err ") for line in out) and "restart" not in out,
          repr(out))
    check("its progress events end", len(events) >= 2 and '"end":true' in events[-1], repr(events))
    check("the install folder is unchanged", unchanged())

    # The download redirected to the other server.
    other.requests.clear()
    refused("a download redirect off the release host is refused", offer("0.1.25", origin + "/files/u.tar", signature),
            (302, {"Location": elsewhere + "/files/u.tar"}, good), "redirected off the release server")
    check("the other server was never asked", other.requests == [], repr(other.requests))

    # An older signed build offered under a newer number, and signatures that bind nothing.
    old = os.path.join(tmp, "old.tar")
    shutil.copy(archive, old)
    old_signature = sign(sec, old, version="0.1.3")
    refused("an older signed archive offered as 9.0.0 is refused", offer("9.0.0", origin + "/files/u.tar", old_signature),
            (200, {}, good), "update signature is for another version")
    run(["minisign", "-S", "-s", sec, "-m", old, "-t", "test release"])
    with open(old + ".minisig", "rb") as f:
        unbound = base64.b64encode(f.read()).decode()
    refused("a signature without version and target is refused", offer("0.1.25", origin + "/files/u.tar", unbound),
            (200, {}, good), "does not name its version and target")
    other_target = sign(sec, old, target="windows-x86_64")
    refused("a signature for another target is refused", offer("0.1.25", origin + "/files/u.tar", other_target),
            (200, {}, good), "for another target")

    # Signed archives that would leave nothing to restart into.
    for name, files in [("an archive with only the marker is refused", {MARKER: (b"", 0o644)}),
                        ("an archive whose program cannot be executed is refused",
                         dict(new_build, **{"companion-devtool": (wrapper, 0o644)}))]:
        broken = os.path.join(tmp, "broken.tar")
        make_archive(broken, files)
        with open(broken, "rb") as f:
            body = f.read()
        refused(name, offer("0.1.25", origin + "/files/u.tar", sign(sec, broken)), (200, {}, body),
                "does not hold a runnable program")

    # A server that stops sending: the transfer ends at the stall limit, not at the total one.
    took = refused("a stalled download ends", offer("0.1.25", origin + "/files/u.tar", signature),
                   stalling(good, 30), "did not answer in time", {"QC_DEVTOOL_UPDATE_STALL_SECONDS": "2"})
    check("it ends after the stall limit", took < 20, "%.1f s" % took)

    # A body past the cap without a length: refused while it streams, never held in memory.
    release.routes[stable] = offer("0.1.25", origin + "/files/u.tar", signature)
    release.routes["/files/u.tar"] = streamed(600 << 20)
    child = subprocess.Popen([exe, "script"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=restart_env, text=True)
    child.stdin.write(script)
    child.stdin.close()
    # The child's own high-water mark (rusage would carry this process's size over the exec).
    peak = [0]

    def watch_peak():
        while child.poll() is None:
            try:
                with open("/proc/%d/status" % child.pid) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak[0] = max(peak[0], int(line.split()[1]))
            except OSError:
                pass
            time.sleep(0.02)

    watcher = threading.Thread(target=watch_peak)
    watcher.start()
    out = child.stdout.read().splitlines()
    child.wait()
    watcher.join()
    peak_mib = peak[0] / 1024
    check("a 600 MiB body without a length is refused", any(line.startswith("err ") and "too large" in line for line in out)
          and unchanged(), repr(out[-2:]))
    check("its peak memory stays far below the cap", peak_mib < 256, "%.0f MiB" % peak_mib)

    # Killed while unpacking: a later install removes the half-unpacked folder.
    many = dict(new_build, **{"bulk/%05d" % n: (b"x" * 700, 0o644) for n in range(20000)})
    big = os.path.join(tmp, "big.tar")
    make_archive(big, many)
    with open(big, "rb") as f:
        big_body = f.read()
    release.routes[stable] = offer("0.1.25", origin + "/files/u.tar", sign(sec, big))
    release.routes["/files/u.tar"] = (200, {}, big_body)
    child = subprocess.Popen([exe, "script"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env=env, text=True)
    child.stdin.write(script)
    child.stdin.close()
    staging = []
    deadline = time.monotonic() + 60
    while not staging and child.poll() is None and time.monotonic() < deadline:
        staging = [n for n in beside(install) if n.startswith(".quenbrix-companion.update-")
                   and os.path.exists(os.path.join(os.path.dirname(install), n, "bulk"))]
        time.sleep(0.005)
    child.kill()
    child.wait()
    check("a kill during unpacking leaves the staging folder", staging != [] and set(staging) <= set(beside(install))
          and not os.path.exists(os.path.join(install, "NEW")), repr(beside(install)))

    # The good build, installed for real; the debug log records each step.
    release.routes[stable] = offer("0.1.25", origin + "/files/u.tar", signature)
    release.routes["/files/u.tar"] = (200, {}, good)
    out = devtool(dict(restart_env, QUENBRIX_COMPANION_DEBUG_LOG="1"), "script", stdin=script, exe=exe)
    events = [json.loads(line.split(" ", 3)[3]) for line in out if line.startswith("event main __CHANNEL__:7 ")]
    kinds = [e.get("message", {}).get("event") for e in events if "message" in e]
    check("a verified download installs and restarts", "ok null" in out and "restart" in out, repr(out))
    check("progress started, went on and finished", kinds[:1] == ["Started"] and kinds[-1:] == ["Finished"]
          and "Progress" in kinds and events[-1].get("end") is True, repr(events))
    check("the new build is in the install folder", os.path.exists(os.path.join(install, "NEW")))
    check("the program started again from the new build", os.path.exists(started), "no marker")
    check("nothing is left beside the install folder once it started", beside(install) == ["quenbrix-companion"],
          repr(beside(install)))
    logs = glob.glob(os.path.join(data, "*", "debug.log"))
    log = open(logs[0]).read() if logs else ""
    records = [line for line in log.splitlines() if "quenbrix_companion::updater:" in line]
    steps = [line.split(": ", 1)[1].split(" ")[0] for line in records]
    check("the debug log has one record per check, download and install",
          steps == ["event=update.check", "event=update.download", "event=update.install"]
          and all("outcome=ok" in line and "version=0.1.25" in line for line in records), repr(records))
    check("the debug log names no address", "127.0.0.1" not in log, repr(records))

    # A build that cannot start: the previous one is put back and nothing is lost.
    os.remove(started)
    unstartable = os.path.join(tmp, "unstartable.tar")
    # The running program is now the new build's devtool.bin, so that is what the archive must hold.
    make_archive(unstartable, {"companion-devtool": (wrapper, 0o755), "devtool.bin": (b"not a program\n", 0o755),
                               MARKER: (b"", 0o644), "BROKEN": (b"", 0o644)})
    with open(unstartable, "rb") as f:
        unstartable_body = f.read()
    release.routes[stable] = offer("0.1.26", origin + "/files/v.tar", sign(sec, unstartable, version="0.1.26"))
    release.routes["/files/v.tar"] = (200, {}, unstartable_body)
    out = devtool(restart_env, "script", stdin=script, exe=exe)
    check("a build that does not start gives way to the previous one", "restored previous build" in out
          and os.path.exists(os.path.join(install, "NEW")) and not os.path.exists(os.path.join(install, "BROKEN"))
          and beside(install) == ["quenbrix-companion"], repr(out) + " " + repr(beside(install)))

    # The program itself has no code that reads the devtool's overrides: it cannot be pointed at
    # another server, another key or another certificate authority.
    program = os.path.join(BUILD, "quenbrix-companion")
    if os.path.exists(program):
        with open(program, "rb") as f:
            check("the program binary holds none of the devtool's overrides", b"QC_DEVTOOL_" not in f.read())
    else:
        print("skip the program binary check: %s is not built" % program)

    other_server.shutdown()
    server.shutdown()
    shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
