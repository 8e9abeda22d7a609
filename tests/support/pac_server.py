#!/usr/bin/env python3
"""A small web server for the fetch tests, on 127.0.0.1 only.

It serves PAC scripts and the awkward answers a real server can give:
redirect chains, gzip bodies, Basic authentication, error pages, an answer
that comes late, a request that is never answered. It also answers requests in the absolute form a
forward proxy sends upstream, so a real proxy (tinyproxy) can be put in front
of it. Each request is appended, as one JSON line, to the log file given.

Prints one line of JSON with its ports once it listens, then serves until its
standard input closes (the test that started it has ended, however it ended),
and takes the proxy it started, if any, down with it.
"""

import argparse
import base64
import gzip
import json
import socket
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCRIPT = b'function FindProxyForURL(url, host) { return "PROXY 10.0.0.1:3128"; }\n'
ERROR_SCRIPT = b'function FindProxyForURL(url, host) { return "PROXY 10.0.0.5:8080"; }\n'
NOT_FOUND_PAGE = b"<html>\n<head><title>404 Not Found</title></head>\n<body>Not Found</body>\n</html>\n"
UNAUTHORIZED_PAGE = b"<html><body>Unauthorized</body></html>\n"
CREDENTIALS = "Basic " + base64.b64encode(b"user:pa ss").decode()

log_lock = threading.Lock()


def js_string(text):
    return json.dumps(text if text is not None else "")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "pac-test-server"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - quiet
        pass

    def target(self):
        """The path and query, whether the request line was origin or absolute form."""
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.scheme:
            return parsed.path, urllib.parse.parse_qs(parsed.query)
        path, _, query = self.path.partition("?")
        return path, urllib.parse.parse_qs(query)

    def record(self):
        entry = {"path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}}
        with log_lock, open(self.server.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def send(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_quietly(self, status, body, headers=()):
        """As send, to a client that may have given up waiting and gone."""
        try:
            self.send(status, body, headers)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def base(self):
        scheme = "https" if self.server.secure else "http"
        return f"{scheme}://127.0.0.1:{self.server.server_address[1]}"

    def do_GET(self):  # noqa: N802 - the http.server naming
        self.record()
        path, query = self.target()
        if path == "/script.pac":
            self.send(200, SCRIPT, [("Content-Type", "application/x-ns-proxy-autoconfig")])
        elif path == "/echo.pac":
            h = self.headers
            via = h.get("Via") or ""
            line = (
                "referer=[" + (h.get("Referer") or "") + "] authorization=[" + (h.get("Authorization") or "")
                + "] user-agent=[" + (h.get("User-Agent") or "") + "] accept-encoding=["
                + (h.get("Accept-Encoding") or "") + "] via=[" + ("tinyproxy" if "tinyproxy" in via else via) + "]"
            )
            body = ("console.log(" + js_string(line) + ");\n"
                    'function FindProxyForURL(url, host) { return "DIRECT"; }\n').encode()
            self.send(200, body)
        elif path.startswith("/redirect/"):
            left = int(path[len("/redirect/"):])
            location = "/echo.pac" if left == 0 else f"/redirect/{left - 1}"
            # Alternate absolute and relative forms along the chain.
            if left % 2 == 0:
                location = self.base() + location
            self.send(302, b"moved\n", [("Location", location)])
        elif path == "/to":
            self.send(302, b"moved\n", [("Location", query["url"][0])])
        elif path == "/gzip.pac":
            if "gzip" not in (self.headers.get("Accept-Encoding") or ""):
                self.send(406, b"gzip only\n")
                return
            self.send(200, gzip.compress(SCRIPT), [("Content-Encoding", "gzip")])
        elif path == "/auth.pac":
            if self.headers.get("Authorization") != CREDENTIALS:
                self.send(401, UNAUTHORIZED_PAGE, [("WWW-Authenticate", 'Basic realm="pac"')])
                return
            self.send(200, SCRIPT)
        elif path == "/error500.pac":
            self.send(500, ERROR_SCRIPT)
        elif path == "/hang":
            time.sleep(600)
        elif path == "/slow.pac":
            # Answers the script after the seconds asked for.
            time.sleep(float(query.get("seconds", ["10"])[0]))
            self.send_quietly(200, SCRIPT)
        elif path.startswith("/cache/set/"):
            # Sets how /cache/<name> answers from now on: its body's answer,
            # its status, its headers ("Name: value", repeated), mode=close
            # to close each connection without a word, or delay=<seconds>
            # to answer only after that long.
            name = path[len("/cache/set/"):]
            with resources_lock:
                resources[name] = {
                    "answer": query.get("answer", ["PROXY 10.0.0.1:3128"])[0],
                    "status": int(query.get("status", ["200"])[0]),
                    "headers": [h.split(":", 1) for h in query.get("header", [])],
                    "mode": query.get("mode", [""])[0],
                    "delay": float(query.get("delay", ["0"])[0]),
                }
            self.send(200, b"set\n")
        elif path.startswith("/cache/"):
            self.cached(path[len("/cache/"):])
        else:
            self.send(404, NOT_FOUND_PAGE, [("Content-Type", "text/html")])


resources = {}
resources_lock = threading.Lock()


def cached_response(self, name):
    """Answers as /cache/set/<name> said: 304 when the request's validators
    match the resource's ETag or Last-Modified, else its status and body."""
    with resources_lock:
        resource = resources.get(name)
    if resource is None:
        self.send(404, NOT_FOUND_PAGE)
        return
    if resource["mode"] == "close":
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)
        return
    time.sleep(resource["delay"])
    headers = [(k.strip(), v.strip()) for k, v in resource["headers"]]
    etag = next((v for k, v in headers if k.lower() == "etag"), None)
    modified = next((v for k, v in headers if k.lower() == "last-modified"), None)
    matches = (etag is not None and self.headers.get("If-None-Match") == etag) or (
        modified is not None and self.headers.get("If-Modified-Since") == modified)
    try:
        if matches and resource["status"] == 200:
            self.send_response(304)
            for k, v in headers:
                self.send_header(k, v)
            self.end_headers()
            return
        body = ("function FindProxyForURL(url, host) { return " + js_string(resource["answer"])
                + "; }\n").encode()
        self.send(resource["status"], body, headers)
    except (BrokenPipeError, ConnectionResetError):  # a client that gave up waiting
        self.close_connection = True


Handler.cached = cached_response


def serve(server):
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--tinyproxy-conf", help="start tinyproxy with this configuration")
    args = parser.parse_args()

    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    plain.daemon_threads = True
    plain.log_path = args.log
    plain.secure = False
    ports = {"http": plain.server_address[1]}
    servers = [plain]
    if args.cert:
        secure = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        secure.daemon_threads = True
        secure.log_path = args.log
        secure.secure = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        ports["https"] = secure.server_address[1]
        servers.append(secure)

    # A listener that accepts connections and never says a word.
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    ports["silent"] = silent.getsockname()[1]

    proxy = None
    if args.tinyproxy_conf:
        proxy = subprocess.Popen(["tinyproxy", "-d", "-c", args.tinyproxy_conf],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def hold_silent_connections():
        held = []
        while True:
            connection, _ = silent.accept()
            held.append(connection)

    for s in servers:
        threading.Thread(target=serve, args=(s,), daemon=True).start()
    threading.Thread(target=hold_silent_connections, daemon=True).start()
    print(json.dumps(ports), flush=True)
    sys.stdin.read()  # until the test that started us goes away
    if proxy:
        proxy.kill()
        proxy.wait()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
