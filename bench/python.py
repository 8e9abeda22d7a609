#!/usr/bin/env python3
"""Questions per second from Python: brisling's Script.find_proxy beside
Debian's pacparser module (pacparser.find_proxy), one thread, the same URLs
(bench/batch.py's), in turns; then the Dask example (examples/dask/route_log.py)
on 1 and on 2 local workers over 100,000 URLs of conwnet__gfwlist.pac.

Goals: at least 3x pacparser's rate on every script and at least 100,000
questions a second on the small example; the Dask example on 2 workers at
least 1.6x its throughput on one.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python.py --corpus DIR [--seconds 2]
"""
import argparse
import os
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


def dask_scaling(args):
    path = os.path.join(args.corpus, "conwnet__gfwlist.pac")
    with tempfile.TemporaryDirectory() as scratch:
        urls = os.path.join(scratch, "urls.txt")
        with open(urls, "w") as f:
            f.write("\n".join(batch.urls(batch.NAMES, args.dask_urls)) + "\n")
        times = {}
        for workers in (1, 2):
            start = time.perf_counter()
            subprocess.run([sys.executable, ROUTE, path, urls, "--out", os.path.join(scratch, "out.jsonl"),
                            "--workers", str(workers), "--blocksize", "256KiB"], check=True,
                           env=dict(os.environ))
            times[workers] = time.perf_counter() - start
    print("#### The Dask example, %s URLs of conwnet__gfwlist.pac (wall time, cluster start included)"
          % f"{args.dask_urls:,}")
    print()
    print("| workers | time | URLs a second | against one worker |")
    print("|---|---|---|---|")
    for workers, elapsed in times.items():
        print(f"| {workers} | {elapsed:.1f} s | {args.dask_urls / elapsed:,.0f} | {times[1] / elapsed:.2f}× |")
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--dask-urls", type=int, default=100_000)
    args = parser.parse_args()
    questions(args)
    dask_scaling(args)


if __name__ == "__main__":
    main()
