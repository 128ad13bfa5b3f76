#!/usr/bin/env python3
"""The credential commands against gnome-keyring on the session bus this process runs in."""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BUILD = pathlib.Path(os.environ.get("QC_BUILD_DIR", pathlib.Path(__file__).resolve().parents[2] / "build"))
DEVTOOL = BUILD / "companion-devtool"
SERVICE = ["service", "com.quenbrix.companion", "user", "quenbrix_refresh_token"]
TOKEN = "rt-Known-Token-7f3a9c1e55d2"
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def devtool(*lines):
    """One devtool process running the script lines; its answer lines."""
    script = "\n".join(lines) + "\n"
    out = subprocess.run([str(DEVTOOL), "script"], input=script, capture_output=True, text=True, timeout=60)
    return [line for line in out.stdout.splitlines() if line.startswith(("ok ", "err "))]


def call(command, args=None):
    return devtool(f"{command} {json.dumps(args or {})}")[0]


def secret_tool(*args):
    return subprocess.run(["secret-tool", *args, *SERVICE], capture_output=True, text=True, timeout=30)


def lock_keyring():
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                    "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                    "['/org/freedesktop/secrets/collection/login']"], check=True, capture_output=True, timeout=30)


def keyring_pid():
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                          "org.freedesktop.secrets"], capture_output=True, text=True, timeout=30, check=True).stdout
    return int(out.strip().strip("(),").split()[-1])


def start_keyring():
    return subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="test-password",
                          capture_output=True, text=True, timeout=30)


def timed_call(command, args):
    started = time.monotonic()
    answer = call(command, args)
    return answer, time.monotonic() - started


class Devtool:
    """One devtool process that stays up between commands, as a running one does."""

    def __init__(self):
        self.proc = subprocess.Popen([str(DEVTOOL), "script"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)

    def call(self, command, args):
        self.proc.stdin.write(f"{command} {json.dumps(args)}\n")
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            if not line or line.startswith(("ok ", "err ")):
                return line.rstrip("\n")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def main():
    home = pathlib.Path(tempfile.mkdtemp(prefix="qc-keyring-"))
    env = {"HOME": str(home), "XDG_DATA_HOME": str(home / "data"), "XDG_RUNTIME_DIR": str(home / "run"),
           "QUENBRIX_COMPANION_DEBUG_LOG": "1"}
    os.environ.update(env)
    (home / "run").mkdir(mode=0o700)
    (home / "data").mkdir()
    daemon = start_keyring()
    if daemon.returncode != 0:
        print("keyring: gnome-keyring-daemon did not start:", daemon.stderr)
        return 1
    key = {"key": "quenbrix_refresh_token"}
    try:
        check("store", call("store_credential", {**key, "value": TOKEN}), 'ok {"durable":true,"backend":"os_keyring"}')
        check("secret-tool lookup", secret_tool("lookup").stdout, TOKEN)
        check("get in a new process", call("get_credential", key), f'ok "{TOKEN}"')

        long_token = "L" * 1281
        check("1281 units", devtool(f"store_credential {json.dumps({**key, 'value': long_token})}",
                                    f"get_credential {json.dumps(key)}"),
              ['ok {"durable":false,"backend":"session_memory"}', f'ok "{long_token}"'])
        check("1281 units left no entry", secret_tool("lookup").returncode, 1)
        check("1280 units", call("store_credential", {**key, "value": "L" * 1280}),
              'ok {"durable":true,"backend":"os_keyring"}')
        check("store again", call("store_credential", {**key, "value": TOKEN}), 'ok {"durable":true,"backend":"os_keyring"}')

        check("invalidate", devtool("begin_account_transition {}", 'invalidate_account_session {"transitionEpoch":1}',
                                    f"get_credential {json.dumps(key)}"),
              ['ok {"previousEpoch":0,"currentEpoch":1}', "ok null", "ok null"])
        check("invalidated in a new process", call("get_credential", key), "ok null")
        check("entry left in place", secret_tool("lookup").stdout, TOKEN)
        check("delete", call("delete_credential", key), "ok null")
        check("entry removed", secret_tool("lookup").returncode, 1)

        # A keyring service that stops answering: each call gives up within its short time limit
        # (libsecret alone waits 25 s per D-Bus call, 50 s for a read and 76 s for a store).
        durable = 'ok {"durable":true,"backend":"os_keyring"}'
        check("store before the hang", call("store_credential", {**key, "value": TOKEN}), durable)
        pid = keyring_pid()
        os.kill(pid, signal.SIGSTOP)
        try:
            answer, took = timed_call("get_credential", key)
            check("get while hung", answer, "ok null")
            check("get while hung gave up in time", took < 15, True)
            answer, took = timed_call("store_credential", {**key, "value": TOKEN})
            check("store while hung", answer, 'ok {"durable":false,"backend":"session_memory"}')
            check("store while hung gave up in time", took < 20, True)
        finally:
            os.kill(pid, signal.SIGCONT)
        check("delete after the hang", call("delete_credential", key), "ok null")

        # The daemon restarts under a devtool that keeps running: it reconnects.
        tool = Devtool()
        try:
            check("store before the restart", tool.call("store_credential", {**key, "value": TOKEN}), durable)
            os.kill(keyring_pid(), signal.SIGTERM)
            deadline = time.monotonic() + 30
            while subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                  "org.freedesktop.secrets"], capture_output=True, text=True,
                                 timeout=30).stdout.strip() == "(true,)" and time.monotonic() < deadline:
                time.sleep(0.1)
            check("keyring restarted", start_keyring().returncode, 0)
            check("get after the restart", tool.call("get_credential", key), f'ok "{TOKEN}"')
        finally:
            tool.close()

        check("store before lock", call("store_credential", {**key, "value": TOKEN}),
              'ok {"durable":true,"backend":"os_keyring"}')
        lock_keyring()
        check("delete while locked", call("delete_credential", key),
              'err "could not clear the stored credential: no_storage_access"')
        check("get while locked", call("get_credential", key), "ok null")
        check("store while locked", call("store_credential", {**key, "value": TOKEN}),
              'ok {"durable":false,"backend":"session_memory"}')

        data = home / "data" / "com.quenbrix.companion"
        files = [p for p in data.rglob("*") if p.is_file()] if data.exists() else []
        check("data folder has the store", any(p.name == "companion.sqlite3" for p in files), True)
        for p in files:
            if TOKEN.encode() in p.read_bytes():
                failures.append(f"token found in {p.name}")
    finally:
        shutil.rmtree(home, ignore_errors=True)

    for f in failures:
        print("keyring:", f)
    print("keyring:", "ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
