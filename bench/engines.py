#!/usr/bin/env python3
"""Times tarnwick-batch on each engine against pactester -f, in one run.

1. Steady state: enough URLs that the start is a small part of the run
   (100,000 on the small example, 10,000 on the large scripts): Duktape,
   SpiderMonkey and the automatic choice against pactester -f, per question.
2. 1,000 URLs, as a host that asks a day's worth at once would: the same.
3. Where SpiderMonkey's start pays off: generated scripts of growing size,
   1,000 URLs on each engine, the crossing point of the two.
4. Peak resident memory of a run on each engine.

Each command runs once per round, in turns; figures are medians.

    bench/engines.py --batch build/bench/tarnwick-batch --corpus DIR [--rounds N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from batch import EXAMPLE, LISTED, NAMES, timed, urls  # noqa: E402

ENGINES = ["duktape", "spidermonkey", "auto"]


def url_file(templates, count):
    f = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
    f.write("\n".join(urls(templates, count)) + "\n")
    f.close()
    return f.name


def peak_kib(argv):
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    return int(done.stderr.strip().splitlines()[-1])


def compare(args, path, templates, count):
    """Median seconds of each engine and of pactester on `count` URLs."""
    listed = url_file(templates, count)
    commands = {e: [args.batch, "-engine", e, "-pacFile", path, "-urls", listed] for e in ENGINES}
    commands["pactester"] = ["pactester", "-p", path, "-f", listed]
    times = {k: [] for k in commands}
    lines = {}
    # A round of warm-up first, unless a single round is asked for.
    warmup = 1 if args.rounds > 1 else 0
    for round_ in range(args.rounds + warmup):
        order = list(commands)
        order = order[round_ % len(order):] + order[:round_ % len(order)]
        for key in order:
            elapsed, n = timed(commands[key])
            if round_ >= warmup:
                times[key].append(elapsed)
            lines[key] = n
    os.unlink(listed)
    return {k: statistics.median(v) for k, v in times.items()}, lines


def table(args, scripts, steady):
    title = "Steady state" if steady else "1,000 URLs"
    print(f"#### {title} (in turns, {args.rounds} rounds; median wall time)")
    print()
    print("| script | URLs | Duktape | SpiderMonkey | auto | pactester -f | pactester / auto | "
          "Duktape / SpiderMonkey |")
    print("|---|---|---|---|---|---|---|---|")
    for name, path, templates, many in scripts:
        count = many if steady else 1000
        med, lines = compare(args, path, templates, count)
        print(f"| {name} | {count:,} | {med['duktape'] * 1000:.0f} ms | "
              f"{med['spidermonkey'] * 1000:.0f} ms | {med['auto'] * 1000:.0f} ms | "
              f"{med['pactester'] * 1000:.0f} ms | {med['pactester'] / med['auto']:.2f}× | "
              f"{med['duktape'] / med['spidermonkey']:.2f}× |")
        if lines["auto"] != count:
            print(f"| (auto answered {lines['auto']} lines) |")
    print()


def crossing(args):
    print("#### Where SpiderMonkey's start pays off: generated scripts, 1,000 URLs")
    print()
    print("| size | Duktape | SpiderMonkey | Duktape / SpiderMonkey |")
    print("|---|---|---|---|")
    for size in (4_000, 16_000, 32_000, 64_000, 128_000, 256_000, 1_000_000):
        with tempfile.NamedTemporaryFile("w", suffix=".pac", delete=False) as f:
            path = f.name
        subprocess.run([sys.executable, os.path.join(HERE, "generate_pac.py"), str(size), path],
                       check=True)
        med, _ = compare(args, path, NAMES, 1000)
        os.unlink(path)
        print(f"| {size:,} | {med['duktape'] * 1000:.0f} ms | {med['spidermonkey'] * 1000:.0f} ms | "
              f"{med['duktape'] / med['spidermonkey']:.2f}× |")
    print()


def memory(args, scripts):
    print("#### Peak resident memory, 1,000 URLs (KiB, /usr/bin/time)")
    print()
    print("| script | Duktape | SpiderMonkey | pactester -f |")
    print("|---|---|---|---|")
    for name, path, templates, _ in scripts:
        listed = url_file(templates, 1000)
        row = [peak_kib([args.batch, "-engine", e, "-pacFile", path, "-urls", listed])
               for e in ("duktape", "spidermonkey")]
        row.append(peak_kib(["pactester", "-p", path, "-f", listed]))
        os.unlink(listed)
        print(f"| {name} | " + " | ".join(f"{v:,}" for v in row) + " |")
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", choices=["steady", "thousand", "crossing", "memory"])
    args = parser.parse_args()
    scripts = [("example (examples/proxy.pac)", os.path.abspath(EXAMPLE), NAMES, 100_000)]
    for name, templates in (("jtechpro__yoyo.pac", NAMES), ("conwnet__gfwlist.pac", NAMES),
                            ("pacresolver__gfw_whitelist.pac", LISTED)):
        scripts.append((name, os.path.abspath(os.path.join(args.corpus, name)), templates, 10_000))
    if args.only in (None, "steady"):
        table(args, scripts, steady=True)
    if args.only in (None, "thousand"):
        table(args, scripts, steady=False)
    if args.only in (None, "crossing"):
        crossing(args)
    if args.only in (None, "memory"):
        memory(args, scripts)


if __name__ == "__main__":
    main()
