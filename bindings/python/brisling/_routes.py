"""The routes a script gives for one URL, shared by ``brisling.requests`` and
``brisling.urllib``: the answer's entries in order, each either a direct
connection or a proxy that the HTTP client can use, and the failure raised
once every one of them has failed to connect."""

from __future__ import annotations

import os
import urllib.parse
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple

DIRECT = "DIRECT"

# What a failure says: the URL, then each entry tried with why it failed.
UNAVAILABLE_FORMAT = "no route to {url}: {tried}"
TRIED_FORMAT = "{entry} ({reason})"
TRIED_SEPARATOR = "; "
UNUSABLE_ADDRESS = "not a usable proxy address"
UNSUPPORTED_KIND = "{kind} proxies are not supported here"
SOCKS_NEEDS_PYSOCKS = "SOCKS proxies need PySocks, Debian's python3-socks"


class ProxyUnavailable(ConnectionError):
    """Every entry of the script's answer for ``url`` failed to connect.

    ``url``    the URL requested
    ``tried``  each entry, in the script's order, with why it failed:
               a list of ``(entry, reason)`` pairs of str
    """

    def __init__(self, url: str, tried: Sequence[Tuple[str, str]]):
        self.url = url
        self.tried: List[Tuple[str, str]] = list(tried)
        super().__init__(UNAVAILABLE_FORMAT.format(
            url=url, tried=TRIED_SEPARATOR.join(
                TRIED_FORMAT.format(entry=entry, reason=reason) for entry, reason in self.tried)))

    def __reduce__(self) -> Any:
        return (type(self), (self.url, self.tried))


class Route(NamedTuple):
    """One entry of an answer: ``entry`` as the answer wrote it; ``scheme`` the
    proxy's (``""`` for DIRECT); ``proxy`` its URL for the HTTP client (None for
    DIRECT); ``problem`` why it cannot be used here (None when it can)."""

    entry: str
    scheme: str
    proxy: Optional[str]
    problem: Optional[str]


def _socks_available() -> bool:
    try:
        import socks  # noqa: F401  (PySocks, which urllib3 uses for SOCKS)
    except ImportError:
        return False
    return True


def _route(entry: str, socks_schemes: Optional[dict]) -> Route:
    if entry == DIRECT:
        return Route(entry, "", None, None)
    parsed = urllib.parse.urlsplit(entry)
    scheme = parsed.scheme
    try:
        port = parsed.port
    except ValueError:
        port = None
        host_ok = False
    else:
        host_ok = bool(parsed.hostname)
    if not host_ok or (port is None and ":" in parsed.netloc.rsplit("]", 1)[-1]):
        return Route(entry, scheme, None, UNUSABLE_ADDRESS)
    if scheme in ("http", "https"):
        return Route(entry, scheme, entry, None)
    if scheme in ("socks4", "socks5"):
        if socks_schemes is None:
            return Route(entry, scheme, None, UNSUPPORTED_KIND.format(kind=scheme.upper()))
        if not _socks_available():
            return Route(entry, scheme, None, SOCKS_NEEDS_PYSOCKS)
        # Names are resolved by the SOCKS proxy, as browsers do.
        return Route(entry, scheme, socks_schemes[scheme] + "://" + parsed.netloc, None)
    return Route(entry, scheme, None, UNSUPPORTED_KIND.format(kind=scheme.upper() or entry))


def routes(script: Any, url: str, socks_schemes: Optional[dict] = None) -> List[Route]:
    """The routes ``script`` gives for ``url``, in order. Raises
    ``brisling.LookupError`` with the report's text when the lookup fails.
    ``socks_schemes`` maps socks4/socks5 to the client's schemes for them
    (None: the client has no SOCKS)."""
    answer = script.ask(url)
    if answer.error:
        from . import LookupError as _LookupError  # the package imports this module first
        raise _LookupError(answer.error)
    entries = answer.entries
    if not entries:
        # An answer that a browser profile falls back from: a direct connection.
        entries = [DIRECT]
    return [_route(entry, socks_schemes) for entry in entries]


def load(pac: Any, load_options: dict) -> Tuple[Any, bool]:
    """The ``Script`` for ``pac`` (a path, an address or a ``Script``), and
    whether the caller loaded it (and so closes it)."""
    from . import Script  # the package imports this module first
    if isinstance(pac, Script):
        if load_options:
            raise TypeError("load options are for a script to load, not for a loaded Script")
        return pac, False
    if isinstance(pac, os.PathLike):
        pac = os.fspath(pac)
    return Script.load(pac, **load_options), True
