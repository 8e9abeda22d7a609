#!/usr/bin/env python3
"""Times lookups with compiled scripts kept in TARNWICK_PAC_CACHE against the
same lookups without the cache, in one run, in turns (bench/interleave).

1. tarnwick, one lookup per run, per script: without the cache; with the
   cache warm (the compiled form kept); and cold: each run is given a text
   no run had before (the script with a comment naming the run's shell added
   at its end), so that it compiles and writes a new entry, against the same
   new texts without the cache. Goals: warm at most a quarter of the time
   without the cache on the whitelist, at most half on the gfwlist and yoyo
   scripts, and not slower on the small example; cold at most 10% over the
   time without the cache.
2. tarnwick-batch, 1,000 URLs from a file on the whitelist: the cache warm on
   the automatic engine and on Duktape, without the cache, and pactester -f.
   Goal: warm at most a third of pactester's time.

Every command of a table runs through the same shell line (`sh -c`, which
removes a file first, then `env`), so what the shell and `rm` cost is the
same for all; the first table also runs that line on a program that does
nothing (bench/donothing.c) and shows each time less that one.

    bench/compiled.py --tarnwick build/bench/tarnwick --batch build/bench/tarnwick-batch \\
        --interleave build/bench/interleave --donothing build/bench/donothing --corpus DIR [--runs 40]
"""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import batch  # noqa: E402  (the URL lists the batch figures use)

EXAMPLE = os.path.abspath(os.path.join(HERE, "..", "examples", "proxy.pac"))
SCRIPTS = [("example (examples/proxy.pac)", None, 0.0),
           ("pacresolver__gfw_whitelist.pac", "pacresolver__gfw_whitelist.pac", 0.25),
           ("conwnet__gfwlist.pac", "conwnet__gfwlist.pac", 0.5),
           ("jtechpro__yoyo.pac", "jtechpro__yoyo.pac", 0.5)]


def interleave(tool, runs, commands):
    """Median milliseconds of each command, run in turns."""
    argv = [tool, str(runs)]
    for i, command in enumerate(commands):
        if i:
            argv.append("--")
        argv += ["sh", "-c", command]
    out = subprocess.run(argv, check=True, stdout=subprocess.PIPE, text=True).stdout
    return [float(line.split()[0]) for line in out.splitlines() if line.strip()]


def shell(prepare, env, argv):
    return "%s; exec env %s %s >/dev/null 2>&1" % (prepare, env, " ".join(map(shlex.quote, argv)))


def lookups(args, scratch):
    print("#### tarnwick, one lookup per run (in turns, %d rounds; median wall time, less the same"
          " shell line running a program that does nothing)" % args.runs)
    print()
    print("| script | no cache | warm | cold (a new text) | warm / no cache | goal |"
          " cold / the new text without the cache |")
    print("|---|---|---|---|---|---|---|")
    for name, file, goal in SCRIPTS:
        path = EXAMPLE if file is None else os.path.join(args.corpus, file)
        warm = os.path.join(scratch, "warm-" + name.split()[0])
        cold = os.path.join(scratch, "cold-" + name.split()[0])
        none = os.path.join(scratch, "none")
        argv = [args.tarnwick, "-pacFile", path, "-url", "http://www.baidu.com/s?wd=1"]
        # The warm entry is made once, before the rounds.
        subprocess.run(argv, env=dict(os.environ, TARNWICK_PAC_CACHE=warm),
                       stdout=subprocess.DEVNULL, check=True)
        noop = "rm -f %s/compiled/*" % shlex.quote(none)
        # A new text for each cold run and for its counterpart without the cache.
        fresh = os.path.join(scratch, "fresh.pac")
        renew = "cat %s > %s; echo \"// run $$\" >> %s" % (
            shlex.quote(path), shlex.quote(fresh), shlex.quote(fresh))
        fresh_argv = [args.tarnwick, "-pacFile", fresh, "-url", "http://www.baidu.com/s?wd=1"]
        times = interleave(args.interleave, args.runs, [
            shell(noop, "-u TARNWICK_PAC_CACHE", argv),
            shell(noop, "TARNWICK_PAC_CACHE=" + shlex.quote(warm), argv),
            shell(renew, "TARNWICK_PAC_CACHE=" + shlex.quote(cold), fresh_argv),
            shell(renew, "-u TARNWICK_PAC_CACHE", fresh_argv),
            shell(noop, "-u TARNWICK_PAC_CACHE", [args.donothing]),
        ])
        plain, kept, compiled, uncached = (t - times[4] for t in times[:4])
        shown_goal = "not slower" if goal == 0 else "at most %.2f" % goal
        print(f"| {name} | {plain:.2f} ms | {kept:.2f} ms | {compiled:.2f} ms | "
              f"{kept / plain:.3f} | {shown_goal} | {compiled / uncached:.3f} |")
    print()


def batches(args, scratch):
    name = "pacresolver__gfw_whitelist.pac"
    path = os.path.join(args.corpus, name)
    urls = os.path.join(scratch, "urls.txt")
    with open(urls, "w") as f:
        f.write("\n".join(batch.urls(batch.LISTED)) + "\n")
    warm = os.path.join(scratch, "warm-batch")
    for engine in ("auto", "duktape"):
        subprocess.run([args.batch, "-engine", engine, "-pacFile", path, "-urls", urls],
                       env=dict(os.environ, TARNWICK_PAC_CACHE=warm), stdout=subprocess.DEVNULL,
                       check=True)
    noop = "rm -f %s/compiled/*" % shlex.quote(os.path.join(scratch, "none"))
    cached = "TARNWICK_PAC_CACHE=" + shlex.quote(warm)
    rows = [
        ("pactester -f", shell(noop, "-u TARNWICK_PAC_CACHE", ["pactester", "-p", path, "-f", urls])),
        ("tarnwick-batch, warm, automatic engine (SpiderMonkey from 64 KiB)",
         shell(noop, cached, [args.batch, "-pacFile", path, "-urls", urls])),
        ("tarnwick-batch, warm, -engine duktape",
         shell(noop, cached, [args.batch, "-engine", "duktape", "-pacFile", path, "-urls", urls])),
        ("tarnwick-batch, no cache, automatic engine",
         shell(noop, "-u TARNWICK_PAC_CACHE", [args.batch, "-pacFile", path, "-urls", urls])),
        ("tarnwick-batch, no cache, -engine duktape",
         shell(noop, "-u TARNWICK_PAC_CACHE",
               [args.batch, "-engine", "duktape", "-pacFile", path, "-urls", urls])),
    ]
    times = interleave(args.interleave, args.runs, [command for _, command in rows])
    print("#### tarnwick-batch, 1,000 URLs from a file, %s (in turns, %d rounds; median wall time)"
          % (name, args.runs))
    print()
    print("| command | time | / pactester -f |")
    print("|---|---|---|")
    for (label, _), elapsed in zip(rows, times):
        print(f"| {label} | {elapsed:.1f} ms | {elapsed / times[0]:.3f} |")
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwick", required=True)
    parser.add_argument("--batch", required=True)
    parser.add_argument("--interleave", required=True)
    parser.add_argument("--donothing", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--runs", type=int, default=40)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        lookups(args, scratch)
        batches(args, scratch)


if __name__ == "__main__":
    main()
