"""The module's API against real files and tarnwick-batch's own lines."""
import datetime
import json
import os
import subprocess
import threading
import time

import pytest

import brisling

from _support import EXAMPLE
BATCH = os.environ.get("TARNWICK_BATCH_BINARY")


def script_file(tmp_path, text, name="script.pac"):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def test_find_proxy_gives_the_requests_mapping():
    with brisling.Script.load(EXAMPLE) as script:
        assert script.find_proxy("https://www.example.com/") == {
            "http": "http://proxy.corp.example:3128", "https": "http://proxy.corp.example:3128"}
        assert script.find_proxy("http://localhost/") == {}
    assert brisling.find_proxy(EXAMPLE, "http://localhost/") == {}


@pytest.mark.parametrize("text, url, error", [
    ("function FindProxyForURL(u, h) { return ''; }", "http://a.example/",
     "no proxy configured or available for: http://a.example/"),
    ("function FindProxyForURL(u, h) { throw new Error('no'); }", "http://a.example/",
     "failed to find a proxy for: http://a.example/"),
    ("function FindProxyForURL(u, h) { return 'PROXY a b'; }", "http://a.example/",
     None),
])
def test_a_failed_lookup_raises_with_the_reports_text(tmp_path, text, url, error):
    with brisling.Script.load(script_file(tmp_path, text)) as script:
        answer = script.ask(url)
        assert answer.error
        if error is not None:
            assert answer.error == error
        with pytest.raises(brisling.LookupError) as raised:
            script.find_proxy(url)
        assert str(raised.value) == answer.error


def test_a_load_failure_raises_with_the_reports_text(tmp_path):
    with pytest.raises(brisling.LoadError, match="^error parsing a pac file: open .*missing.pac: "):
        brisling.Script.load(str(tmp_path / "missing.pac"))
    with pytest.raises(brisling.LoadError, match=r"^error parsing a pac file: \(anonymous\): Line 1:"):
        brisling.Script.load(script_file(tmp_path, "function ("))


def test_options_make_the_world_hermetic(tmp_path):
    text = """function FindProxyForURL(url, host) {
      return [myIpAddress(), dnsResolve(host), dnsResolve("other.example"),
              new Date().getUTCFullYear()].join(" ");
    }"""
    now = datetime.datetime(2030, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)
    with brisling.Script.load(script_file(tmp_path, text), my_ip="10.9.8.7",
                              resolve={"a.example": "10.1.2.3", "other.example": None},
                              resolve_only=True, now=now) as script:
        assert script.ask("http://a.example/").answer == "10.9.8.7 10.1.2.3  2030"
        assert script.ask("http://b.example/").answer == "10.9.8.7   2030"


def test_console_lines_go_to_the_callable_or_the_logger(tmp_path, caplog):
    text = "console.log('loading'); function FindProxyForURL(u, h) { console.warn('asked ' + h); return 'DIRECT'; }"
    lines = []
    with brisling.Script.load(script_file(tmp_path, text), console=lines.append) as script:
        script.find_proxy("http://a.example/")
    assert lines == ["loading", "asked a.example"]
    with caplog.at_level("INFO", logger="brisling"):
        with brisling.Script.load(script_file(tmp_path, text)) as script:
            script.find_proxy("http://b.example/")
    assert [r.getMessage() for r in caplog.records] == ["loading", "asked b.example"]


def test_console_lines_past_a_mebibyte_a_question_are_dropped_and_counted(tmp_path):
    # 999 bytes a line, 1000 with its line feed: 1048 lines fit in 1 MiB.
    text = """var line = new Array(1000).join("A");
    for (var i = 0; i < 1500; i++) { console.log(line); }
    function FindProxyForURL(u, h) {
      for (var i = 0; i < parseInt(h, 10); i++) { console.log(line); }
      return "DIRECT";
    }"""
    line = "A" * 999
    lines = []
    with brisling.Script.load(script_file(tmp_path, text), console=lines.append) as script:
        note = "console lines past 1 MiB (1048576 bytes) dropped: {} bytes"
        assert lines == [line] * 1048 + [note.format(452000)]
        del lines[:]
        script.ask("http://2000/")
        assert lines == [line] * 1048 + [note.format(952000)]
        del lines[:]
        script.ask("http://3/")
        assert lines == [line] * 3


def test_a_long_answer_is_whole_in_the_answer_and_cut_in_the_line(tmp_path):
    text = """function FindProxyForURL(u, h) {
      var s = ";"; while (s.length < 100000) { s += s; }
      return s + "PROXY 10.0.0.1:3128";
    }"""
    with brisling.Script.load(script_file(tmp_path, text)) as script:
        answer = script.ask("http://a.example/")
        assert answer.answer == ";" * 131072 + "PROXY 10.0.0.1:3128"
        assert answer.entries == ["http://10.0.0.1:3128"]
        assert '"Answer":"' + ";" * 65536 + '","AnswerCut":131091,"Entries":["http://10.0.0.1:3128"]}' in answer.line


@pytest.mark.skipif(not BATCH, reason="tarnwick-batch not named")
@pytest.mark.parametrize("trace", [False, True])
def test_ask_gives_tarnwick_batchs_lines(tmp_path, trace):
    urls = ["https://www.example.com/a", "http://localhost/", "http://10.1.2.3/", "not a url", ""]
    (tmp_path / "urls.txt").write_text("\n".join(urls) + "\n")
    argv = [BATCH, "-pacFile", EXAMPLE, "-urls", str(tmp_path / "urls.txt"), "-resolveOnly"]
    if trace:
        argv.append("-trace")
    expected = subprocess.run(argv, check=True, capture_output=True, text=True).stdout.splitlines()
    with brisling.Script.load(EXAMPLE, resolve_only=True, trace=trace) as script:
        answers = [script.ask(url) for url in urls]
    assert [a.line for a in answers] == expected
    if trace:
        assert answers[0].trace[0]["Load"] == "file"
    assert answers[0].entries == ["http://proxy.corp.example:3128", "DIRECT"]


@pytest.mark.parametrize("profile, entries, proxies", [
    ("tarnwick", ["http://h.example:81", "socks5://s.example", "DIRECT"],
     {"http": "http://h.example:81", "https": "http://h.example:81"}),
    ("chromium", ["socks4://s.example:1080", "DIRECT"],
     {"http": "socks4://s.example:1080", "https": "socks4://s.example:1080"}),
    ("firefox", ["http://h.example:81", "socks4://s.example:1080", "DIRECT"],
     {"http": "http://h.example:81", "https": "http://h.example:81"}),
])
def test_each_profile_reads_the_answer_its_own_way(tmp_path, profile, entries, proxies):
    text = """function FindProxyForURL(url, host) {
      return (url === "https://a.example/" ? "" : "BAD; ") + "HTTP h.example:81; SOCKS s.example; DIRECT";
    }"""
    text = text.replace("HTTP h.example:81", "PROXY h.example:81" if profile == "tarnwick" else "HTTP h.example:81")
    with brisling.Script.load(script_file(tmp_path, text), profile=profile) as script:
        answer = script.ask("https://u:p@a.example/path?q#f")
        assert answer.entries == entries
        assert script.find_proxy("https://a.example/x") == proxies


def test_a_browser_profile_resolves_both_families_from_resolve(tmp_path):
    text = """function FindProxyForURL(url, host) {
      alert(dnsResolveEx("a.example") + " " + dnsResolveEx("b.example") + " " + dnsResolve("c.example"));
      return "DIRECT";
    }"""
    shown = []
    with brisling.Script.load(script_file(tmp_path, text), profile="chromium", console=shown.append,
                              resolve={"a.example": "10.1.2.3+2001:db8::1", "b.example": ["10.0.0.1", "10.0.0.2"],
                                       "c.example": ["2001:db8::2"]},
                              resolve_only=True, trace=True) as script:
        answer = script.ask("http://x.example/")
    assert shown == ["10.1.2.3;2001:db8::1 10.0.0.1;10.0.0.2 null"]
    assert answer.trace[0] == {"Query": ["http://x.example/", "x.example"]}
    assert {"Alert": shown[0]} in answer.trace


@pytest.mark.parametrize("call, exception", [
    (lambda: brisling.Script.load(EXAMPLE, profile="safari"), ValueError),
    (lambda: brisling.Script.load(EXAMPLE, resolve={"a": 3}), TypeError),
    (lambda: brisling.Script.load(42), TypeError),
    (lambda: brisling.Script.load(EXAMPLE, timeout="5"), TypeError),
    (lambda: brisling.Script.load(EXAMPLE, timeout=0), ValueError),
    (lambda: brisling.Script.load(EXAMPLE, engine="v8"), ValueError),
    (lambda: brisling.Script.load(EXAMPLE, resolve=["a"]), TypeError),
    (lambda: brisling.Script.load(EXAMPLE, now=datetime.datetime(2030, 1, 1)), ValueError),
    (lambda: brisling.Script.load(EXAMPLE, console=3), TypeError),
    (lambda: brisling.Script.load(EXAMPLE).find_proxy(b"http://a/"), TypeError),
    (lambda: brisling.Script.load(EXAMPLE).ask("http://a/\0b"), ValueError),
])
def test_bad_arguments_raise_clearly(call, exception):
    with pytest.raises(exception):
        call()


def test_a_closed_script_refuses_questions():
    script = brisling.Script.load(EXAMPLE)
    script.close()
    script.close()
    with pytest.raises(ValueError, match="closed"):
        script.find_proxy("http://a.example/")


def test_two_scripts_spin_at_once_without_the_lock(tmp_path):
    text = "function FindProxyForURL(u, h) { var end = Date.now() + 200; while (Date.now() < end) {} return 'DIRECT'; }"
    scripts = [brisling.Script.load(script_file(tmp_path, text, f"s{i}.pac")) for i in range(2)]
    start = time.perf_counter()
    threads = [threading.Thread(target=s.find_proxy, args=("http://a.example/",)) for s in scripts]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert time.perf_counter() - start < 0.38


def test_one_script_answers_eight_threads_at_once():
    with brisling.Script.load(EXAMPLE) as script:
        results = {}

        def ask(i):
            results[i] = [script.find_proxy(f"https://h{i}-{n}.example/") for n in range(200)]

        threads = [threading.Thread(target=ask, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert len(results) == 8
    assert all(len(r) == 200 and r[0]["https"] == "http://proxy.corp.example:3128" for r in results.values())


def test_the_timeout_bounds_each_question(tmp_path):
    text = "function FindProxyForURL(u, h) { while (true) {} }"
    with brisling.Script.load(script_file(tmp_path, text), timeout=0.3) as script:
        start = time.perf_counter()
        answer = script.ask("http://a.example/")
        assert time.perf_counter() - start < 2
        assert answer.error == "failed to find a proxy for: http://a.example/"


@pytest.mark.parametrize("engine", ["duktape", "spidermonkey"])
def test_each_engine_answers_alike(engine):
    try:
        script = brisling.Script.load(EXAMPLE, engine=engine)
    except brisling.LoadError as error:
        pytest.skip(str(error))  # a build without SpiderMonkey
    with script:
        assert script.engine == engine
        assert script.ask("https://www.example.com/").line.startswith(
            '{"URL":"https://www.example.com/","Proxy":{"http":"http://proxy.corp.example:3128"')


EVERY_FORM = os.path.join(os.path.dirname(__file__), "data", "values", "every_form.pac")


def assert_values_are_the_line(answer, trace):
    """The answer's values are those its report line shows, of the same types."""
    shown = json.loads(answer.line)
    # Equal, and of the same types (1 and 1.0 are equal, not alike).
    assert answer.entries == shown["Entries"]
    assert json.dumps(answer.entries) == json.dumps(shown["Entries"])
    assert answer.trace == shown.get("Trace", [])
    assert json.dumps(answer.trace) == json.dumps(shown.get("Trace", []))
    assert (answer.proxy, answer.error) == (shown["Proxy"], shown["Error"])
    assert answer.answer.startswith(shown["Answer"])
    assert trace == ("Trace" in shown)


@pytest.mark.parametrize("profile", ["tarnwick", "chromium", "firefox"])
@pytest.mark.parametrize("trace", [False, True])
def test_entries_and_trace_are_the_values_the_line_shows(profile, trace):
    urls = ["http://a.example/", "http://throws.example/", "https://u:p@localhost/p#f",
            "http://x/" + "y" * (2 << 20)]
    with brisling.Script.load(EVERY_FORM, profile=profile, trace=trace, resolve_only=True,
                              console=lambda line: None) as script:
        for url in urls:
            answer = script.ask(url)
            assert_values_are_the_line(answer, trace)


NUMBERS = os.path.join(os.path.dirname(__file__), "data", "values", "numbers.pac")


@pytest.mark.parametrize("profile", ["tarnwick", "chromium", "firefox"])
def test_numbers_a_dropped_tail_and_a_rebuilt_engine_are_the_values_the_line_shows(profile):
    with brisling.Script.load(NUMBERS, profile=profile, trace=True, resolve_only=True,
                              console=lambda line: None) as script:
        answers = [script.ask(url) for url in ["http://a.example/", "http://floods.example/"]]
    # The matcher's backtracking is given up at the time bound, however busy
    # the machine: it runs far longer than a tenth of a second.
    with brisling.Script.load(NUMBERS, profile=profile, trace=True, resolve_only=True,
                              timeout=0.1, console=lambda line: None) as script:
        answers += [script.ask(url) for url in
                    ["http://backtracks.example/", "http://b.example/"]]
    for answer in answers:
        assert_values_are_the_line(answer, True)
    calls = [item for item in answers[0].trace if "Call" in item]
    assert [call["Args"][2] for call in calls if call["Call"] == "isInNet"] == [
        "0", "0", "7", "-7", "0.5", "-2.25", "1e-7", "9007199254740991", "9007199254740992",
        "9007199254740994", "12345678901234568", "10000000000000000", "1e+21",
        "1.7976931348623157e+308", "NaN", "Infinity", "-Infinity"]
    # A whole number is an int, as json.loads reads the line's digits.
    results = [(call["Call"], call["Result"]) for call in calls if call["Call"] != "isInNet"]
    assert results == [("dnsDomainLevels", 1)] + \
        ([] if profile == "tarnwick" else [("convert_addr", -1)])
    assert all(type(result) is int for _, result in results)
    assert list(answers[1].trace[-1]) == ["Dropped"]
    assert type(answers[1].trace[-1]["Dropped"]) is int
    rebuilt = answers[3].trace[0 if profile == "tarnwick" else 1]
    assert list(rebuilt) == ["Rebuilt", "Engine"]


def test_a_fetched_and_a_cached_load_are_the_values_the_line_shows(tmp_path, monkeypatch):
    import http.server

    text = b'function FindProxyForURL(url, host) { return "PROXY p.example:8080"; }\n'

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
            self.send_header("Content-Length", str(len(text)))
            self.send_header("Cache-Control", "max-age=3600")
            self.end_headers()
            self.wfile.write(text)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    cache = tmp_path / "cache"
    cache.mkdir(mode=0o700)
    monkeypatch.setenv("TARNWICK_PAC_CACHE", str(cache))
    url = "http://127.0.0.1:%d/proxy.pac" % server.server_address[1]
    try:
        loads = []
        for _ in range(2):
            with brisling.Script.load(url, trace=True) as script:
                answer = script.ask("http://a.example/")
            assert_values_are_the_line(answer, True)
            loads.append(answer.trace[0])
    finally:
        server.shutdown()
        server.server_close()
    assert loads[0]["Load"] == "fetched" and type(loads[0]["Status"]) is int
    assert (loads[1]["Load"], loads[1]["State"]) == ("cache", "fresh")
