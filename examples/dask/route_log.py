#!/usr/bin/env python3
"""Routes a URL log through a PAC file on a Dask cluster.

    route_log.py PACFILE URLFILE --out OUT.jsonl [--scheduler ADDRESS] [--workers N] [--summary]
                 [--profile tarnwick|chromium|firefox] [--blocksize SIZE] [--dask-log FILE]

Reads URLFILE (one URL a line), routes every URL through PACFILE with Dask
and writes one JSON line per URL to OUT.jsonl, in input order, exactly the
line `tarnwick-batch -pacFile PACFILE -urls URLFILE` writes for it: the log
is read as bytes and each line is answered by tarnwick-batch's own session,
so a byte that is not UTF-8 becomes U+FFFD as there, line for line. Each
worker process loads the script once and keeps it for every partition it is
given; the log is cut into at least four partitions for each worker thread
(and none larger than --blocksize), so every worker has work. As
tarnwick-batch, it ends with status 4 when the script loaded on no worker
(every URL then has the load's failure as its report).

The reports go to a temporary file beside OUT.jsonl, renamed to it once all
are written: a run that fails or is interrupted leaves an earlier OUT.jsonl
whole. An --out that is URLFILE itself is refused.

Without --scheduler it starts a distributed.LocalCluster of --workers
processes (by default one per core); --scheduler tcp://host:8786 uses a
running cluster, whose workers must be able to import brisling and read
PACFILE and URLFILE. --summary prints how many URLs each proxy serves, and
the failures by kind (the error without its URL). --profile chromium or
firefox routes as that browser would (`tarnwick-batch -profile`). On a
terminal, standard error shows a progress bar (tqdm): the URLs done, their
rate and the time left.
Dask's own log and warnings keep to errors; --dask-log FILE writes its warnings
there.
"""
import argparse
import collections
import json
import logging
import math
import os
import signal
import sys
import tempfile

import dask
import dask.bytes
from dask.utils import parse_bytes
from distributed import Client, LocalCluster, as_completed
from distributed.comm.addressing import parse_address, parse_host_port
from tqdm import tqdm

# Partitions given to each worker thread at the least, so that a thread that
# finishes early takes another and none waits on the slowest.
PARTITIONS_PER_THREAD = 4
DEFAULT_BLOCKSIZE = "4MiB"
DEFAULT_SCHEDULER_PORT = 8786
# Dask's loggers: the client's, the local cluster's and the workers'; and the
# one Python's warnings go to once captured (Dask warns so of a slow disk or
# a long garbage collection on a busy machine).
DASK_LOGGERS = ("distributed", "dask", "py.warnings")
DASK_LOG_FORMAT = "%(asctime)s %(process)d %(name)s %(levelname)s: %(message)s"
# How often the progress bar is drawn again, at most.
PROGRESS_EVERY_SECONDS = 0.2

NOT_WHOLE_NUMBER = "must be a whole number from 1, not {!r}"
NOT_SIZE = "must be a size in bytes such as 4MiB, from 1 byte, not {!r}"
NOT_ADDRESS = "must be a scheduler address such as tcp://host:8786, not {!r} ({})"
OUT_IS_INPUT = "--out names the URL file itself ({}); the reports would overwrite the log"
NO_URL_FILE = "the URL file {} is not a file that can be read"
NO_OUT_DIRECTORY = "--out {}: no directory {} to write in"
PROXIES_HEADING = "URLs per proxy:"
FAILURES_HEADING = "Failures:"
NO_FAILURES = "Failures: none"
# The status of a run ended by Ctrl-C, as a shell gives it.
INTERRUPTED_STATUS = 128 + signal.SIGINT
# The status of a run whose script loaded nowhere, as tarnwick-batch's.
NOT_LOADED_STATUS = 4


def _script(pac_file, profile):
    """The worker's loaded script for this PAC file and profile: loaded once
    in each worker process and kept on the worker between tasks (a global of
    this file would not do: the function comes to the worker by value)."""
    from brisling import _native  # imported in the worker
    from distributed import get_worker

    loaded = get_worker().__dict__.setdefault("route_log_scripts", {})
    script = loaded.get((pac_file, profile))
    if script is None:
        script = _native.NativeScript(pac_file, 30.0, "auto", profile, None, None, False, None,
                                      lambda line: None, False)
        loaded[(pac_file, profile)] = script
    return script


def _route(block, pac_file, profile, summary):
    """The reports of one block of the log (whole lines of bytes, each ended
    by a line feed but perhaps the log's last): their lines as one text of
    bytes, their number and, for a summary, the URLs each proxy serves and
    the failures of each kind. One text, not a list of lines, comes back to
    the client: it is copied whole, and the client's work per line is none.
    Last, whether the script had loaded on this worker."""
    script = _script(pac_file, profile)
    lines = block.split(b"\n")
    # After the last line feed: the log's last line without one, or nothing.
    if not lines[-1]:
        lines.pop()
    out = []
    for line in lines:
        # A CRLF's return is not part of the URL.
        if line.endswith(b"\r"):
            line = line[:-1]
        # The bytes as they are: the session decodes them as tarnwick-batch
        # does, each byte that begins no valid UTF-8 sequence as U+FFFD, and
        # measures the line against its bound before any decoding.
        out.append(script.answer_line(line))
    proxies = collections.Counter()
    failures = collections.Counter()
    if summary:
        for line in out:
            report = json.loads(line)
            if report["Error"]:
                failures[failure_kind(report)] += 1
            else:
                proxies[report["Proxy"].get("http", "DIRECT")] += 1
    out.append("")
    reports = "\n".join(out).encode() if len(out) > 1 else b""
    return reports, len(out) - 1, proxies, failures, script.load_error is None


def _quiet_dask(level, log_file):
    """Dask's loggers in this process at `level`, written to `log_file` when
    one is named and never to standard error then."""
    logging.captureWarnings(True)
    for name in DASK_LOGGERS:
        logger = logging.getLogger(name)
        logger.setLevel(level)
        if log_file:
            for handler in list(logger.handlers):
                if isinstance(handler, logging.StreamHandler) and not isinstance(
                        handler, logging.FileHandler):
                    logger.removeHandler(handler)
            handler = logging.FileHandler(log_file)
            handler.setFormatter(logging.Formatter(DASK_LOG_FORMAT))
            logger.addHandler(handler)
            logger.propagate = False


def whole_number_from_1(text):
    try:
        value = int(text, 10)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(NOT_WHOLE_NUMBER.format(text))
    return value


def size_in_bytes(text):
    try:
        value = parse_bytes(text)
    except (ValueError, TypeError):
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(NOT_SIZE.format(text))
    return value


def scheduler_address(text):
    try:
        scheme, location = parse_address(text, strict=False)
        if scheme in ("tcp", "tls"):
            host, port = parse_host_port(location, DEFAULT_SCHEDULER_PORT)
            if not host or not 0 < int(port) < 65536:
                raise ValueError("no host or no port from 1 to 65535")
        elif not location:
            raise ValueError("no location")
    except (ValueError, TypeError) as error:
        raise argparse.ArgumentTypeError(NOT_ADDRESS.format(text, error)) from None
    return text


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pac_file")
    parser.add_argument("url_file")
    parser.add_argument("--out", required=True)
    parser.add_argument("--scheduler", type=scheduler_address)
    parser.add_argument("--workers", type=whole_number_from_1, default=os.cpu_count() or 1)
    parser.add_argument("--summary", action="store_true")
    parser.add_argument("--blocksize", type=size_in_bytes, default=DEFAULT_BLOCKSIZE,
                        help="bytes of the log per partition at most (default %(default)s)")
    parser.add_argument("--profile", default="tarnwick", choices=["tarnwick", "chromium", "firefox"])
    parser.add_argument("--dask-log", metavar="FILE", help="where Dask's warnings go")
    args = parser.parse_args(argv)
    if not os.path.isfile(args.url_file) or not os.access(args.url_file, os.R_OK):
        parser.error(NO_URL_FILE.format(args.url_file))
    if os.path.exists(args.out) and os.path.samefile(args.out, args.url_file):
        parser.error(OUT_IS_INPUT.format(args.out))
    directory = os.path.dirname(os.path.abspath(args.out))
    if not os.path.isdir(directory):
        parser.error(NO_OUT_DIRECTORY.format(args.out, directory))
    return args


def _blocksize(log_size, threads, largest):
    """Bytes a partition holds: at least PARTITIONS_PER_THREAD for each thread."""
    return max(1, min(largest, math.ceil(log_size / (PARTITIONS_PER_THREAD * threads))))


def _count_lines(path):
    lines = 0
    last = b"\n"
    with open(path, "rb") as log:
        while block := log.read(1 << 20):
            lines += block.count(b"\n")
            last = block[-1:]
    return lines + (last != b"\n")


def _progress(total):
    """A progress bar of URLs on standard error when it is a terminal, else
    one that draws nothing."""
    return tqdm(total=total, unit=" URLs", unit_scale=True, file=sys.stderr,
                mininterval=PROGRESS_EVERY_SECONDS, disable=not sys.stderr.isatty(),
                dynamic_ncols=True)


def _temporary_beside(out):
    """An open temporary file in `out`'s directory, with the mode `out` has
    (or a new file would get)."""
    directory, name = os.path.split(os.path.abspath(out))
    fd, path = tempfile.mkstemp(prefix=f".{name}.", suffix=".tmp", dir=directory)
    try:
        mode = os.stat(out).st_mode & 0o7777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    os.chmod(path, mode)
    return open(fd, "wb"), path


def _write_reports(client, args, pac_file, proxies, failures):
    """Writes the reports to args.out; whether the script loaded on any
    worker that answered a partition."""
    url_file = os.path.abspath(args.url_file)
    threads = sum(client.nthreads().values()) or 1
    blocksize = _blocksize(os.path.getsize(url_file), threads, args.blocksize)
    _, blocks = dask.bytes.read_bytes(url_file, delimiter=b"\n", blocksize=blocksize)
    # An empty log still has its script loaded once, to know whether it loads.
    routed = [dask.delayed(_route)(block, pac_file, args.profile, args.summary)
              for block in blocks[0] or [b""]]
    futures = client.compute(routed)
    index = {future.key: i for i, future in enumerate(futures)}
    progress = _progress(_count_lines(url_file) if sys.stderr.isatty() else 0)
    out, temporary = _temporary_beside(args.out)
    loaded = False
    try:
        with out:
            # In input order: each partition is written once it and every
            # earlier one are done, while the later ones go on being answered.
            held = {}
            written = 0
            for future in as_completed(futures):
                held[index[future.key]] = future.result()
                future.release()
                while written in held:
                    reports, count, served, failed, loaded_there = held.pop(written)
                    written += 1
                    out.write(reports)
                    proxies.update(served)
                    failures.update(failed)
                    loaded = loaded or loaded_there
                    progress.update(count)
        os.replace(temporary, args.out)
    except BaseException:
        os.unlink(temporary)
        raise
    finally:
        progress.close()
    return loaded


def failure_kind(report):
    """A failure's error without the URL it names."""
    error = report["Error"]
    url = report["URL"]
    if url and url in error:
        error = error.replace(url, "")
    return error.rstrip(": ") or error


def _end_on_terminate(signum, frame):
    # As SystemExit, so that the temporary output is removed on the way out.
    sys.exit(128 + signum)


def main(argv=None):
    args = parse_arguments(argv)
    signal.signal(signal.SIGTERM, _end_on_terminate)
    pac_file = args.pac_file
    if "://" not in pac_file:
        pac_file = os.path.abspath(pac_file)

    dask_log = os.path.abspath(args.dask_log) if args.dask_log else None
    level = logging.WARNING if dask_log else logging.ERROR
    _quiet_dask(level, dask_log)
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        if not dask_log:
            # The workers warn before any logging of theirs can be set (a
            # scratch directory slow to make on a busy machine): without a
            # log to write them to, they keep such words to themselves.
            os.environ["PYTHONWARNINGS"] = "ignore"
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, host="127.0.0.1", silence_logs=level)
        # The reports come from the workers straight to this process, not
        # through the scheduler, which would copy every byte of them once more
        # in a process of its own: on a large log that copy is what the
        # workers wait on.
        client = Client(cluster, direct_to_workers=True)
    proxies = collections.Counter()
    failures = collections.Counter()
    try:
        # The workers' Dask loggers as this process has them.
        client.run(_quiet_dask, level, dask_log)
        loaded = _write_reports(client, args, pac_file, proxies, failures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    if args.summary:
        print(PROXIES_HEADING)
        for proxy, count in proxies.most_common():
            print(f"  {count:>10}  {proxy}")
        print(FAILURES_HEADING if failures else NO_FAILURES)
        for kind, count in failures.most_common():
            print(f"  {count:>10}  {kind}")
    return 0 if loaded else NOT_LOADED_STATUS


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        # The earlier output is whole and the temporary one gone: nothing
        # more to tell than that the run was stopped.
        sys.exit(INTERRUPTED_STATUS)
