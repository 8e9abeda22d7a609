"""Ctrl-C during a question, scripts the collector takes, and memory over many questions."""
import gc
import os
import signal
import subprocess
import sys
import textwrap

import brisling

from _support import EXAMPLE


def resident_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def test_ctrl_c_during_a_long_question_raises_and_the_script_stays_usable(tmp_path):
    spin = tmp_path / "spin.pac"
    spin.write_text("function FindProxyForURL(u, h) { if (h == 'spin.example') { while (true) {} }"
                    " return 'DIRECT'; }")
    program = textwrap.dedent(f"""
        import sys, time, brisling
        script = brisling.Script.load({str(spin)!r}, timeout=2)
        print("ready", flush=True)
        start = time.monotonic()
        try:
            script.find_proxy("http://spin.example/")
            print("no interrupt")
        except KeyboardInterrupt:
            print("interrupted after %.1f s" % (time.monotonic() - start))
        print(script.find_proxy("http://other.example/"))
    """)
    child = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    assert child.stdout.readline().strip() == "ready"
    import time
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=30)
    lines = out.splitlines()
    assert lines[0].startswith("interrupted after ")
    assert float(lines[0].split()[2]) < 2.5  # within the question's bound
    assert lines[1] == "{}"


def test_scripts_the_collector_takes_release_their_engines():
    def churn(count):
        for _ in range(count):
            script = brisling.Script.load(EXAMPLE)
            script.find_proxy("http://a.example/")
            del script
        gc.collect()

    churn(50)
    before = resident_kib()
    churn(300)
    assert resident_kib() - before < 20 * 1024


def test_many_questions_keep_memory_flat():
    with brisling.Script.load(EXAMPLE, trace=True) as script:
        for i in range(10_000):
            script.ask(f"https://h{i}.example/p?q={i}").trace
        before = resident_kib()
        for i in range(100_000):
            script.ask(f"https://h{i}.example/p?q={i}").trace
        assert resident_kib() - before < 8 * 1024
