#!/usr/bin/env python3
"""What brisling.requests.PACSession adds to a request, beside a plain
requests.Session given the same proxy: GETs through tinyproxy on 127.0.0.1 to
an origin server on 127.0.0.1, both sessions kept alive, in alternating
rounds (the median round of each counts); then the same sessions over an
adapter that answers at once without a network, which leaves only what the
session itself does. The plain session is measured twice: with trust_env off
(nothing read from the environment, the strict baseline) and as requests
comes (trust_env on: it scans the environment for proxies on every request,
which PACSession does not).

Goal: at most 50 µs added to a request.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/pac_session.py [--requests 400] [--rounds 9]
"""
import argparse
import http.server
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import requests
from requests.adapters import BaseAdapter, HTTPAdapter
from urllib3.util.retry import Retry

from brisling.requests import PACSession

GOAL_US = 50.0


class Origin(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"ok"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Canned(BaseAdapter):
    """Answers every request with 200 and no body, at once."""

    def send(self, request, **kwargs):
        response = requests.Response()
        response.status_code = 200
        response.url = request.url
        response.request = request
        response._content = b""
        return response

    def close(self):
        pass


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def per_request_us(session, url, count):
    start = time.perf_counter()
    for _ in range(count):
        session.get(url).content
    return (time.perf_counter() - start) / count * 1e6


def compare(plain, routed, url, count, rounds):
    plain_times, routed_times = [], []
    per_request_us(plain, url, count // 4)  # connections made, caches warm
    per_request_us(routed, url, count // 4)
    for _ in range(rounds):
        plain_times.append(per_request_us(plain, url, count))
        routed_times.append(per_request_us(routed, url, count))
    return statistics.median(plain_times), statistics.median(routed_times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--requests", type=int, default=400, help="requests a round (default 400)")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of each session (default 9)")
    args = parser.parse_args()
    if not shutil.which("tinyproxy"):
        sys.exit("pac_session: needs tinyproxy")
    for name in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
        os.environ.pop(name, None)

    origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
    origin.daemon_threads = True
    threading.Thread(target=origin.serve_forever, daemon=True).start()
    work = tempfile.mkdtemp(prefix="pac-session-")
    port = free_port()
    conf = os.path.join(work, "tinyproxy.conf")
    with open(conf, "w") as f:
        f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\nLogLevel Critical\n%s"
                % (port, "User nobody\nGroup nogroup\n" if os.geteuid() == 0 else ""))
    proxy = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", port)) == 0:
                    break
            time.sleep(0.05)
        pac = os.path.join(work, "proxy.pac")
        with open(pac, "w") as f:
            f.write('function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d; DIRECT"; }\n' % port)
        url = "http://127.0.0.1:%d/" % origin.server_address[1]
        fixed = {"http": "http://127.0.0.1:%d" % port}

        with requests.Session() as plain, PACSession(pac) as routed:
            plain.trust_env = False
            plain.proxies = fixed
            # tinyproxy may close a kept-alive connection between two requests:
            # both sessions retry the same way.
            for session in (plain, routed):
                session.mount("http://", HTTPAdapter(max_retries=Retry(total=3, backoff_factor=0)))
            through_plain, through_routed = compare(plain, routed, url, args.requests, args.rounds)
        with requests.Session() as plain, PACSession(pac) as routed:
            plain.trust_env = False
            plain.proxies = fixed
            plain.mount("http://", Canned())
            routed.mount("http://", Canned())
            bare_plain, bare_routed = compare(plain, routed, url, args.requests * 5, args.rounds)
        with requests.Session() as plain, PACSession(pac) as routed:
            plain.proxies = fixed
            plain.mount("http://", Canned())
            routed.mount("http://", Canned())
            usual_plain, usual_routed = compare(plain, routed, url, args.requests * 5, args.rounds)
    finally:
        proxy.terminate()
        proxy.wait(10)
        shutil.rmtree(work, ignore_errors=True)
        origin.shutdown()

    added = through_routed - through_plain
    bare_added = bare_routed - bare_plain
    print("through tinyproxy (trust_env off): requests.Session %.1f µs a request, PACSession %.1f µs: %+.1f µs"
          % (through_plain, through_routed, added))
    print("without a network (trust_env off): requests.Session %.1f µs a request, PACSession %.1f µs: %+.1f µs"
          % (bare_plain, bare_routed, bare_added))
    print("without a network, beside requests as it comes (trust_env on): %.1f µs, PACSession %.1f µs: %+.1f µs"
          % (usual_plain, usual_routed, usual_routed - usual_plain))
    met = bare_added <= GOAL_US and added <= GOAL_US
    print("goal (at most %.0f µs added): %s" % (GOAL_US, "met" if met else "NOT met"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
