"""The Dask example on a LocalCluster: every URL answered line for line as
tarnwick-batch answers it, an earlier output kept whole by a run that fails,
its arguments checked, and its summary's failures grouped by kind."""
import os
import signal
import subprocess
import sys
import time

import pytest

from _support import EXAMPLE, SOURCE
BATCH = os.environ.get("TARNWICK_BATCH_BINARY")
ROUTE = os.path.join(SOURCE, "examples", "dask", "route_log.py")
DATA = os.path.join(os.path.dirname(__file__), "data", "dask")
FAILING = os.path.join(DATA, "failing.pac")
LOOPING = os.path.join(DATA, "looping.pac")

needs_batch = pytest.mark.skipif(not BATCH, reason="tarnwick-batch not named")

SHAPES = ["https://www{i}.example.com/", "http://intranet/{i}", "http://build{i}.dev.example.org/",
          "http://10.1.{a}.{b}/", "not a url {i}", "", "ftp://files.example.com/{i}\r"]

OLD_OUTPUT = b'{"URL":"kept"}\n' * 1000


def route(*args, timeout=600):
    return subprocess.run([sys.executable, ROUTE, *map(str, args)], capture_output=True,
                          timeout=timeout)


def batch(pac, urls):
    return subprocess.run([BATCH, "-pacFile", str(pac), "-urls", str(urls)], check=True,
                          capture_output=True).stdout


@needs_batch
def test_the_dask_route_writes_tarnwick_batchs_lines_in_order(tmp_path):
    urls = tmp_path / "urls.txt"
    urls.write_text("\n".join(SHAPES[i % len(SHAPES)].format(i=i, a=i % 256, b=i // 256)
                              for i in range(100_000)) + "\n")
    out = tmp_path / "routed.jsonl"
    routed = route(EXAMPLE, urls, "--out", out, "--workers", 2, "--summary", "--blocksize",
                   "256KiB")
    assert routed.returncode == 0, routed.stderr
    assert b"URLs per proxy:" in routed.stdout
    got = out.read_bytes()
    assert got.count(b"\n") == 100_000
    assert got == batch(EXAMPLE, urls)


# Logs whose bytes are not all UTF-8, and the ways a log may end: each must be
# answered byte for byte as tarnwick-batch answers it.
BYTES_CASES = [
    ("latin1", b"http://caf\xe9.example.com/\nhttp://www.example.com/\xe9\xe8\n"),
    ("cut sequence", b"http://a.example.com/\xe2\x82x\nhttp://b.example.com/\xf0\x9f\x98\n"),
    ("overlong and surrogate", b"http://\xc0\xaf.example.com/\nhttp://\xed\xa0\x80.example/\n"),
    ("lone continuation", b"\x80\xbf\nhttp://intranet/\xff\xfe\n"),
    ("valid utf-8", "http://b\u00fccher.example/\u2028\U0001F600\n".encode()),
    ("no final line feed", b"http://intranet/a\nhttp://intranet/\xe9"),
    ("crlf and a lone return", b"http://intranet/a\r\nhttp://intranet/b\rc\r\r\n\r\n"),
    ("empty lines", b"\n\n\nhttp://intranet/\n\n"),
    ("empty log", b""),
    # Longer than a line may be once decoded (three bytes a U+FFFD), within
    # the bound as bytes; and over it.
    ("near the line bound", b"http://intranet/" + b"\xe9" * (2 * 1024 * 1024 - 16) + b"\nhttp://x/\n"),
    ("over the line bound", b"http://intranet/" + b"a" * (2 * 1024 * 1024) + b"\nhttp://x/\n"),
]


@needs_batch
@pytest.mark.parametrize("name,log", BYTES_CASES, ids=[case[0] for case in BYTES_CASES])
def test_a_logs_bytes_are_answered_as_tarnwick_batch_answers_them(tmp_path, name, log):
    urls = tmp_path / "urls.txt"
    urls.write_bytes(log)
    out = tmp_path / "routed.jsonl"
    routed = route(EXAMPLE, urls, "--out", out, "--workers", 2)
    assert routed.returncode == 0, routed.stderr
    assert out.read_bytes().splitlines() == batch(EXAMPLE, urls).splitlines()
    assert b"Traceback" not in routed.stderr


# Runs that do not finish: the earlier output stays whole, and no temporary
# file is left beside it.
def stopped_by_a_missing_log(tmp_path, urls, out):
    return route(EXAMPLE, tmp_path / "missing.txt", "--out", out, "--workers", 1)


def stopped_by(sent):
    # The looping script holds every question for its bound; the run is
    # interrupted once the temporary output exists.
    def stop(tmp_path, urls, out):
        return interrupted(tmp_path, urls, out, sent)

    stop.__name__ = f"stopped_by_{signal.Signals(sent).name}"
    return stop


def interrupted(tmp_path, urls, out, sent):
    process = subprocess.Popen([sys.executable, ROUTE, LOOPING, str(urls), "--out", str(out),
                                "--workers", "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 120
    while not any(name.endswith(".tmp") for name in os.listdir(tmp_path)):
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, "no temporary output appeared"
        time.sleep(0.05)
    process.send_signal(sent)
    stdout, stderr = process.communicate(timeout=120)
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


STOPPED_CASES = [stopped_by_a_missing_log, stopped_by(signal.SIGINT), stopped_by(signal.SIGTERM)]


@pytest.mark.parametrize("stop", STOPPED_CASES, ids=[case.__name__ for case in STOPPED_CASES])
def test_a_run_that_does_not_finish_keeps_the_earlier_output(tmp_path, stop):
    urls = tmp_path / "urls.txt"
    urls.write_text("http://intranet/\n" * 50)
    out = tmp_path / "prev.jsonl"
    out.write_bytes(OLD_OUTPUT)
    os.chmod(out, 0o640)
    stopped = stop(tmp_path, urls, out)
    assert stopped.returncode != 0, stopped.stderr
    assert b"Traceback" not in stopped.stderr
    assert out.read_bytes() == OLD_OUTPUT
    assert sorted(os.listdir(tmp_path)) == ["prev.jsonl", "urls.txt"]


@needs_batch
def test_a_finished_run_replaces_the_output_and_keeps_its_mode(tmp_path):
    urls = tmp_path / "urls.txt"
    urls.write_text("http://intranet/\n")
    out = tmp_path / "prev.jsonl"
    out.write_bytes(OLD_OUTPUT)
    os.chmod(out, 0o640)
    routed = route(EXAMPLE, urls, "--out", out, "--workers", 1)
    assert routed.returncode == 0, routed.stderr
    assert out.read_bytes() == batch(EXAMPLE, urls)
    assert os.stat(out).st_mode & 0o777 == 0o640
    assert sorted(os.listdir(tmp_path)) == ["prev.jsonl", "urls.txt"]


def same_path(urls):
    return urls


def relative_path(urls):
    return os.path.relpath(urls)


def hard_link(urls):
    link = urls.with_name("linked.txt")
    os.link(urls, link)
    return link


def symbolic_link(urls):
    link = urls.with_name("symlinked.txt")
    os.symlink(urls, link)
    return link


OUT_IS_INPUT_CASES = [same_path, relative_path, hard_link, symbolic_link]


@pytest.mark.parametrize("name_of", OUT_IS_INPUT_CASES, ids=[case.__name__ for case in OUT_IS_INPUT_CASES])
def test_an_out_that_is_the_log_itself_is_refused(tmp_path, name_of):
    urls = tmp_path / "urls.txt"
    log = b"http://intranet/a\nhttp://intranet/\xe9\n" * 100
    urls.write_bytes(log)
    routed = route(EXAMPLE, urls, "--out", name_of(urls), "--workers", 1, timeout=60)
    assert routed.returncode == 2
    assert b"--out names the URL file itself" in routed.stderr
    assert urls.read_bytes() == log


# Each case's arguments after the PAC file: {urls} is a log that is there,
# {out} an output in a directory that is there, {tmp} the scratch directory.
ROUTE_FORWARD = ["{urls}", "--out", "{out}"]
BAD_ARGUMENTS = [
    (ROUTE_FORWARD + ["--workers", "0"], b"argument --workers: must be a whole number from 1, not '0'"),
    (ROUTE_FORWARD + ["--workers", "-1"], b"argument --workers: must be a whole number from 1, not '-1'"),
    (ROUTE_FORWARD + ["--workers", "2.5"], b"argument --workers: must be a whole number from 1, not '2.5'"),
    (ROUTE_FORWARD + ["--workers", "two"], b"argument --workers: must be a whole number from 1, not 'two'"),
    (ROUTE_FORWARD + ["--scheduler", "tcp://"], b"argument --scheduler: must be a scheduler address"),
    (ROUTE_FORWARD + ["--scheduler", "tcp://host:99999"], b"argument --scheduler: must be a scheduler address"),
    (ROUTE_FORWARD + ["--scheduler", "tcp://host:port"], b"argument --scheduler: must be a scheduler address"),
    (ROUTE_FORWARD + ["--scheduler", "tcp://[::1"], b"argument --scheduler: must be a scheduler address"),
    (ROUTE_FORWARD + ["--blocksize", "0"], b"argument --blocksize: must be a size in bytes"),
    (ROUTE_FORWARD + ["--blocksize", "lots"], b"argument --blocksize: must be a size in bytes"),
    (ROUTE_FORWARD + ["--profile", "opera"], b"argument --profile: invalid choice: 'opera'"),
    (["{urls}"], b"the following arguments are required: --out"),
    (["{urls}", "--out", "{tmp}/missing/out.jsonl"], b"/missing/out.jsonl: no directory"),
    (["{tmp}/missing.txt", "--out", "{out}"], b"/missing.txt is not a file that can be read"),
    (["{tmp}", "--out", "{out}"], b"is not a file that can be read"),
]


@pytest.mark.parametrize("arguments,message", BAD_ARGUMENTS,
                         ids=[" ".join(case[0][1:]) for case in BAD_ARGUMENTS])
def test_bad_arguments_get_argparses_error_at_once(tmp_path, arguments, message):
    urls = tmp_path / "urls.txt"
    urls.write_text("http://intranet/\n")
    out = tmp_path / "out.jsonl"
    given = [argument.format(urls=urls, out=out, tmp=tmp_path) for argument in arguments]
    routed = route(EXAMPLE, *given, timeout=60)
    assert routed.returncode == 2
    assert routed.stderr.startswith(b"usage: "), routed.stderr
    assert message in routed.stderr
    assert b"Traceback" not in routed.stderr
    assert not out.exists()


def summary_lines(stdout):
    text = stdout.decode()
    proxies, failures = text.split("Failures:")
    parse = lambda block: {" ".join(line.split()[1:]): int(line.split()[0])  # noqa: E731
                           for line in block.splitlines() if line.startswith("  ")}
    return parse(proxies), parse(failures)


@needs_batch
def test_the_summary_counts_failures_by_kind_not_by_url(tmp_path):
    # failing.pac throws for hosts under fail.example, returns no text for
    # hosts under bad.example, and sends the rest to a proxy.
    urls = tmp_path / "urls.txt"
    urls.write_text("".join(f"http://h{i}.fail.example/{i}\nhttp://h{i}.bad.example/\n"
                            f"http://h{i}.ok.example/\n" for i in range(300)))
    out = tmp_path / "routed.jsonl"
    routed = route(FAILING, urls, "--out", out, "--workers", 2, "--summary")
    assert routed.returncode == 0, routed.stderr
    assert out.read_bytes() == batch(FAILING, urls)
    proxies, failures = summary_lines(routed.stdout)
    assert proxies == {"http://proxy.example:3128": 300}
    # 600 failures, each error naming its own URL, are two kinds.
    assert failures == {"failed to find a proxy for": 300, "no proxy configured or available for": 300}


def test_no_progress_and_no_dask_warnings_when_standard_error_is_not_a_terminal(tmp_path):
    urls = tmp_path / "urls.txt"
    urls.write_text("http://intranet/\n" * 2000)
    out = tmp_path / "routed.jsonl"
    routed = route(EXAMPLE, urls, "--out", out, "--workers", 2)
    assert routed.returncode == 0, routed.stderr
    assert routed.stderr == b""


def test_progress_on_a_terminal_shows_urls_rate_and_time_left(tmp_path):
    import pty

    urls = tmp_path / "urls.txt"
    urls.write_text("http://intranet/\n" * 2000)
    out = tmp_path / "routed.jsonl"
    leader, follower = pty.openpty()
    process = subprocess.Popen([sys.executable, ROUTE, EXAMPLE, str(urls), "--out", str(out),
                                "--workers", "1"], stdout=subprocess.DEVNULL,
                               stderr=follower)
    os.close(follower)
    shown = b""
    while True:
        try:
            block = os.read(leader, 4096)
        except OSError:  # the terminal's other side closed
            break
        if not block:
            break
        shown += block
    os.close(leader)
    assert process.wait(timeout=120) == 0, shown
    last = shown.replace(b"\r\n", b"\n").split(b"\r")[-1]
    # tqdm's bar: done and total, the time taken and left, the rate.
    assert b"2.00k/2.00k" in last, shown
    assert b"<00:00" in last and b"URLs/s]" in last, shown


@needs_batch
@pytest.mark.parametrize("log", [b"http://a.example/\nhttp://b.example/\n", b""], ids=["log", "empty"])
def test_a_script_that_never_loads_ends_with_tarnwick_batchs_status(tmp_path, log):
    urls = tmp_path / "urls.txt"
    urls.write_bytes(log)
    missing = tmp_path / "missing.pac"
    out = tmp_path / "routed.jsonl"
    routed = route(missing, urls, "--out", out, "--workers", 1)
    expected = subprocess.run([BATCH, "-pacFile", str(missing), "-urls", str(urls)],
                              capture_output=True)
    assert expected.returncode == 4
    assert routed.returncode == 4, routed.stderr
    assert out.read_bytes() == expected.stdout
