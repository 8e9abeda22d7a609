"""A ``urllib.request`` handler that routes each request as a PAC script says::

    import urllib.request
    from brisling.urllib import PACHandler

    opener = urllib.request.build_opener(PACHandler("proxy.pac"))
    opener.open("http://www.example.com/")

Each request (and each redirect, asked afresh) takes the entries of the
script's answer for its URL in order: an HTTP proxy (``PROXY``), or DIRECT as
a direct connection. When connecting through one fails (connection refused, a
time-out on connect, the proxy refusing the tunnel), the next is tried; an
HTTP status, whatever it is, is the answer. When every entry fails,
``ProxyUnavailable`` names each with why. The handler takes the place of
``urllib.request.ProxyHandler``, so the environment's proxies (``HTTP_PROXY``
and such) are never used. urllib has no SOCKS, and cannot tunnel through a
proxy reached over TLS: such entries are passed over as unusable.
"""

from __future__ import annotations

import copy
import ssl
import urllib.error
import urllib.request
from typing import Any, List, Tuple

from . import _routes

__all__ = ["PACHandler", "ProxyUnavailable"]

NO_TLS_TUNNEL = "urllib cannot tunnel through a proxy reached over TLS"


class ProxyUnavailable(_routes.ProxyUnavailable, urllib.error.URLError):
    """``brisling.ProxyUnavailable`` as a ``urllib.error.URLError`` too, so that
    ``except URLError`` catches it."""

    def __init__(self, url: str, tried: Any):
        super().__init__(url, tried)
        self.reason = str(self)
        self.filename = None

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


def _connect_failed(error: urllib.error.URLError) -> bool:
    """Whether ``error``, raised by the open step, says the connection (to the
    proxy, or to the server for DIRECT) could not be made or the proxy refused
    the tunnel: the cases in which the next entry is tried. An answer with an
    HTTP status is no such failure, nor is a TLS failure with the server."""
    if isinstance(error, (urllib.error.HTTPError, _routes.ProxyUnavailable)):
        return False
    reason = error.reason
    return isinstance(reason, OSError) and not isinstance(reason, ssl.SSLError)


class PACHandler(urllib.request.ProxyHandler):
    """Routes the opener's http and https requests by the PAC script ``pac``: a
    path (str or ``os.PathLike``), an ``http``/``https`` address, loaded with
    ``brisling.Script.load(pac, **load_options)``, or a loaded
    ``brisling.Script``. ``close()`` closes a script it loaded."""

    def __init__(self, pac: Any, **load_options: Any):
        # No proxies of its own: an opener built with it gets no default
        # ProxyHandler, and so nothing from the environment.
        super().__init__(proxies={})
        self.script, self._owns_script = _routes.load(pac, load_options)

    def http_open(self, req: urllib.request.Request) -> Any:
        return self._open(req, "http")

    def https_open(self, req: urllib.request.Request) -> Any:
        return self._open(req, "https")

    def _open(self, req: urllib.request.Request, scheme: str) -> Any:
        # The handlers after this one that open the scheme (HTTPHandler,
        # HTTPSHandler, or the caller's own), as the opener orders them.
        openers = [getattr(handler, scheme + "_open") for handler in self.parent.handle_open.get(scheme, [])
                   if handler is not self]
        tried: List[Tuple[str, str]] = []
        for route in _routes.routes(self.script, req.full_url):
            problem = route.problem
            if problem is None and route.scheme == "https" and scheme == "https":
                problem = NO_TLS_TUNNEL
            if problem is not None:
                tried.append((route.entry, problem))
                continue
            attempt = copy.copy(req)
            if route.proxy is not None:
                attempt.set_proxy(route.proxy.split("://", 1)[1], route.scheme)
            try:
                for method in openers:
                    response = method(attempt)
                    if response is not None:
                        return response
            except urllib.error.URLError as error:
                if not _connect_failed(error):
                    raise
                tried.append((route.entry, str(error.reason)))
                continue
            return None
        raise ProxyUnavailable(req.full_url, tried)

    def close(self) -> None:
        if self._owns_script:
            self.script.close()
