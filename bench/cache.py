#!/usr/bin/env python3
"""Times tarnwick with a script kept in TARNWICK_PAC_CACHE against a fetch and
against a file lookup of the same script.

Serves the script from the tests' web server on 127.0.0.1 with
`Cache-Control: max-age=3600`, keeps it once, then runs, in turns, 100 times
each: the file lookup, the lookup from the address with the cache on (a
fresh entry: no request) and with the cache off (one GET per run). Prints the
medians and their ratios; the goal is a fresh entry costing no more than the
file lookup plus 10%.

    bench/cache.py --tarnwick build/bench/tarnwick [--runs 100]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "support", "pac_server.py")
ANSWER = "PROXY 10.0.0.1:3128"
# What the server's /cache/ resources send, byte for byte.
SCRIPT = 'function FindProxyForURL(url, host) { return "%s"; }\n' % ANSWER
URL = "https://www.example.com/"


def timed(argv, env):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    elapsed = time.perf_counter() - start
    if b"10.0.0.1:3128" not in done.stdout:
        sys.exit("unexpected answer from %s: %r" % (argv, done.stdout))
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwick", required=True)
    parser.add_argument("--runs", type=int, default=100)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        server = subprocess.Popen([sys.executable, SERVER, "--log", os.path.join(scratch, "log")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            port = json.loads(server.stdout.readline())["http"]
            base = "http://127.0.0.1:%d" % port
            urllib.request.urlopen(base + "/cache/set/bench?answer=" + ANSWER.replace(" ", "%20")
                                   + "&header=Cache-Control:%20max-age=3600").read()
            script = os.path.join(scratch, "script.pac")
            with open(script, "w") as f:
                f.write(SCRIPT)
            clean = {k: v for k, v in os.environ.items()
                     if k.lower() not in ("http_proxy", "https_proxy", "no_proxy")
                     and not k.startswith("TARNWICK_PAC_CACHE")}
            cached = dict(clean, TARNWICK_PAC_CACHE=os.path.join(scratch, "cache"))
            address = base + "/cache/bench"
            commands = {
                "file": ([args.tarnwick, "-pacFile", script, "-url", URL], clean),
                "cached": ([args.tarnwick, "-pacFile", address, "-url", URL], cached),
                "fetched": ([args.tarnwick, "-pacFile", address, "-url", URL], clean),
            }
            times = {k: [] for k in commands}
            for round_ in range(args.runs + 5):
                for key, (argv, env) in commands.items():
                    elapsed = timed(argv, env)
                    if round_ >= 5:  # the first rounds fill the caches (and the entry)
                        times[key].append(elapsed)
            with open(os.path.join(scratch, "log")) as log:
                requests = sum(1 for _ in log) - 1  # less the request that set it up
        finally:
            server.stdin.close()
            server.wait()

    med = {k: statistics.median(v) * 1000 for k, v in times.items()}
    print("#### %d runs each of tarnwick, in turns (median wall time)" % args.runs)
    print()
    print("| lookup | median | against the file lookup |")
    print("|---|---|---|")
    print(f"| file | {med['file']:.2f} ms | 1.00× |")
    print(f"| address, cache on (fresh entry) | {med['cached']:.2f} ms | "
          f"{med['cached'] / med['file']:.2f}× |")
    print(f"| address, cache off (a GET each run) | {med['fetched']:.2f} ms | "
          f"{med['fetched'] / med['file']:.2f}× |")
    print()
    print(f"Requests the server saw: {requests} ({args.runs + 5} runs without the cache, "
          f"1 to fill it). Goal: a fresh entry at most 1.10× the file lookup: "
          f"{'met' if med['cached'] <= 1.10 * med['file'] else 'not met'}.")


if __name__ == "__main__":
    main()
