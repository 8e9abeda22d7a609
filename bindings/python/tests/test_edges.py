"""Arguments at their edges: time bounds, texts that are not UTF-8, paths, very
long URLs, passwords in addresses, and a console callback that asks its own script."""
import os
import pathlib
import subprocess
import sys
import time

import pytest

import brisling

from _support import EXAMPLE, engines
BATCH = os.environ.get("TARNWICK_BATCH_BINARY")
MAX_LINE = 2 << 20
TOO_LONG = "the line is longer than 2 MiB (2097152 bytes)"


def batch_reason(timeout):
    """What tarnwick-batch says after "for flag -timeout: " for `timeout`."""
    if BATCH is None:
        pytest.skip("TARNWICK_BATCH_BINARY names no tarnwick-batch")
    run = subprocess.run([BATCH, "-pacFile", EXAMPLE, "-timeout=" + timeout], input="",
                         capture_output=True, text=True, timeout=30)
    assert run.returncode == 2
    return run.stderr.splitlines()[0].split("for flag -timeout: ", 1)[1]


@pytest.mark.parametrize("timeout, batch_timeout", [
    (1e300, "99999999999h"),
    (9.3e15, "99999999999h"),
    (float("inf"), "99999999999h"),
    (10 ** 400, "99999999999h"),      # an int no float holds
    (9223372036.854776, "99999999999h"),  # just past the largest duration
    (-1, "-1s"),
    (0, "0s"),
    (-0.0, "0s"),
])
def test_a_timeout_the_programs_refuse_is_a_value_error_in_their_words(timeout, batch_timeout):
    reason = batch_reason(batch_timeout)
    with pytest.raises(ValueError) as raised:
        brisling.Script.load(EXAMPLE, timeout=timeout)
    message = str(raised.value)
    assert message.startswith("invalid value ") and " for timeout: " in message
    assert message.endswith(": " + reason)


def test_nan_is_not_a_timeout():
    with pytest.raises(ValueError, match=r"^invalid value nan for timeout: not a number of seconds$"):
        brisling.Script.load(EXAMPLE, timeout=float("nan"))


def test_the_largest_timeouts_accepted_still_bound_a_loop(tmp_path):
    loop = tmp_path / "loop.pac"
    loop.write_text("function FindProxyForURL(u, h) { if (h == 'loop.example') { while (true) {} }"
                    " return 'DIRECT'; }")
    # Accepted at the programs' largest duration, with no overflow of the bound.
    with brisling.Script.load(EXAMPLE, timeout=9223372036.85477) as script:
        assert script.find_proxy("http://localhost/") == {}
    with brisling.Script.load(str(loop), timeout=1e-9) as script:
        answer = script.ask("http://loop.example/")
        assert answer.error == "failed to find a proxy for: http://loop.example/"


@pytest.mark.parametrize("address, shown", [
    ("http://user:pw@host/p.pac", "http://user:***@host/p.pac"),
    ("https://u:p%40ss@wpad.example:8443/proxy.pac?x=1", "https://u:***@wpad.example:8443/proxy.pac?x=1"),
    ("http://a:b@c@host/p.pac", "http://a:***@host/p.pac"),     # the last '@' ends the user information
    ("http://user@host/p.pac", "http://user@host/p.pac"),       # no password
    ("http://user:@host/p.pac", "http://user:@host/p.pac"),     # an empty one
    ("http://host/p.pac?to=a:b@c", "http://host/p.pac?to=a:b@c"),  # an '@' past the authority
    ("/etc/proxy:pw@x.pac", "/etc/proxy:pw@x.pac"),             # a path, no address
])
def test_repr_masks_a_password_as_the_reports_do(address, shown):
    script = brisling.Script(None, address)
    assert repr(script) == f"<brisling.Script {shown!r} (closed)>"


class BytesPath:
    """An os.PathLike that gives bytes, as some file systems' names are."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("make", [
    pathlib.Path, pathlib.PurePosixPath, os.fsencode, BytesPath,
], ids=["Path", "PurePosixPath", "bytes", "PathLike-bytes"])
def test_a_path_like_names_the_script_everywhere(make):
    with brisling.Script.load(make(EXAMPLE)) as script:
        assert script.find_proxy("http://localhost/") == {}
        assert EXAMPLE in repr(script) or os.path.basename(EXAMPLE) in repr(script)
    assert brisling.find_proxy(make(EXAMPLE), "http://localhost/") == {}


def test_a_path_like_of_a_missing_file_fails_as_the_path_does(tmp_path):
    with pytest.raises(brisling.LoadError, match="missing.pac: "):
        brisling.Script.load(tmp_path / "missing.pac")


def test_a_file_name_in_bytes_that_are_not_utf8_is_read(tmp_path):
    name = os.path.join(os.fsencode(tmp_path), b"caf\xe9.pac")
    with open(name, "wb") as out:
        out.write(b"function FindProxyForURL(u, h) { return 'PROXY p.example:1'; }")
    # Both forms the system gives such a name in: bytes, and str with its bytes escaped.
    for path in (name, os.fsdecode(name)):
        with brisling.Script.load(path) as script:
            assert script.find_proxy("http://a.example/")["http"] == "http://p.example:1"


@pytest.mark.parametrize("call, name", [
    (lambda script: script.find_proxy("http://a\udc80.example/"), "url"),
    (lambda script: script.ask("http://a.example/\ud800"), "url"),
    (lambda script: brisling.Script.load(EXAMPLE, engine="duk\udfff"), "engine"),
    (lambda script: brisling.Script.load(EXAMPLE, profile="\ud83d"), "profile"),
    (lambda script: brisling.Script.load(EXAMPLE, my_ip="10.0.0.1\udc00"), "my_ip"),
    (lambda script: brisling.Script.load(EXAMPLE, resolve={"a\ud800": "10.0.0.1"}), "a name in resolve"),
    (lambda script: brisling.Script.load(EXAMPLE, resolve={"a": "10.0.0.\ud800"}), "resolve['a']"),
    (lambda script: brisling.Script.load("http://wpad\ud800.example/p.pac"), "pac_file"),
])
def test_a_lone_surrogate_is_a_value_error_naming_the_argument(call, name):
    with brisling.Script.load(EXAMPLE) as script:
        with pytest.raises(ValueError) as raised:
            call(script)
        assert str(raised.value).startswith(name + " holds a lone surrogate, U+")
        assert "incompatible" not in str(raised.value)
        # The script still answers.
        assert script.find_proxy("http://localhost/") == {}


def peak_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    pytest.skip("no /proc/self/status here")


def batch_lines(text):
    if BATCH is None:
        pytest.skip("TARNWICK_BATCH_BINARY names no tarnwick-batch")
    run = subprocess.run([BATCH, "-pacFile", EXAMPLE], input=text.encode("utf-8"),
                         capture_output=True, timeout=60)
    assert run.returncode == 0
    return run.stdout.decode("utf-8").splitlines()


@pytest.mark.parametrize("url", [
    "http://a.example/" + "x" * MAX_LINE,            # one byte too many
    "http://a.example/" + "\u00e9" * (MAX_LINE // 2),  # fewer characters than bytes
    "http://a.example/" + "\u20ac" * (3 << 20),        # more characters than the bound
    "http://a.example/" + "\U0001F600" * 70 + "y" * MAX_LINE,  # its start cut before a character
], ids=["ascii", "two-byte", "three-byte", "four-byte-start"])
def test_a_url_over_2_mib_is_refused_as_tarnwick_batch_refuses_the_line(url):
    with brisling.Script.load(EXAMPLE) as script:
        answer = script.ask(url)
        assert answer.error == TOO_LONG
        assert answer.proxy == {}
        assert answer.url is url
        assert [answer.line] == batch_lines(url + "\n")
        with pytest.raises(brisling.LookupError, match=r"^the line is longer than 2 MiB \(2097152 bytes\)$"):
            script.find_proxy(url)


def test_a_url_of_2_mib_exactly_is_asked():
    url = "http://a.example/" + "x" * (MAX_LINE - len("http://a.example/"))
    with brisling.Script.load(EXAMPLE) as script:
        assert script.ask(url).error == ""


def test_a_huge_url_is_refused_without_a_copy():
    with brisling.Script.load(EXAMPLE) as script:
        for character in ("x", "\u00e9", "\u20ac"):
            url = "http://a.example/" + character * (64 << 20)
            before = peak_kib()
            assert script.ask(url).error == TOO_LONG
            with pytest.raises(brisling.LookupError):
                script.find_proxy(url)
            # The URL itself is 64 MiB or more: not one copy of it was made.
            assert peak_kib() - before < 16 * 1024
            del url


@pytest.mark.parametrize("engine", engines())
def test_a_console_callback_asking_its_own_script_gets_a_runtime_error_at_once(tmp_path, engine):
    path = tmp_path / "console.pac"
    path.write_text("function FindProxyForURL(u, h) { console.log('asked ' + h); return 'DIRECT'; }")
    seen = []
    holder = {}

    def console(line):
        seen.append(line)
        if line == "asked outer.example":
            for ask in (lambda s: s.find_proxy("http://inner.example/"),
                        lambda s: s.ask("http://inner.example/"), lambda s: s.close()):
                try:
                    ask(holder["script"])
                    seen.append("answered")
                except RuntimeError as error:
                    seen.append(type(error).__name__ + ": " + str(error).split(":")[0])

    with brisling.Script.load(path, engine=engine, console=console, timeout=20) as script:
        holder["script"] = script
        start = time.monotonic()
        assert script.find_proxy("http://outer.example/") == {}
        assert time.monotonic() - start < 10  # not the 20 s bound of a deadlock
        refused = "RuntimeError: a Script cannot be asked from its own console callback"
        assert seen == ["asked outer.example", refused, refused, refused]
        # Still usable, and a callback asking another script is answered.
        other = brisling.Script.load(EXAMPLE)
        holder["script"] = other
        assert script.find_proxy("http://outer.example/") == {}
        assert seen[-3:] == ["answered", "answered", "answered"]


CTRL_C = """
import os, signal, sys, threading, time, brisling
engine, call, handler = sys.argv[1:4]
script = brisling.Script.load(sys.argv[4], engine=engine, timeout=20)
script.find_proxy("http://count.example/")
if sys.argv[5:] == ["fork"]:
    # The rest in a child forked now; the parent waits for it.
    child = os.fork()
    if child != 0:
        _, status = os.waitpid(child, 0)
        sys.exit(os.waitstatus_to_exitcode(status))
seen = []
if handler == "own":
    signal.signal(signal.SIGINT, lambda number, frame: seen.append(number))
elif handler == "ignored":
    signal.signal(signal.SIGINT, signal.SIG_IGN)
sent = []
def interrupt():
    time.sleep(0.3)
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt).start()
ask = script.find_proxy if call == "find_proxy" else script.ask
try:
    ask("http://spin.example/")
    outcome = "answered"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
except brisling.LookupError:
    outcome = "LookupError"
print(outcome, "%.3f" % (time.monotonic() - sent[0]), seen == [signal.SIGINT])
print(script.ask("http://count.example/").answer, flush=True)
"""


@pytest.mark.parametrize("engine", engines())
@pytest.mark.parametrize("call, where", [("find_proxy", "loaded"), ("ask", "loaded"),
                                         ("find_proxy", "fork")])
def test_ctrl_c_stops_a_question_at_once_and_the_script_goes_on(tmp_path, engine, call, where):
    spin = tmp_path / "spin.pac"
    spin.write_text("var n = 0; function FindProxyForURL(u, h) {"
                    " if (h == 'spin.example') { while (true) {} } n++; return 'PROXY p' + n + ':1'; }")
    # In a child forked after the load, too (its own engine, its own watch).
    run = subprocess.run([sys.executable, "-c", CTRL_C, engine, call, "default", str(spin), where],
                         capture_output=True, text=True, timeout=60)
    outcome, took, _ = run.stdout.splitlines()[0].split()
    assert outcome == "KeyboardInterrupt", run.stderr
    # The engine stops within a few milliseconds; the margin is for a busy
    # machine, far below the question's 20 s bound.
    assert float(took) < 1.5
    # Not rebuilt: the script's state goes on from the question before (in
    # a forked child, from the load: the spinning question counted one).
    assert run.stdout.splitlines()[1] == ("PROXY p2:1" if where == "loaded" else "PROXY p1:1")


@pytest.mark.parametrize("handler, seen", [
    ("own", True),       # a handler of the program's own runs, and the question goes on
    ("ignored", False),  # an ignored Ctrl-C stops nothing
])
def test_ctrl_c_leaves_a_programs_own_sigint_handling_as_it_is(tmp_path, handler, seen):
    spin = tmp_path / "spin.pac"
    spin.write_text("var n = 0; function FindProxyForURL(u, h) {"
                    " if (h == 'spin.example') { var t = Date.now() + 600; while (Date.now() < t) {} }"
                    " n++; return 'PROXY p' + n + ':1'; }")
    run = subprocess.run([sys.executable, "-c", CTRL_C, "duktape", "find_proxy", handler, str(spin)],
                         capture_output=True, text=True, timeout=60)
    first = run.stdout.splitlines()[0].split()
    assert first[0] == "answered", run.stderr
    assert first[2] == str(seen)
