#!/usr/bin/env python3
"""Routes a URL log through a PAC file on a Dask cluster.

    route_log.py PACFILE URLFILE --out OUT.jsonl [--scheduler ADDRESS] [--workers N] [--summary]
                 [--profile spec|chromium|firefox]

Reads URLFILE (one URL a line), routes every URL through PACFILE with a Dask
bag and writes one JSON line per URL to OUT.jsonl, in input order, exactly
the line `tarnwick-batch -pacFile PACFILE` writes for it. Each worker process
loads the script once and keeps it for every partition it is given. Without
--scheduler it starts a distributed.LocalCluster of --workers processes (by
default one per core); --scheduler tcp://host:8786 uses a running cluster,
whose workers must be able to import brisling and read PACFILE. --summary
prints how many URLs each proxy serves, and the failures. --profile chromium
or firefox routes as that browser would (`tarnwick-batch -profile`).
"""
import argparse
import collections
import json
import os
import sys

import dask.bag
from distributed import Client, LocalCluster

# One loaded script per PAC file in each worker process, kept between tasks.
_loaded = {}


def _route(lines, pac_file, profile):
    from brisling import _native  # imported in the worker

    script = _loaded.get((pac_file, profile))
    if script is None:
        script = _native.NativeScript(pac_file, 30.0, "auto", profile, None, None, False, None,
                                      lambda line: None, False)
        _loaded[(pac_file, profile)] = script
    out = []
    for line in lines:
        # The line feed and a CRLF's return are not part of the URL.
        if line.endswith("\n"):
            line = line[:-1]
        if line.endswith("\r"):
            line = line[:-1]
        out.append(script.answer_line(line))
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pac_file")
    parser.add_argument("url_file")
    parser.add_argument("--out", required=True)
    parser.add_argument("--scheduler")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--summary", action="store_true")
    parser.add_argument("--blocksize", default="4MiB", help="bytes of the log per task")
    parser.add_argument("--profile", default="spec", choices=["spec", "chromium", "firefox"])
    args = parser.parse_args(argv)
    pac_file = args.pac_file
    if "://" not in pac_file:
        pac_file = os.path.abspath(pac_file)

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, host="127.0.0.1")
        client = Client(cluster)
    try:
        bag = dask.bag.read_text(os.path.abspath(args.url_file), blocksize=args.blocksize)
        routed = bag.map_partitions(_route, pac_file, args.profile)
        futures = client.compute(routed.to_delayed())
        proxies = collections.Counter()
        failures = collections.Counter()
        with open(args.out, "w", encoding="utf-8", newline="\n") as out:
            # In input order: each partition is written once it is done,
            # while the later ones go on being answered.
            for future in futures:
                lines = future.result()
                for line in lines:
                    out.write(line)
                    out.write("\n")
                    if args.summary:
                        report = json.loads(line)
                        if report["Error"]:
                            failures[report["Error"]] += 1
                        else:
                            proxies[report["Proxy"].get("http", "DIRECT")] += 1
                future.release()
        if args.summary:
            print("URLs per proxy:")
            for proxy, count in proxies.most_common():
                print(f"  {count:>10}  {proxy}")
            print("Failures:" if failures else "Failures: none")
            for error, count in failures.most_common():
                print(f"  {count:>10}  {error}")
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
