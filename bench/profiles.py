#!/usr/bin/env python3
"""Times a question under each profile of tarnwick-batch (the default one,
-profile chromium and -profile firefox), in one run, in turns, with
pactester -f beside them.

A question's cost is taken apart from the load's: each command runs once
with one URL and once with --urls URLs (the scripts' own hosts and a few of
every shape, from bench/batch.py), and the cost of a question is the
difference divided by the number of extra URLs. Names resolve to nothing
(-resolveOnly), so the figures time the engines and not the resolver.
Goal: a browser profile costs at most 10% more per question than the default.

    bench/profiles.py --batch build/release/tarnwick-batch --corpus DIR [--rounds 7] [--urls 5000]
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
import batch  # noqa: E402  (the URL lists the batch figures use)

EXAMPLE = os.path.abspath(os.path.join(HERE, "..", "examples", "proxy.pac"))
SCRIPTS = [("example (examples/proxy.pac)", None, batch.NAMES),
           ("conwnet__gfwlist.pac", "conwnet__gfwlist.pac", batch.NAMES),
           ("jtechpro__yoyo.pac", "jtechpro__yoyo.pac", batch.NAMES),
           ("pacresolver__gfw_whitelist.pac", "pacresolver__gfw_whitelist.pac", batch.LISTED)]
PROFILES = ["default", "chromium", "firefox"]


def seconds(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--batch", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--urls", type=int, default=5000)
    args = parser.parse_args()
    print("#### A question under each profile (tarnwick-batch, %d URLs less 1, in turns, %d rounds;"
          " median per question)" % (args.urls, args.rounds))
    print()
    print("| script | default | chromium | firefox | pactester -f | chromium / default | firefox / default |")
    print("|---|---|---|---|---|---|---|")
    worst = 0.0
    with tempfile.TemporaryDirectory() as scratch:
        for name, file, templates in SCRIPTS:
            path = EXAMPLE if file is None else os.path.join(args.corpus, file)
            files = {}
            for count in (1, args.urls):
                files[count] = os.path.join(scratch, "urls-%d.txt" % count)
                with open(files[count], "w") as f:
                    f.write("\n".join(batch.urls(templates, count)) + "\n")
            commands = {}
            for profile in PROFILES:
                for count in files:
                    chosen = [] if profile == "default" else ["-profile", profile]
                    commands[(profile, count)] = [args.batch, "-pacFile", path, *chosen,
                                                  "-resolveOnly", "-urls", files[count]]
            for count in files:
                commands[("pactester", count)] = ["pactester", "-p", path, "-f", files[count]]
            times = {key: [] for key in commands}
            keys = list(commands)
            for round_ in range(args.rounds + 1):
                order = keys[round_ % len(keys):] + keys[:round_ % len(keys)]
                for key in order:
                    elapsed = seconds(commands[key])
                    if round_ > 0:  # the first round warms the caches
                        times[key].append(elapsed)
            per = {}
            for who in PROFILES + ["pactester"]:
                many = statistics.median(times[(who, args.urls)])
                one = statistics.median(times[(who, 1)])
                per[who] = max(many - one, 0.0) / (args.urls - 1)
            chromium = per["chromium"] / per["default"]
            firefox = per["firefox"] / per["default"]
            worst = max(worst, chromium, firefox)
            print(f"| {name} | {per['default'] * 1e6:.1f} µs | {per['chromium'] * 1e6:.1f} µs | "
                  f"{per['firefox'] * 1e6:.1f} µs | {per['pactester'] * 1e6:.1f} µs | "
                  f"{chromium:.3f} | {firefox:.3f} |")
    print()
    print("Goal: at most 1.10 for each browser profile; the largest here: %.3f" % worst)


if __name__ == "__main__":
    main()
