#!/usr/bin/env python3
"""The end-to-end runs' stand-in for a web browser, named as the private desktop's handler of
https links: it loads the sign-in page that the program opened from the service double (which
stands in for the product's web app) and opens the link it is redirected to with `gio open`, as a
real browser hands a custom-scheme link to the system.

Usage: test_browser.py <double origin> <log file> <url>"""
import http.client
import subprocess
import sys
import urllib.parse

WEB_APP = "https://app.quenbrix.com"


def main():
    double, log, url = sys.argv[1:4]
    with open(log, "a") as out:
        print(f"opened {url}", file=out, flush=True)
        if not url.startswith(WEB_APP + "/"):
            print("not the web app; ignored", file=out)
            return 0
        target = urllib.parse.urlsplit(double)
        path = url[len(WEB_APP):]
        conn = http.client.HTTPConnection(target.hostname, target.port, timeout=10)
        conn.request("GET", path)
        answer = conn.getresponse()
        location = answer.getheader("Location")
        answer.read()
        print(f"status {answer.status} location {location}", file=out, flush=True)
        if answer.status != 302 or not location:
            return 1
        opened = subprocess.run(["gio", "open", location], capture_output=True, text=True, timeout=30)
        print(f"gio open: {opened.returncode} {opened.stderr.strip()}", file=out, flush=True)
        return opened.returncode


if __name__ == "__main__":
    sys.exit(main())
