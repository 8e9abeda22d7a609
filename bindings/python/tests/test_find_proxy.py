"""brisling.find_proxy against the tarnwick program's line: the same engine,
one time bound for the load and the question, the same proxy map and error."""
import json
import logging
import os
import subprocess
import time

import pytest

import brisling

from _support import EXAMPLE

TARNWICK = os.environ.get("TARNWICK_BINARY")
DATA = os.path.join(os.path.dirname(__file__), "data", "find_proxy")
# From this size a loaded Script is given SpiderMonkey; tarnwick keeps to
# Duktape for every script Duktape loads.
LARGE = 64 << 10
LOAD_FAILURE = "error parsing a pac file: "


def fixture(tmp_path, name, padded):
    """The fixture `name`, padded with comment lines to more than LARGE bytes
    when `padded`."""
    with open(os.path.join(DATA, name)) as source:
        text = source.read()
    if padded:
        line = "// " + "-" * 76 + "\n"
        text = line * (LARGE // len(line) + 1) + text
        assert len(text.encode()) > LARGE
    path = tmp_path / (("padded_" if padded else "") + name)
    path.write_text(text)
    return str(path)


def tarnwick_line(pac, url):
    """The report tarnwick prints for `url`, as a dict."""
    if TARNWICK is None:
        pytest.skip("TARNWICK_BINARY names no tarnwick")
    run = subprocess.run([TARNWICK, "-pacFile", pac, "-url", url], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout.splitlines()[-1])


def python_line(pac, url, **options):
    """brisling.find_proxy's result as tarnwick's report would show it."""
    try:
        return {"Proxy": brisling.find_proxy(pac, url, **options), "Error": ""}
    except brisling.LoadError as error:
        assert str(error).startswith(LOAD_FAILURE)
        return {"Proxy": {}, "Error": str(error)}
    except brisling.LookupError as error:
        assert not str(error).startswith(LOAD_FAILURE)
        return {"Proxy": {}, "Error": str(error)}


SCRIPTS = {
    "empty.pac": "function FindProxyForURL(u, h) { return ''; }",
    "throws.pac": "function FindProxyForURL(u, h) { throw new Error('no'); }",
    "bad_entry.pac": "function FindProxyForURL(u, h) { return 'PROXY a b; DIRECT'; }",
    "socks.pac": "function FindProxyForURL(u, h) { return 'HTTPS h:1; SOCKS s.example:1080'; }",
    "not_callable.pac": "var FindProxyForURL = 3;",
    "syntax.pac": "function FindProxyForURL(u, h) { return ; ; }}",
}


@pytest.mark.parametrize("name, url", [
    ("example", "https://www.example.com/"),
    ("example", "http://localhost/"),
    ("example", "http://u:p@[::1]:8080/x?y#z"),
    ("missing", "http://a.example/"),
    *[(name, "http://a.example/") for name in SCRIPTS],
])
def test_find_proxy_gives_tarnwicks_line(tmp_path, name, url):
    if name == "example":
        pac = EXAMPLE
    elif name == "missing":
        pac = str(tmp_path / "missing.pac")
    else:
        pac = str(tmp_path / name)
        (tmp_path / name).write_text(SCRIPTS[name])
    assert python_line(pac, url) == tarnwick_line(pac, url)


@pytest.mark.parametrize("padded", [False, True])
@pytest.mark.parametrize("name", ["engine.js", "throws_at_load.js", "slow.pac"])
def test_a_script_of_64_kib_or_more_runs_where_tarnwick_runs_it(tmp_path, name, padded):
    pac = fixture(tmp_path, name, padded)
    url = "http://a.example/"
    expected = tarnwick_line(pac, url)
    assert python_line(pac, url) == expected
    if name == "engine.js":
        # Duktape's stack line and its own object, whatever the size.
        assert expected["Proxy"]["http"] == "http://Errorx-object.example:3128"


@pytest.mark.parametrize("padded", [False, True])
def test_the_load_and_the_question_share_one_bound(tmp_path, padded):
    pac = fixture(tmp_path, "slow.pac", padded)
    url = "http://a.example/"
    # Each within 300 ms: a Script's load and each question have a bound of
    # their own (on Duktape, as find_proxy runs it, whose start takes no part
    # of the bound worth counting even on a busy machine).
    with brisling.Script.load(pac, timeout=0.3, engine="duktape") as script:
        assert script.find_proxy(url) == {"http": "http://slow.example:3128",
                                          "https": "http://slow.example:3128"}
    # Together past it: the question runs out of what the load left, and
    # fails as tarnwick's question does.
    started = time.monotonic()
    with pytest.raises(brisling.LookupError) as raised:
        brisling.find_proxy(pac, url, timeout=0.3)
    assert str(raised.value) == "failed to find a proxy for: " + url
    assert time.monotonic() - started < 15  # the bound given, not the default 30 s
    assert python_line(pac, url) == tarnwick_line(pac, url)


def test_a_load_past_the_bound_is_a_load_error(tmp_path):
    pac = fixture(tmp_path, "slow.pac", False)
    with pytest.raises(brisling.LoadError) as raised:
        brisling.find_proxy(pac, "http://a.example/", timeout=0.1)
    assert str(raised.value) == LOAD_FAILURE + "the script ran out of time (100ms)"


def test_console_lines_are_bounded_for_the_load_and_the_question_together(tmp_path, caplog):
    # 600 lines of 999 bytes at the load, 600 at the question: tarnwick passes
    # on the first MiB of the two, 1048 lines, and counts the rest.
    pac = tmp_path / "console.pac"
    pac.write_text("""var line = new Array(1000).join("A");
    for (var i = 0; i < 600; i++) { console.log(line); }
    function FindProxyForURL(u, h) {
      for (var i = 0; i < 600; i++) { console.log(line); }
      return "DIRECT";
    }""")
    if TARNWICK is None:
        pytest.skip("TARNWICK_BINARY names no tarnwick")
    shown = subprocess.run([TARNWICK, "-pacFile", str(pac), "-url", "http://a.example/"],
                           capture_output=True, text=True, timeout=120, check=True).stdout.splitlines()
    with caplog.at_level(logging.INFO, logger="brisling"):
        assert brisling.find_proxy(pac, "http://a.example/") == {}
    lines = [record.getMessage() for record in caplog.records]
    note = "console lines past 1 MiB (1048576 bytes) dropped: 152000 bytes"
    assert lines == ["A" * 999] * 1048 + [note]
    assert shown[:-1] == lines[:-1] + ["tarnwick: " + note]


@pytest.mark.parametrize("call, exception, message", [
    (lambda: brisling.find_proxy(EXAMPLE, "http://a/", timeout=0), ValueError,
     "invalid value 0.0 for timeout: the time must be positive"),
    (lambda: brisling.find_proxy(EXAMPLE, "http://a/", timeout="1"), TypeError,
     "timeout must be a number of seconds, not str"),
    (lambda: brisling.find_proxy(EXAMPLE, b"http://a/"), TypeError, "url must be a str, not bytes"),
    (lambda: brisling.find_proxy(EXAMPLE, "http://a\udc80/"), ValueError, "url holds a lone surrogate"),
    (lambda: brisling.find_proxy(3, "http://a/"), TypeError, "pac_file must be a str or an os.PathLike"),
])
def test_find_proxy_refuses_bad_arguments(call, exception, message):
    with pytest.raises(exception) as raised:
        call()
    assert str(raised.value).startswith(message)
