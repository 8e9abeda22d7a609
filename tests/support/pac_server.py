#!/usr/bin/env python3
"""A small web server for the fetch tests, on 127.0.0.1 only.

It serves PAC scripts and the awkward answers a real server can give:
redirect chains, gzip bodies, Basic authentication, error pages, an answer
that comes late, a request that is never answered, bodies that never end
(plain, gzip, or beneath a Content-Length of 1 GiB). It also answers requests in the absolute form a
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
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCRIPT = b'function FindProxyForURL(url, host) { return "PROXY 10.0.0.1:3128"; }\n'
ERROR_SCRIPT = b'function FindProxyForURL(url, host) { return "PROXY 10.0.0.5:8080"; }\n'
NOT_FOUND_PAGE = b"<html>\n<head><title>404 Not Found</title></head>\n<body>Not Found</body>\n</html>\n"
UNAUTHORIZED_PAGE = b"<html><body>Unauthorized</body></html>\n"
CREDENTIALS = "Basic " + base64.b64encode(b"user:pa ss").decode()

log_lock = threading.Lock()


def sized_script(size):
    """SCRIPT followed by numbered comment lines ("// 0000000", "// 0000001", …),
    cut to `size` bytes: no two lines alike, so a body put together in the
    wrong order shows."""
    lines = []
    length = len(SCRIPT)
    number = 0
    while length < size:
        line = b"// %07d\n" % number
        lines.append(line)
        length += len(line)
        number += 1
    return (SCRIPT + b"".join(lines))[:size]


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
        elif path == "/sized.pac":
            # A script of exactly ?bytes= decoded bytes, sent as ?form=length
            # (one Content-Length), chunked (in pieces of 1000 bytes) or gzip.
            body = sized_script(int(query["bytes"][0]))
            form = query.get("form", ["length"])[0]
            if form == "gzip":
                self.send(200, gzip.compress(body), [("Content-Encoding", "gzip")])
            elif form == "chunked":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for at in range(0, len(body), 1000):
                    piece = body[at:at + 1000]
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send(200, body)
        elif path in ("/endless.pac", "/endless-gzip.pac", "/lying-length.pac"):
            self.endless(path)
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

# How much of a body that never ends is sent at most before the server stops
# by itself: more than any client may hold.
ENDLESS_LIMIT = 1 << 30
ENDLESS_BLOCK = (b"// " + b"x" * 1020 + b"\n") * 1024  # 1 MiB of comment lines


def endless_response(self, path):
    """A body that goes on until the client stops reading it (or ENDLESS_LIMIT):
    /endless.pac chunked, /endless-gzip.pac chunked and gzip-encoded (a few
    KiB on the wire for each MiB decoded), /lying-length.pac under a
    Content-Length of 1 GiB."""
    self.close_connection = True
    gzipped = path == "/endless-gzip.pac"
    self.send_response(200)
    if path == "/lying-length.pac":
        self.send_header("Content-Length", str(ENDLESS_LIMIT))
    else:
        self.send_header("Transfer-Encoding", "chunked")
    if gzipped:
        self.send_header("Content-Encoding", "gzip")
    self.end_headers()
    chunked = path != "/lying-length.pac"
    compressor = zlib.compressobj(6, zlib.DEFLATED, 31) if gzipped else None
    sent = 0
    try:
        while sent < ENDLESS_LIMIT:
            block = ENDLESS_BLOCK
            if compressor:
                block = compressor.compress(block) + compressor.flush(zlib.Z_SYNC_FLUSH)
            if chunked:
                block = b"%x\r\n" % len(block) + block + b"\r\n"
            self.wfile.write(block)
            sent += len(ENDLESS_BLOCK)
    except (BrokenPipeError, ConnectionResetError):  # the client stopped reading
        pass


Handler.endless = endless_response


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
