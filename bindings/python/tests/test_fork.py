"""A Script in other processes: a child forked after the load, and one
started afresh (spawn) that gets the Script pickled, on both engines."""
import multiprocessing
import os
import pickle
import time

import pytest

import brisling

from _support import EXAMPLE, engines
PROXY = {"http": "http://proxy.corp.example:3128", "https": "http://proxy.corp.example:3128"}
URLS = [("http://a.example/", PROXY), ("http://localhost/", {}), ("https://b.example/x", PROXY)] * 3
# Each question is answered in well under this; one that waits for an engine
# thread the fork left behind waits the script's whole bound instead.
BOUND = 20


# The script a forked child inherits, loaded in the parent before the pool starts.
inherited = None


def ask_inherited(url):
    start = time.monotonic()
    answer = inherited.find_proxy(url)
    return answer, inherited.engine, os.getpid(), time.monotonic() - start


def ask_given(script_and_url):
    script, url = script_and_url
    return script.find_proxy(url), script.engine, os.getpid(), 0.0


def counted(url):
    """The script's own count of its questions in this process."""
    return inherited.ask(url).answer


@pytest.mark.parametrize("engine", engines())
@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_a_pool_answers_with_a_script_loaded_in_the_parent(engine, method):
    global inherited
    if method not in multiprocessing.get_all_start_methods():
        pytest.skip(f"no {method} here")
    inherited = brisling.Script.load(EXAMPLE, engine=engine, timeout=BOUND)
    try:
        assert inherited.find_proxy("http://a.example/") == PROXY  # its engine runs in the parent
        context = multiprocessing.get_context(method)
        with context.Pool(2) as pool:
            if method == "fork":
                results = pool.map(ask_inherited, [url for url, _ in URLS])
            else:
                results = pool.map(ask_given, [(inherited, url) for url, _ in URLS])
        assert [answer for answer, _, _, _ in results] == [expected for _, expected in URLS]
        assert {used for _, used, _, _ in results} == {engine}
        assert os.getpid() not in {pid for _, _, pid, _ in results}
        assert max(took for _, _, _, took in results) < BOUND / 2
        # The parent's script still answers.
        assert inherited.find_proxy("http://localhost/") == {}
    finally:
        inherited.close()
        inherited = None


@pytest.mark.parametrize("engine", engines())
def test_a_forked_child_starts_from_the_scripts_text_and_the_parent_keeps_its_state(tmp_path, engine):
    global inherited
    path = tmp_path / "count.pac"
    path.write_text("var n = 0; function FindProxyForURL(u, h) { n++; return 'PROXY p' + n + '.example:1'; }")
    inherited = brisling.Script.load(path, engine=engine, timeout=BOUND)
    try:
        assert inherited.ask("http://a.example/").answer == "PROXY p1.example:1"
        with multiprocessing.get_context("fork").Pool(1) as pool:
            assert pool.map(counted, ["http://a.example/"] * 2) == ["PROXY p1.example:1", "PROXY p2.example:1"]
        assert inherited.ask("http://a.example/").answer == "PROXY p2.example:1"
    finally:
        inherited.close()
        inherited = None


def test_pickle_carries_the_source_and_the_options(tmp_path):
    path = tmp_path / "world.pac"
    path.write_text("function FindProxyForURL(u, h) { return 'PROXY ' + dnsResolve(h) + ':1'; }")
    urls = ["http://a.example/", "http://b.example/"]
    with brisling.Script.load(path, engine="duktape", timeout=7, resolve={"a.example": "10.1.2.3"},
                              resolve_only=True, trace=True) as script:
        expected = [script.ask(url).line for url in urls]
        copy = pickle.loads(pickle.dumps(script))
    with copy:
        # The same lines, the load's trace first: traced, a.example resolved
        # by `resolve`, b.example not at all (resolve_only).
        assert [copy.ask(url).line for url in urls] == expected
        assert copy.engine == "duktape"
        assert copy.find_proxy(urls[0]) == {"http": "http://10.1.2.3:1", "https": "http://10.1.2.3:1"}
    closed = brisling.Script.load(EXAMPLE)
    closed.close()
    with pytest.raises(ValueError, match="the script is closed"):
        pickle.dumps(closed)
