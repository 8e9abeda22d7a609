#!/usr/bin/env python3
"""Runs the benchmark scenarios with hyperfine and prints medians and ratios.

Every command of a scenario runs in the same hyperfine invocation, so the
ratios compare runs made under the same load. Peak resident memory comes from
the kernel's accounting of each command's child processes.
"""
import argparse
import datetime
import json
import os
import platform
import resource
import subprocess
import sys

URL = "http://www.google.com/index.html"


def commands(args, pac):
    resolver = ["node", args.resolver, pac, URL]
    return {
        "tarnwick": [args.tarnwick, "-pacFile", pac, "-url", URL],
        "pactester": ["pactester", "-p", pac, "-u", URL],
        "libproxy": ["sh", "-c", f"echo {URL} | PX_CONFIG_ORDER=envvar http_proxy=pac+file://{pac} proxy"],
        "pac-resolver": resolver,
    }


def hyperfine(named, runs, out, tag):
    path = os.path.join(out, f"hyperfine-{tag}.json")
    cmd = ["hyperfine", "-N", "--ignore-failure", "--warmup", "3", "--runs", str(runs),
           "--style", "none", "--export-json", path]
    for name, argv in named.items():
        cmd += ["--command-name", name, " ".join(quote(a) for a in argv)]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    with open(path) as f:
        results = json.load(f)["results"]
    return {r["command"]: r["median"] for r in results}


def interleaved(tool, named, runs):
    """Median and quartiles in ms of each command, run in turns by `tool`."""
    cmd = [tool, str(runs)]
    for n, (name, argv) in enumerate(named.items()):
        cmd += (["--"] if n else []) + argv
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.splitlines()
    result = {}
    for name, line in zip(named, out):
        median, _, low, high = (float(x) for x in line.split("\t")[:4])
        result[name] = (median, low, high)
    return result


def fails(name, argv):
    """True when the command cannot answer: one that fails on a script is timed, but not ranked."""
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        return True
    if name == "tarnwick":  # any answer the script gave counts; a script that failed does not
        return "error parsing a pac file" in done.stdout or "failed to find a proxy" in done.stdout
    return "error" in (done.stdout + done.stderr).lower()


def quote(a):
    if a and all(c.isalnum() or c in "-_./:=+@%" for c in a):
        return a
    return "'" + a.replace("'", "'\\''") + "'"


def peak_rss_kib(peakrss, argv, runs=5):
    """The largest resident set of `argv` over a few runs, in KiB."""
    return max(int(subprocess.run([peakrss] + argv, capture_output=True, text=True).stdout.split()[-1])
               for _ in range(runs))


def ms(seconds):
    return f"{seconds * 1000:.2f} ms"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--corpus", required=True)
    p.add_argument("--tarnwick", required=True)
    p.add_argument("--donothing", required=True)
    p.add_argument("--resolver", required=True)
    p.add_argument("--peakrss", required=True)
    p.add_argument("--interleave", required=True)
    p.add_argument("--quick", action="store_true")
    args = p.parse_args()
    fast_runs = 40 if args.quick else 200
    slow_runs = 10 if args.quick else 30

    lines = []
    emit = lambda s="": (lines.append(s), print(s, flush=True))  # noqa: E731

    emit(f"Run of {datetime.date.today().isoformat()} on {platform.machine()}, "
         f"{os.cpu_count()} cores, {platform.platform()}; medians of hyperfine runs "
         f"({fast_runs} for the fast commands, {slow_runs} with node), all commands of a row in one run.")
    emit()

    # 1. A small PAC file, against the floor of a process that does nothing.
    small = os.path.join(args.corpus, "pacparser__examples_wpad.dat")
    named = {"donothing": [args.donothing]}
    named.update({k: v for k, v in commands(args, small).items() if k in ("tarnwick", "pactester")})
    m = hyperfine(named, fast_runs, args.out, "small")
    slow = {k: v for k, v in commands(args, small).items() if k in ("tarnwick", "libproxy", "pac-resolver")}
    s = hyperfine(slow, slow_runs, args.out, "small-slow")
    emit("### 1. Small PAC file (pacparser__examples_wpad.dat, 430 bytes)")
    emit()
    emit("| command | median | ratio to tarnwick |")
    emit("|---|---|---|")
    for name in ("donothing", "tarnwick", "pactester"):
        emit(f"| {name} | {ms(m[name])} | {m[name] / m['tarnwick']:.2f}× |")
    for name in ("libproxy", "pac-resolver"):
        emit(f"| {name} | {ms(s[name])} | {s[name] / s['tarnwick']:.2f}× (own run) |")
    emit()
    emit(f"- tarnwick / do-nothing: **{m['tarnwick'] / m['donothing']:.2f}×** (goal ≤ 1.5×)")
    emit(f"- pactester / tarnwick: **{m['pactester'] / m['tarnwick']:.2f}×** (goal ≥ 2×)")
    emit()
    # The same three, in turns: every round runs each once, so a change of the
    # machine's load between blocks of runs cannot tilt the ratios.
    i = interleaved(args.interleave, named, fast_runs * 2)
    emit(f"In turns ({fast_runs * 2} rounds, `bench/interleave`):")
    emit()
    emit("| command | median | quartiles | ratio to tarnwick |")
    emit("|---|---|---|---|")
    for name in ("donothing", "tarnwick", "pactester"):
        median, low, high = i[name]
        emit(f"| {name} | {median:.2f} ms | {low:.2f}–{high:.2f} ms | {median / i['tarnwick'][0]:.2f}× |")
    emit()
    emit(f"- tarnwick / do-nothing: **{i['tarnwick'][0] / i['donothing'][0]:.2f}×** (goal ≤ 1.5×)")
    emit(f"- pactester / tarnwick: **{i['pactester'][0] / i['tarnwick'][0]:.2f}×** (goal ≥ 2×)")
    emit()

    # 2. Large real scripts.
    emit("### 2. Large real scripts")
    emit()
    emit("| script | tarnwick | pactester | libproxy | pac-resolver | fastest peer / tarnwick |")
    emit("|---|---|---|---|---|---|")
    for script in ("jtechpro__yoyo.pac", "pacresolver__gfw_whitelist.pac", "conwnet__gfwlist.pac"):
        path = os.path.join(args.corpus, script)
        named = commands(args, path)
        r = hyperfine(named, slow_runs, args.out, "large-" + script)
        failed = {k for k, v in named.items() if fails(k, v)}
        cell = lambda k: ms(r[k]) + (" (fails)" if k in failed else "")  # noqa: E731
        ranked = [r[k] for k in ("pactester", "libproxy", "pac-resolver") if k not in failed]
        ratio = f"{min(ranked) / r['tarnwick']:.2f}×" if ranked else "no peer answers"
        emit(f"| {script} | {cell('tarnwick')} | {cell('pactester')} | {cell('libproxy')} | "
             f"{cell('pac-resolver')} | {ratio} |")
    emit()

    # 3. Growth with the script's size.
    emit("### 3. Generated scripts: time by size")
    emit()
    emit("| size | tarnwick | time per MB | pactester | pactester per MB |")
    emit("|---|---|---|---|---|")
    for size in (10000, 100000, 1000000, 4000000):
        path = os.path.join(args.out, "generated", f"rules-{size}.pac")
        named = {k: v for k, v in commands(args, path).items() if k in ("tarnwick", "pactester")}
        named["donothing"] = [args.donothing]
        r = hyperfine(named, slow_runs if size >= 1000000 else fast_runs, args.out, f"size-{size}")
        mb = os.path.getsize(path) / 1e6
        tw = r["tarnwick"] - r["donothing"]
        pt = r["pactester"] - r["donothing"]
        emit(f"| {os.path.getsize(path) / 1000:.0f} KB | {ms(r['tarnwick'])} | {ms(tw / mb)} | "
             f"{ms(r['pactester'])} | {ms(pt / mb)} |")
    emit()
    emit("Time per MB is the median less the do-nothing floor, divided by the size.")
    emit()

    # 4. Peak resident memory on the small PAC file.
    emit("### 4. Peak resident memory, small PAC file")
    emit()
    tw = peak_rss_kib(args.peakrss, commands(args, small)["tarnwick"])
    pt = peak_rss_kib(args.peakrss, commands(args, small)["pactester"])
    emit("| command | peak RSS |")
    emit("|---|---|")
    emit(f"| tarnwick | {tw} KiB |")
    emit(f"| pactester | {pt} KiB |")
    emit()
    emit(f"- tarnwick / pactester: **{tw / pt:.2f}×** (goal ≤ 1×)")
    emit()

    # 5. Libraries loaded for a file lookup.
    env = dict(os.environ, LD_DEBUG="libs")
    done = subprocess.run(commands(args, small)["tarnwick"], env=env, capture_output=True, text=True)
    loaded = sorted({l.split("calling init: ")[1].strip() for l in done.stderr.splitlines()
                     if "calling init: " in l})
    emit("### 5. Shared libraries a file lookup loads")
    emit()
    emit(", ".join(os.path.basename(l) for l in loaded))
    emit()
    emit(f"- libcurl loaded: **{'yes' if any('libcurl' in l for l in loaded) else 'no'}**")

    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
