"""What the update runs share: an https release server on loopback, its certificates, the release
signing key, signed archives and manifests. The server answers per path from a table the test
fills in, and lets any page read its answers (the page reads the manifest itself)."""
import base64
import http.server
import io
import json
import os
import ssl
import subprocess
import tarfile
import threading

MARKER = "quenbrix-companion.install"


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True)


class Release:
    """What the server answers, per path: (status, headers, body) or a callable that writes its
    own answer; and every path asked for, in order."""

    def __init__(self):
        self.routes = {}
        self.requests = []


def make_certificate(tmp, name="srv"):
    """A certificate for 127.0.0.1 from the test CA in `tmp` (made by the first call)."""
    ca_key, ca_crt = os.path.join(tmp, "ca.key"), os.path.join(tmp, "ca.crt")
    key, csr, crt = (os.path.join(tmp, name + n) for n in (".key", ".csr", ".crt"))
    ext = os.path.join(tmp, name + ".ext")
    if not os.path.exists(ca_crt):
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt,
             "-days", "2", "-subj", "/CN=Test Release CA"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"])
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
         "-days", "2", "-extfile", ext])
    return crt, key, ca_crt


def serve_https(release, crt, key, port=0):
    """Serves `release` over https on 127.0.0.1:`port` (any free port for 0) from a thread."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            release.requests.append(self.path)
            route = release.routes.get(self.path, (404, {}, b"not found"))
            if callable(route):  # writes its own answer (a stream, a stall)
                try:
                    route(self)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass
                return
            status, headers, body = route
            self.send_response(status)
            self.send_header("Access-Control-Allow-Origin", "*")
            for k, v in headers.items():
                self.send_header(k, v)
            if status != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status != 204:
                self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(crt, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def make_server(tmp, release, name="srv"):
    """An https server on a free loopback port with a certificate of the test CA of `tmp`."""
    crt, key, ca_crt = make_certificate(tmp, name)
    return serve_https(release, crt, key), ca_crt


def signing_key(tmp):
    pub, sec = os.path.join(tmp, "rel.pub"), os.path.join(tmp, "rel.key")
    run(["minisign", "-G", "-W", "-p", pub, "-s", sec])
    with open(pub, "rb") as f:
        return sec, base64.b64encode(f.read()).decode()


def sign(sec, path, version="0.1.25", target="linux-x86_64"):
    """Signs as a release is signed: the trusted comment binds the file to its version and target."""
    run(["minisign", "-S", "-s", sec, "-m", path, "-t", "version=%s target=%s" % (version, target)])
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def make_archive(path, files):
    """A release archive from {name: (bytes, mode)}, written without touching the disk for each file."""
    with tarfile.open(path, "w") as tar:
        root = tarfile.TarInfo(".")
        root.type, root.mode = tarfile.DIRTYPE, 0o755
        tar.addfile(root)
        for name, (data, mode) in files.items():
            info = tarfile.TarInfo("./" + name)
            info.size, info.mode = len(data), mode
            tar.addfile(info, io.BytesIO(data))


def manifest(version, url, signature, target="linux-x86_64", channel="beta", **extra):
    return json.dumps({
        "version": version, "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z", "channel": channel,
        "platforms": {target: {"url": url, "signature": signature}}, **extra,
    }).encode()
