#!/usr/bin/env python3
"""Times tarnwick-batch against the peers that answer many URLs in one run.

1. 1,000 URLs from a file, per script: tarnwick-batch -urls, pactester -f and
   libproxy's proxy reading the same URLs on standard input; each command is
   run once per round, in turns, and the medians are compared.
2. Co-process round trip on the small example: one URL written, its line read,
   timed one by one.
3. 1,000,000 questions on the small example through a pipe: peak resident
   memory against the resident memory after the first 1,000.

    bench/batch.py --batch build/bench/tarnwick-batch --corpus DIR [--rounds N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "examples", "proxy.pac")

# Hosts the scripts decide without asking a name server, so the figures time
# the engines and not this machine's resolver (which drops about one query in
# a hundred and then waits 5 s).
NAMES = ["https://www{i}.example.com/", "http://intranet/{i}", "http://build{i}.dev.example.org/",
         "http://10.1.{a}.{b}/", "https://twitter.com/{i}", "http://www.google.com/search?q={i}",
         "ftp://files.example.com/{i}", "http://www.baidu.com/s?wd={i}"]
LISTED = ["http://www.baidu.com/s?wd={i}", "http://www.qq.com/{i}", "https://www.taobao.com/{i}",
          "http://10.20.{a}.{b}/x", "http://192.168.{a}.{b}/", "http://intranet/{i}"]


def urls(templates, count=1000):
    return [templates[i % len(templates)].format(i=i, a=i % 256, b=i // 256) for i in range(count)]


def timed(argv, stdin_path=None, env=None):
    with open(stdin_path or os.devnull, "rb") as stdin:
        start = time.perf_counter()
        done = subprocess.run(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              env=env)
        elapsed = time.perf_counter() - start
    return elapsed, done.stdout.count(b"\n")


def batch_table(args, scripts):
    print("#### 1,000 URLs from a file (in turns, %d rounds; median wall time)" % args.rounds)
    print()
    print("| script | tarnwick-batch | pactester -f | libproxy proxy | pactester / ours | libproxy / ours |")
    print("|---|---|---|---|---|---|")
    for name, path, templates in scripts:
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("\n".join(urls(templates)) + "\n")
            url_file = f.name
        env = dict(os.environ, PX_CONFIG_ORDER="envvar", http_proxy="pac+file://" + path)
        commands = {
            "ours": ([args.batch, "-pacFile", path, "-urls", url_file], None, None),
            "pactester": (["pactester", "-p", path, "-f", url_file], None, None),
            "libproxy": (["proxy"], url_file, env),
        }
        times = {k: [] for k in commands}
        lines = {}
        for round_ in range(args.rounds + 1):
            order = list(commands)
            order = order[round_ % len(order):] + order[:round_ % len(order)]
            for key in order:
                argv, stdin_path, cmd_env = commands[key]
                elapsed, count = timed(argv, stdin_path, cmd_env)
                if round_ > 0:  # the first round warms the caches
                    times[key].append(elapsed)
                lines[key] = count
        os.unlink(url_file)
        med = {k: statistics.median(v) for k, v in times.items()}
        print(f"| {name} | {med['ours'] * 1000:.1f} ms ({lines['ours']} lines) | "
              f"{med['pactester'] * 1000:.1f} ms ({lines['pactester']}) | "
              f"{med['libproxy'] * 1000:.1f} ms ({lines['libproxy']}) | "
              f"{med['pactester'] / med['ours']:.2f}× | {med['libproxy'] / med['ours']:.2f}× |")
    print()


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def co_process(args):
    child = subprocess.Popen([args.batch, "-pacFile", EXAMPLE], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, bufsize=0)
    # Read through a buffer, as a host would: readline() on the unbuffered pipe
    # reads one byte per system call, which would time Python, not the program.
    answers = os.fdopen(child.stdout.fileno(), "rb", buffering=1 << 16, closefd=False)
    samples = []
    for i in range(args.round_trips + 100):
        line = ("http://www%d.example.com/\n" % i).encode()
        start = time.perf_counter()
        child.stdin.write(line)
        answer = answers.readline()
        elapsed = time.perf_counter() - start
        if not answer:
            sys.exit("tarnwick-batch ended early")
        if i >= 100:
            samples.append(elapsed)
    child.stdin.close()
    child.wait()
    samples.sort()
    q = statistics.quantiles(samples, n=4)
    print("#### Co-process round trip (small example, %d round trips after 100 of warm-up)" %
          args.round_trips)
    print()
    print(f"median {statistics.median(samples) * 1e6:.0f} µs, quartiles "
          f"{q[0] * 1e6:.0f}–{q[2] * 1e6:.0f} µs (goal: median at most 100 µs)")
    print()


def memory(args):
    child = subprocess.Popen([args.batch, "-pacFile", EXAMPLE], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, bufsize=0)
    block = b"".join(b"http://www%d.example.com/\n" % i for i in range(1000))
    # Feed and drain in steps so the pipes never fill.
    after_first = None
    total = 0
    start = time.perf_counter()
    for step in range(args.questions // 1000):
        child.stdin.write(block)
        got = 0
        while got < 1000:
            chunk = os.read(child.stdout.fileno(), 1 << 20)
            if not chunk:
                sys.exit("tarnwick-batch ended early")
            got += chunk.count(b"\n")
        total += got
        if step == 0:
            after_first = rss_kib(child.pid, "VmRSS")
    peak = rss_kib(child.pid, "VmHWM")
    current = rss_kib(child.pid, "VmRSS")
    child.stdin.close()
    child.wait()
    elapsed = time.perf_counter() - start
    print("#### %s questions on the small example, through a pipe" % f"{total:,}")
    print()
    print(f"resident after the first 1,000: {after_first} KiB; peak over the run: {peak} KiB "
          f"({(peak - after_first) / after_first * 100:+.1f}%); at the end: {current} KiB; "
          f"{elapsed:.1f} s in all ({total / elapsed:,.0f} questions/s). Goal: peak within 10%.")
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--round-trips", type=int, default=2000)
    parser.add_argument("--questions", type=int, default=1_000_000)
    args = parser.parse_args()
    scripts = [("example (examples/proxy.pac)", os.path.abspath(EXAMPLE), NAMES)]
    for name, templates in (("jtechpro__yoyo.pac", NAMES), ("conwnet__gfwlist.pac", NAMES),
                            ("pacresolver__gfw_whitelist.pac", LISTED)):
        scripts.append((name, os.path.abspath(os.path.join(args.corpus, name)), templates))
    batch_table(args, scripts)
    co_process(args)
    memory(args)


if __name__ == "__main__":
    main()
