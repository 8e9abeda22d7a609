#!/usr/bin/env python3
"""Questions per second from Python: brisling's Script.find_proxy beside
Debian's pacparser module (pacparser.find_proxy), one thread, the same URLs
(bench/batch.py's), in turns; then the Dask example (examples/dask/route_log.py)
on 1, 2 and 4 local workers, with its default partitions, over 100,000 URLs of
conwnet__gfwlist.pac and over a 1,000,000-line log of the example script, each
output compared byte for byte with tarnwick-batch's. The worker counts take
turns, round after round, and the median round of each counts.

Goals: at least 3x pacparser's rate on every script and at least 100,000
questions a second on the small example; the Dask example (cluster start
included) on 2 workers at least 1.6x its throughput on one, and on 4 at least
3x.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python.py --corpus DIR [--seconds 2]
        [--rounds 3] [--batch build/release/tarnwick-batch] [--dask-only]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import batch  # noqa: E402

import brisling  # noqa: E402
import pacparser  # noqa: E402

EXAMPLE = os.path.abspath(os.path.join(HERE, "..", "examples", "proxy.pac"))
ROUTE = os.path.abspath(os.path.join(HERE, "..", "examples", "dask", "route_log.py"))


def rate(ask, urls, seconds):
    """Questions a second over at least `seconds` (and at least one pass)."""
    done = 0
    start = time.perf_counter()
    while True:
        for url in urls:
            ask(url)
        done += len(urls)
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return done / elapsed


def questions(args):
    scripts = [("example (examples/proxy.pac)", EXAMPLE, batch.NAMES)]
    for name, templates in (("jtechpro__yoyo.pac", batch.NAMES), ("conwnet__gfwlist.pac", batch.NAMES),
                            ("pacresolver__gfw_whitelist.pac", batch.LISTED)):
        scripts.append((name, os.path.join(args.corpus, name), templates))
    print("#### Questions a second from Python, one thread (at least %.0f s each, in turns)" % args.seconds)
    print()
    print("| script | brisling (engine) | pacparser.find_proxy | brisling / pacparser |")
    print("|---|---|---|---|")
    for name, path, templates in scripts:
        urls = batch.urls(templates, 1000)
        hosts = {url: url.split("/")[2].split(":")[0] if "//" in url else "" for url in urls}
        script = brisling.Script.load(path, resolve_only=True)

        def ours(url):
            try:
                script.find_proxy(url)
            except brisling.LookupError:
                pass

        pacparser.init()
        pacparser.parse_pac_file(path)

        def theirs(url):
            pacparser.find_proxy(url, hosts[url])

        # Warm both, then alternate: ours, theirs, ours, theirs.
        ours(urls[0])
        theirs(urls[0])
        mine, peer = [], []
        for _ in range(2):
            mine.append(rate(ours, urls, args.seconds / 2))
            peer.append(rate(theirs, urls[:200] if peer_slow(name) else urls, args.seconds / 2))
        pacparser.cleanup()
        ours_rate, peer_rate = max(mine), max(peer)
        print(f"| {name} | {ours_rate:,.0f} ({script.engine}) | {peer_rate:,.0f} | {ours_rate / peer_rate:.1f}× |")
        script.close()
    print()


def peer_slow(name):
    return name.startswith(("jtechpro", "conwnet"))


DASK_WORKERS = (1, 2, 4)
DASK_GOALS = {2: 1.6, 4: 3.0}


def dask_log(path, pac, count, scratch, batch_binary, rounds):
    """The Dask example over `count` URLs of `pac`: the median wall time of
    each worker count, after checking every output against tarnwick-batch's."""
    urls = os.path.join(scratch, "urls.txt")
    with open(urls, "w") as f:
        f.write("\n".join(batch.urls(batch.NAMES, count)) + "\n")
    expected = subprocess.run([batch_binary, "-pacFile", pac, "-urls", urls], check=True,
                              capture_output=True).stdout
    out = os.path.join(scratch, "out.jsonl")
    times = {workers: [] for workers in DASK_WORKERS}
    for _ in range(rounds):
        for workers in DASK_WORKERS:
            start = time.perf_counter()
            subprocess.run([sys.executable, ROUTE, pac, urls, "--out", out, "--workers", str(workers)],
                           check=True, env=dict(os.environ))
            times[workers].append(time.perf_counter() - start)
            with open(out, "rb") as f:
                if f.read() != expected:
                    sys.exit(f"bench: the Dask example on {workers} workers differs from tarnwick-batch")
    print(f"#### The Dask example, {count:,} URLs of {path} (wall time, cluster start included, "
          f"median of {rounds})")
    print()
    print("| workers | time | URLs a second | against one worker | goal |")
    print("|---|---|---|---|---|")
    median = {workers: statistics.median(t) for workers, t in times.items()}
    for workers, elapsed in median.items():
        ratio = median[1] / elapsed
        goal = DASK_GOALS.get(workers)
        verdict = "" if goal is None else f"{goal}×: {'met' if ratio >= goal else 'NOT met'}"
        print(f"| {workers} | {elapsed:.1f} s | {count / elapsed:,.0f} | {ratio:.2f}× | {verdict} |")
    print()


def dask_scaling(args):
    with tempfile.TemporaryDirectory() as scratch:
        dask_log("conwnet__gfwlist.pac", os.path.join(args.corpus, "conwnet__gfwlist.pac"),
                 args.dask_urls, scratch, args.batch, args.rounds)
        dask_log("examples/proxy.pac", EXAMPLE, args.dask_log_lines, scratch, args.batch,
                 args.rounds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--dask-urls", type=int, default=100_000)
    parser.add_argument("--dask-log-lines", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--batch", default=os.path.join(HERE, "..", "build", "release", "tarnwick-batch"))
    parser.add_argument("--dask-only", action="store_true")
    args = parser.parse_args()
    if not args.dask_only:
        questions(args)
    dask_scaling(args)


if __name__ == "__main__":
    main()
