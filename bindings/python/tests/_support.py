"""What the module's tests share: where the checkout and its example script
are, and the engines this build of the module has."""
import os

import brisling

SOURCE = os.environ.get("TARNWICK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
EXAMPLE = os.path.join(SOURCE, "examples", "proxy.pac")


def engines():
    """The engines that load the example: Duktape always, SpiderMonkey when
    the build has it."""
    found = []
    for engine in ("duktape", "spidermonkey"):
        try:
            brisling.Script.load(EXAMPLE, engine=engine).close()
            found.append(engine)
        except brisling.LoadError:
            pass
    return found
