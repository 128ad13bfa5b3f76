"""The self-update through companion-devtool against a loopback HTTPS release server.

The server, its certificate authority and the release signing key are all made here; the
devtool is pointed at them through its environment (the program itself never can be)."""
import base64
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading

BUILD = os.environ.get("QC_BUILD_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
DEVTOOL = os.path.join(BUILD, "companion-devtool")
MARKER = "quenbrix-companion.install"

passed = []
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))
    (passed if ok else failures).append(name)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


class Release:
    """What the server answers, per path: (status, headers, body)."""

    def __init__(self):
        self.routes = {}
        self.requests = []


def make_server(tmp, release):
    ca_key, ca_crt = os.path.join(tmp, "ca.key"), os.path.join(tmp, "ca.crt")
    key, csr, crt = (os.path.join(tmp, n) for n in ("srv.key", "srv.csr", "srv.crt"))
    ext = os.path.join(tmp, "srv.ext")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt,
         "-days", "2", "-subj", "/CN=Test Release CA"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"])
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
         "-days", "2", "-extfile", ext])

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            release.requests.append(self.path)
            status, headers, body = release.routes.get(self.path, (404, {}, b"not found"))
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            if status != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status != 204:
                self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(crt, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, ca_crt


def signing_key(tmp):
    pub, sec = os.path.join(tmp, "rel.pub"), os.path.join(tmp, "rel.key")
    run(["minisign", "-G", "-W", "-p", pub, "-s", sec])
    with open(pub, "rb") as f:
        return sec, base64.b64encode(f.read()).decode()


def sign(sec, path):
    run(["minisign", "-S", "-s", sec, "-m", path, "-t", "test release"])
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def manifest(version, url, signature, target="linux-x86_64"):
    return json.dumps({
        "version": version, "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z", "channel": "beta",
        "platforms": {target: {"url": url, "signature": signature}},
    }).encode()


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
    invoke = lambda channel: devtool(env, "invoke", "check_update_for_channel", json.dumps({"channel": channel}))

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

    # Install: the devtool runs from an install folder of its own; the update replaces that folder
    # with a build whose program records that it was started.
    install = os.path.join(tmp, "inst", "quenbrix-companion")
    os.makedirs(install)
    exe = os.path.join(install, "companion-devtool")
    shutil.copy2(DEVTOOL, exe)
    open(os.path.join(install, MARKER), "w").close()
    started = os.path.join(tmp, "started-again")
    build = os.path.join(tmp, "newbuild")
    os.makedirs(build)
    with open(os.path.join(build, "companion-devtool"), "w") as f:
        f.write("#!/bin/sh\necho \"$@\" > '%s'\n" % started)
    os.chmod(os.path.join(build, "companion-devtool"), 0o755)
    open(os.path.join(build, MARKER), "w").close()
    with open(os.path.join(build, "NEW"), "w") as f:
        f.write("0.1.25\n")
    archive = os.path.join(tmp, "u.tar")
    with tarfile.open(archive, "w") as tar:
        tar.add(build, arcname=".")
    signature = sign(sec, archive)
    with open(archive, "rb") as f:
        good = f.read()

    script = ('check_update_for_channel {"channel":"stable"}\n'
              'plugin:updater|download_and_install {"rid":1,"onEvent":"__CHANNEL__:7"}\n')
    stable = "/companion/stable/latest.json"
    release.routes[stable] = (200, json_type, manifest("0.1.25", origin + "/files/u.tar", signature))

    # Tampered: one byte of the file differs from what was signed.
    release.routes["/files/u.tar"] = (200, {}, good[:600] + bytes([good[600] ^ 1]) + good[601:])
    out = devtool(dict(env, QC_DEVTOOL_EXEC_ON_RESTART="1"), "script", stdin=script, exe=exe)
    events = [line for line in out if line.startswith("event main __CHANNEL__:7 ")]
    check("a tampered download is refused", any(line.startswith("err ") for line in out) and "restart" not in out,
          repr(out))
    check("its progress events end", len(events) >= 2 and '"end":true' in events[-1], repr(events))
    check("the install folder is unchanged", os.path.exists(exe) and not os.path.exists(os.path.join(install, "NEW")))

    release.routes["/files/u.tar"] = (200, {}, good)
    out = devtool(dict(env, QC_DEVTOOL_EXEC_ON_RESTART="1"), "script", stdin=script, exe=exe)
    events = [json.loads(line.split(" ", 3)[3]) for line in out if line.startswith("event main __CHANNEL__:7 ")]
    kinds = [e.get("message", {}).get("event") for e in events if "message" in e]
    check("a verified download installs and restarts", "ok null" in out and "restart" in out, repr(out))
    check("progress started, went on and finished", kinds[:1] == ["Started"] and kinds[-1:] == ["Finished"]
          and "Progress" in kinds and events[-1].get("end") is True, repr(events))
    check("the new build is in the install folder", os.path.exists(os.path.join(install, "NEW")))
    check("the program started again from the new build", os.path.exists(started), "no marker")
    check("nothing is left beside the install folder", os.listdir(os.path.dirname(install)) == ["quenbrix-companion"],
          repr(os.listdir(os.path.dirname(install))))

    server.shutdown()
    shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
