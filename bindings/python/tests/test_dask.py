"""The Dask example on a 2-worker LocalCluster: 100,000 URLs, line for line
as tarnwick-batch answers them."""
import os
import subprocess
import sys

import pytest

SOURCE = os.environ.get("TARNWICK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BATCH = os.environ.get("TARNWICK_BATCH_BINARY")
EXAMPLE = os.path.join(SOURCE, "examples", "proxy.pac")
ROUTE = os.path.join(SOURCE, "examples", "dask", "route_log.py")

SHAPES = ["https://www{i}.example.com/", "http://intranet/{i}", "http://build{i}.dev.example.org/",
          "http://10.1.{a}.{b}/", "not a url {i}", "", "ftp://files.example.com/{i}\r"]


@pytest.mark.skipif(not BATCH, reason="tarnwick-batch not named")
def test_the_dask_route_writes_tarnwick_batchs_lines_in_order(tmp_path):
    urls = tmp_path / "urls.txt"
    urls.write_text("\n".join(SHAPES[i % len(SHAPES)].format(i=i, a=i % 256, b=i // 256)
                              for i in range(100_000)) + "\n")
    out = tmp_path / "routed.jsonl"
    routed = subprocess.run([sys.executable, ROUTE, EXAMPLE, str(urls), "--out", str(out),
                             "--workers", "2", "--summary", "--blocksize", "256KiB"],
                            capture_output=True, text=True, timeout=600)
    assert routed.returncode == 0, routed.stderr
    assert "URLs per proxy:" in routed.stdout
    expected = subprocess.run([BATCH, "-pacFile", EXAMPLE, "-urls", str(urls)], check=True,
                              capture_output=True).stdout
    got = out.read_bytes()
    assert got.count(b"\n") == 100_000
    assert got == expected
