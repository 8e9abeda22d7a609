"""brisling.requests.PACSession and brisling.urllib.PACHandler end to end:
real HTTP proxies on 127.0.0.1 (one answering that forwards and records, one
answering every request with 502, closed ports that refuse, a port whose
backlog is full so that connecting times out) and a real origin server."""
import contextlib
import http.client
import http.server
import os
import pickle
import shutil
import socket
import ssl
import subprocess
import threading
import urllib.error
import urllib.parse
import urllib.request

import pytest

import brisling

requests = pytest.importorskip("requests")
from brisling.requests import PACSession  # noqa: E402
from brisling.urllib import PACHandler  # noqa: E402


class Recorder:
    """The requests one server saw, as (method, target) pairs."""

    def __init__(self):
        self.lock = threading.Lock()
        self.seen = []

    def add(self, method, target):
        with self.lock:
            self.seen.append((method, target))

    def take(self):
        with self.lock:
            seen, self.seen = self.seen, []
        return seen


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, handler):
        super().__init__(("127.0.0.1", 0), handler)
        self.recorder = Recorder()
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.server_address[1]

    def stop(self):
        self.shutdown()
        self.server_close()


class Quiet(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Origin(Quiet):
    """Answers "origin <path>"; /redirect?to=URL answers 302 to URL."""

    def do_GET(self):
        self.server.recorder.add("GET", self.path)
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path == "/redirect":
            target = urllib.parse.parse_qs(parsed.query)["to"][0]
            self.reply(302, b"", [("Location", target)])
            return
        self.reply(200, b"origin " + self.path.encode())


class Forwarder(Quiet):
    """A forward proxy: takes a request in absolute form, asks the server it
    names and passes its answer back, recording what it was asked."""

    def do_GET(self):
        self.server.recorder.add("GET", self.path)
        target = urllib.parse.urlsplit(self.path)
        if not target.hostname:
            self.reply(400, b"not a proxy request")
            return
        upstream = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=10)
        try:
            path = target.path + ("?" + target.query if target.query else "")
            upstream.request("GET", path or "/", headers={"Host": target.netloc})
            answer = upstream.getresponse()
            body = answer.read()
            headers = [(k, v) for k, v in answer.getheaders()
                       if k.lower() not in ("content-length", "connection", "transfer-encoding")]
            self.reply(answer.status, body, headers + [("Via", "1.1 forwarder")])
        finally:
            upstream.close()

    def do_CONNECT(self):
        self.server.recorder.add("CONNECT", self.path)
        self.reply(502, b"no tunnels here")


class BadGateway(Quiet):
    """A proxy that answers every request with 502, tunnels included."""

    def do_GET(self):
        self.server.recorder.add("GET", self.path)
        self.reply(502, b"bad gateway")

    def do_CONNECT(self):
        self.server.recorder.add("CONNECT", self.path)
        self.reply(502, b"bad gateway")


class Hangup(Quiet):
    """A proxy that reads the request and closes the connection unanswered."""

    def do_GET(self):
        self.server.recorder.add("GET", self.path)
        self.close_connection = True


def closed_port():
    """A port on 127.0.0.1 that nothing listens on: connecting is refused."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


@contextlib.contextmanager
def full_backlog():
    """A listening port whose backlog is full and never accepted: a connection
    to it is never completed, so connecting times out."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    fillers = []
    try:
        for _ in range(8):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(listener.getsockname())
            fillers.append(filler)
        yield listener.getsockname()[1]
    finally:
        for filler in fillers:
            filler.close()
        listener.close()


@pytest.fixture(scope="module")
def servers():
    started = {"origin": Server(Origin), "proxy": Server(Forwarder), "bad": Server(BadGateway),
               "hangup": Server(Hangup)}
    yield started
    for server in started.values():
        server.stop()


@pytest.fixture
def world(servers, monkeypatch):
    """The servers with empty records, and the environment's proxies pointing at
    a closed port: a request that took them would fail."""
    dead = "http://127.0.0.1:%d" % closed_port()
    for name in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"):
        monkeypatch.setenv(name, dead)
    for name in ("NO_PROXY", "no_proxy"):
        monkeypatch.delenv(name, raising=False)
    for server in servers.values():
        server.recorder.take()
    return servers


def pac_file(tmp_path, answer):
    """A script answering `answer` for every URL but those of host
    "localhost", which go DIRECT."""
    path = tmp_path / "routes.pac"
    path.write_text('function FindProxyForURL(url, host) {\n'
                    '  if (host == "localhost") return "DIRECT";\n'
                    '  return "%s";\n}\n' % answer)
    return path


def get_with_requests(pac, url, timeout=10):
    with PACSession(pac) as session:
        answer = session.get(url, timeout=timeout)
        return answer.status_code, answer.content


def get_with_urllib(pac, url, timeout=10):
    handler = PACHandler(pac)
    try:
        opener = urllib.request.build_opener(handler)
        try:
            with opener.open(url, timeout=timeout) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()
    finally:
        handler.close()


CLIENTS = [pytest.param(get_with_requests, id="requests"), pytest.param(get_with_urllib, id="urllib")]


# Each case: the script's answer ({proxy}, {bad}, {closed} and {closed2}
# stand for those servers' ports), the status and body expected (or None:
# ProxyUnavailable), which of the answering servers saw the request, and the
# entries that ProxyUnavailable names in order.
ROUTE_CASES = [
    ("the answering proxy", "PROXY 127.0.0.1:{proxy}", 200, "proxy", None),
    ("a direct connection despite HTTP_PROXY", "DIRECT", 200, "origin", None),
    ("a refusing proxy, then the answering one",
     "PROXY 127.0.0.1:{closed}; PROXY 127.0.0.1:{proxy}; DIRECT", 200, "proxy", None),
    ("two refusing proxies, then DIRECT",
     "PROXY 127.0.0.1:{closed}; PROXY 127.0.0.1:{closed2}; DIRECT", 200, "origin", None),
    ("a proxy's 502 is its answer, not a failure",
     "PROXY 127.0.0.1:{bad}; PROXY 127.0.0.1:{proxy}", 502, "bad", None),
    ("an unusable address passed over",
     "PROXY 127.0.0.1:{closed}; PROXY 127.0.0.1:abc; PROXY 127.0.0.1:{proxy}", 200, "proxy", None),
    ("a SOCKS entry passed over (urllib, or no PySocks) or refused",
     "SOCKS 127.0.0.1:{closed}; PROXY 127.0.0.1:{proxy}", 200, "proxy", None),
    ("every proxy refusing", "PROXY 127.0.0.1:{closed}; PROXY 127.0.0.1:{closed2}", None, None,
     ["http://127.0.0.1:{closed}", "http://127.0.0.1:{closed2}"]),
    ("DIRECT refused too, each entry named",
     "PROXY 127.0.0.1:{closed}; PROXY 127.0.0.1:x:y; DIRECT", None, None,
     ["http://127.0.0.1:{closed}", "http://127.0.0.1:x:y", "DIRECT"]),
]


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("name, answer, status, served_by, tried", ROUTE_CASES,
                         ids=[case[0] for case in ROUTE_CASES])
def test_requests_take_the_scripts_entries_in_order(world, tmp_path, client, name, answer, status,
                                                    served_by, tried):
    ports = {"proxy": world["proxy"].port, "bad": world["bad"].port,
             "closed": closed_port(), "closed2": closed_port()}
    # Where every entry fails, the origin's port is closed too, so that DIRECT fails.
    url = "http://127.0.0.1:%d/page?q=1" % (world["origin"].port if status is not None else closed_port())
    pac = pac_file(tmp_path, answer.format(**ports))
    if status is None:
        with pytest.raises(brisling.ProxyUnavailable) as raised:
            client(pac, url)
        expected = [entry.format(**ports) for entry in tried]
        assert [entry for entry, _ in raised.value.tried] == expected
        assert raised.value.url == url
        for entry, reason in raised.value.tried:
            assert "%s (%s)" % (entry, reason) in str(raised.value)
            if entry.endswith(":x:y"):
                assert reason == "not a usable proxy address"
            else:
                assert "refused" in reason.lower(), reason
        seen = {role: world[role].recorder.take() for role in ("origin", "proxy", "bad")}
        assert seen == {"origin": [], "proxy": [], "bad": []}
        return
    assert client(pac, url) == (status, b"bad gateway" if served_by == "bad" else b"origin /page?q=1")
    seen = {role: world[role].recorder.take() for role in ("origin", "proxy", "bad")}
    expected = {"origin": [], "proxy": [], "bad": []}
    if served_by == "origin":
        expected["origin"] = [("GET", "/page?q=1")]
    else:
        expected[served_by] = [("GET", url)]
        if served_by == "proxy":
            expected["origin"] = [("GET", "/page?q=1")]
    assert seen == expected


@pytest.mark.parametrize("client", CLIENTS)
def test_a_time_out_on_connect_tries_the_next_entry(world, tmp_path, client):
    with full_backlog() as stuck:
        pac = pac_file(tmp_path, "PROXY 127.0.0.1:%d; PROXY 127.0.0.1:%d" % (stuck, world["proxy"].port))
        url = "http://127.0.0.1:%d/slow" % world["origin"].port
        if client is get_with_requests:
            with PACSession(pac) as session:
                answer = session.get(url, timeout=(0.5, 10))
                result = answer.status_code, answer.content
        else:
            # urllib has one time-out for connecting and for the answer: long
            # enough for the answering proxy on a busy machine.
            result = client(pac, url, timeout=3)
    assert result == (200, b"origin /slow")
    assert world["proxy"].recorder.take() == [("GET", url)]


@pytest.mark.parametrize("client", CLIENTS)
def test_a_redirect_is_routed_afresh(world, tmp_path, client):
    # 127.0.0.1 goes through the proxy; the redirect's host, localhost, DIRECT.
    pac = pac_file(tmp_path, "PROXY 127.0.0.1:%d" % world["proxy"].port)
    there = "http://localhost:%d/there" % world["origin"].port
    url = "http://127.0.0.1:%d/redirect?%s" % (world["origin"].port, urllib.parse.urlencode({"to": there}))
    assert client(pac, url) == (200, b"origin /there")
    assert world["proxy"].recorder.take() == [("GET", url)]
    assert [target for _, target in world["origin"].recorder.take()] == [
        url.split(str(world["origin"].port), 1)[1], "/there"]


@pytest.mark.parametrize("client", CLIENTS)
def test_a_request_sent_and_left_unanswered_is_not_sent_again(world, tmp_path, client):
    # The proxy took the request and closed: it may have reached the server,
    # so it goes nowhere else.
    pac = pac_file(tmp_path, "PROXY 127.0.0.1:%d; PROXY 127.0.0.1:%d; DIRECT"
                   % (world["hangup"].port, world["proxy"].port))
    url = "http://127.0.0.1:%d/once" % world["origin"].port
    with pytest.raises((requests.ConnectionError, http.client.HTTPException, ConnectionError)) as raised:
        client(pac, url)
    assert not isinstance(raised.value, brisling.ProxyUnavailable)
    assert world["hangup"].recorder.take() == [("GET", url)]
    assert world["proxy"].recorder.take() == []
    assert world["origin"].recorder.take() == []


def test_a_failed_lookup_sends_nothing(world, tmp_path):
    path = tmp_path / "throws.pac"
    path.write_text("function FindProxyForURL(u, h) { throw new Error('no'); }")
    url = "http://127.0.0.1:%d/" % world["origin"].port
    with PACSession(path) as session:
        with pytest.raises(brisling.LookupError, match="^failed to find a proxy for: "):
            session.get(url)
    with pytest.raises(brisling.LookupError, match="^failed to find a proxy for: "):
        get_with_urllib(path, url)
    assert world["origin"].recorder.take() == []


def test_the_sessions_own_proxies_are_never_used(world, tmp_path):
    pac = pac_file(tmp_path, "DIRECT")
    url = "http://127.0.0.1:%d/own" % world["origin"].port
    bad = "http://127.0.0.1:%d" % world["bad"].port
    with PACSession(pac) as session:
        session.proxies = {"http": bad, "https": bad}
        answer = session.get(url, proxies={"http": bad}, timeout=10)
    assert (answer.status_code, answer.content) == (200, b"origin /own")
    assert world["bad"].recorder.take() == []


def test_an_https_url_through_a_proxy_that_refuses_the_tunnel_fails_over(world, tmp_path):
    # Both proxies refuse CONNECT: a proxy error each, then every entry failed.
    pac = pac_file(tmp_path, "PROXY 127.0.0.1:%d; PROXY 127.0.0.1:%d" % (world["bad"].port, world["proxy"].port))
    url = "https://127.0.0.1:%d/" % world["origin"].port
    with PACSession(pac) as session:
        with pytest.raises(brisling.ProxyUnavailable) as raised:
            session.get(url, timeout=10)
    assert [entry for entry, _ in raised.value.tried] == [
        "http://127.0.0.1:%d" % world["bad"].port, "http://127.0.0.1:%d" % world["proxy"].port]
    target = "127.0.0.1:%d" % world["origin"].port
    assert world["bad"].recorder.take() == [("CONNECT", target)]
    assert world["proxy"].recorder.take() == [("CONNECT", target)]
    with pytest.raises(brisling.ProxyUnavailable) as raised:
        get_with_urllib(pac, url)
    assert len(raised.value.tried) == 2


def test_proxy_unavailable_is_each_clients_own_error_too(tmp_path):
    pac = pac_file(tmp_path, "PROXY 127.0.0.1:%d" % closed_port())
    with PACSession(pac) as session:
        with pytest.raises(requests.RequestException) as raised:
            session.get("http://127.0.0.1:9/")
    assert isinstance(raised.value, brisling.ProxyUnavailable)
    with pytest.raises(urllib.error.URLError) as raised:
        get_with_urllib(pac, "http://127.0.0.1:9/")
    assert isinstance(raised.value, brisling.ProxyUnavailable)
    copy = pickle.loads(pickle.dumps(brisling.ProxyUnavailable("http://a/", [("DIRECT", "refused")])))
    assert (copy.url, copy.tried, str(copy)) == ("http://a/", [("DIRECT", "refused")],
                                                   "no route to http://a/: DIRECT (refused)")


def test_a_loaded_script_is_asked_and_left_open(world, tmp_path):
    pac = pac_file(tmp_path, "PROXY 127.0.0.1:%d" % world["proxy"].port)
    url = "http://127.0.0.1:%d/mine" % world["origin"].port
    with brisling.Script.load(str(pac)) as script:
        with PACSession(script) as session:
            assert session.get(url, timeout=10).content == b"origin /mine"
        assert script.find_proxy(url)["http"] == "http://127.0.0.1:%d" % world["proxy"].port
        with pytest.raises(TypeError):
            PACSession(script, timeout=5)
    with pytest.raises(brisling.LoadError):
        PACSession(os.fspath(tmp_path / "missing.pac"))


def wait_for_port(port, process, seconds=10.0):
    """Waits until something accepts on 127.0.0.1:port (polling at 50 ms steps
    up to `seconds`, which a busy machine still meets); False if the process
    ended or the port never opened."""
    for _ in range(int(seconds / 0.05)):
        if process.poll() is not None:
            return False
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return True
        threading.Event().wait(0.05)
    return False


@pytest.fixture(scope="module")
def tls_world(tmp_path_factory, servers):
    """A TLS origin with a certificate of a test authority, and tinyproxy on
    127.0.0.1 that tunnels only to that origin's port."""
    if not shutil.which("tinyproxy") or not shutil.which("openssl"):
        pytest.skip("needs tinyproxy and openssl")
    work = tmp_path_factory.mktemp("tls")
    subprocess.run(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=test authority' "
        "-keyout ca.key -out ca.pem && "
        "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server.key -out server.csr && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile ext -out server.pem",
        shell=True, cwd=work, check=True, capture_output=True)
    origin = Server(Origin)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(work / "server.pem"), str(work / "server.key"))
    origin.socket = context.wrap_socket(origin.socket, server_side=True)
    port = closed_port()
    conf = work / "tinyproxy.conf"
    conf.write_text("Port %d\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 20\n"
                    "LogLevel Critical\nConnectPort %d\n%s"
                    % (port, origin.port, "User nobody\nGroup nogroup\n" if os.geteuid() == 0 else ""))
    proxy = subprocess.Popen(["tinyproxy", "-d", "-c", str(conf)], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for_port(port, proxy):
            pytest.fail("tinyproxy does not listen on %d" % port)
        yield {"origin": origin, "tinyproxy": port, "ca": str(work / "ca.pem"), "plain": servers["origin"]}
    finally:
        proxy.terminate()
        proxy.wait(10)
        origin.stop()


@pytest.mark.parametrize("secure", [False, True], ids=["http", "https"])
@pytest.mark.parametrize("client", ["requests", "urllib"])
def test_tinyproxy_after_a_refusing_proxy(tls_world, tmp_path, monkeypatch, client, secure):
    monkeypatch.setenv("HTTPS_PROXY", "http://127.0.0.1:%d" % closed_port())
    monkeypatch.setenv("HTTP_PROXY", "http://127.0.0.1:%d" % closed_port())
    pac = pac_file(tmp_path, "PROXY 127.0.0.1:%d; PROXY 127.0.0.1:%d; DIRECT"
                   % (closed_port(), tls_world["tinyproxy"]))
    origin = tls_world["origin"] if secure else tls_world["plain"]
    origin.recorder.take()
    url = "%s://127.0.0.1:%d/through" % ("https" if secure else "http", origin.port)
    if client == "requests":
        with PACSession(pac) as session:
            answer = session.get(url, timeout=10, verify=tls_world["ca"])
            result = answer.status_code, answer.content, answer.headers.get("Via", "")
    else:
        handler = PACHandler(pac)
        context = ssl.create_default_context(cafile=tls_world["ca"])
        opener = urllib.request.build_opener(handler, urllib.request.HTTPSHandler(context=context))
        with opener.open(url, timeout=10) as answer:
            result = answer.status, answer.read(), answer.headers.get("Via", "")
        handler.close()
    assert result[:2] == (200, b"origin /through")
    # A plain request shows tinyproxy in Via; a tunnel is opaque to it.
    assert ("tinyproxy" in result[2]) == (not secure)
    assert origin.recorder.take() == [("GET", "/through")]
