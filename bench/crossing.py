#!/usr/bin/env python3
"""Where SpiderMonkey's start pays off on real scripts: every script of the
corpus that Duktape loads, 1,000 URLs on each engine (in turns, the median
of a few rounds), by size. The automatic choice's size rule comes from this.

    bench/crossing.py --batch build/bench/tarnwick-batch --corpus DIR [--rounds N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch import NAMES, timed, urls  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("\n".join(urls(NAMES, 1000)) + "\n")
        listed = f.name
    rows = []
    for name in sorted(os.listdir(args.corpus)):
        path = os.path.join(args.corpus, name)
        if name in ("INDEX.tsv", "README.txt"):
            continue
        probe = subprocess.run([args.batch, "-engine", "duktape", "-pacFile", path],
                               input=b"http://a.example/\n", capture_output=True)
        # Scripts that fail to load, or whose questions fail (some corpus
        # scripts are tests of the time bound), say nothing of the engines.
        if b'"Error":"error parsing a pac file' in probe.stdout or b'"Error":"failed' in probe.stdout:
            continue
        times = {"duktape": [], "spidermonkey": []}
        for round_ in range(args.rounds):
            for engine in (["duktape", "spidermonkey"] if round_ % 2 == 0
                           else ["spidermonkey", "duktape"]):
                elapsed, _ = timed([args.batch, "-engine", engine, "-pacFile", path,
                                    "-urls", listed, "-timeout", "1s"])
                times[engine].append(elapsed)
        d = statistics.median(times["duktape"])
        s = statistics.median(times["spidermonkey"])
        rows.append((os.path.getsize(path), name, d, s))
    os.unlink(listed)
    print("#### Every corpus script Duktape loads, 1,000 URLs, by size (median of %d rounds)" %
          args.rounds)
    print()
    print("| size | script | Duktape | SpiderMonkey | Duktape / SpiderMonkey |")
    print("|---|---|---|---|---|")
    for size, name, d, s in sorted(rows):
        print(f"| {size:,} | {name} | {d * 1000:.0f} ms | {s * 1000:.0f} ms | {d / s:.2f}× |")
    print()


if __name__ == "__main__":
    main()
