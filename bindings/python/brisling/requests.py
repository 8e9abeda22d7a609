"""A ``requests.Session`` that routes each request as a PAC script says::

    from brisling.requests import PACSession

    with PACSession("http://wpad.corp.example/proxy.pac") as session:
        session.get("https://www.example.com/")

Each request (and each redirect, asked afresh) takes the entries of the
script's answer for its URL in order: a proxy, or DIRECT as a direct
connection. When connecting through one fails (connection refused, a time-out
on connect, the proxy refusing the tunnel), the next is tried; an HTTP status,
whatever it is, is the answer. When every entry fails, ``ProxyUnavailable``
names each with why. Proxies from the environment (``HTTP_PROXY`` and such),
from ``session.proxies`` or from a request's ``proxies=`` are never used: a
request goes only where the script says.
"""

from __future__ import annotations

import os
from typing import Any, List, Tuple

import requests as _requests
from requests.sessions import merge_setting as _merge_setting
from urllib3.exceptions import ConnectTimeoutError as _ConnectTimeoutError
from urllib3.exceptions import NewConnectionError as _NewConnectionError
from urllib3.exceptions import ProxyError as _Urllib3ProxyError

from . import _routes

__all__ = ["PACSession", "ProxyUnavailable"]

# How requests (urllib3) names SOCKS proxies whose names the proxy resolves.
_SOCKS_SCHEMES = {"socks4": "socks4a", "socks5": "socks5h"}
# The words urllib3 puts before a failed connection's reason.
_NEW_CONNECTION = "Failed to establish a new connection: "


class ProxyUnavailable(_routes.ProxyUnavailable, _requests.exceptions.ConnectionError):
    """``brisling.ProxyUnavailable`` as a ``requests`` error too, so that
    ``except requests.RequestException`` catches it."""

    def __init__(self, url: str, tried: Any, request: Any = None):
        super().__init__(url, tried)
        self.request = request
        self.response = None


def _connect_failed(error: BaseException) -> bool:
    """Whether ``error`` says the connection (to the proxy, or to the server for
    DIRECT) could not be made, or the proxy refused the tunnel: the cases in
    which nothing reached the server and the next entry is tried. A proxy that
    closed a connection after the request went out (a kept-alive one gone
    stale, say) is no such case: the request may have been sent."""
    if isinstance(error, _routes.ProxyUnavailable) or not error.args:
        return False
    if not isinstance(error, _requests.exceptions.ConnectionError):
        return False
    if isinstance(error, _requests.exceptions.SSLError):
        return False
    reason = getattr(error.args[0], "reason", error.args[0])
    if isinstance(reason, _Urllib3ProxyError):
        reason = reason.args[1] if len(reason.args) > 1 else None
        # http.client's "Tunnel connection failed: 502 Bad Gateway" is a bare OSError.
        if type(reason) is OSError:  # pylint: disable=unidiomatic-typecheck
            return True
    return isinstance(reason, (_NewConnectionError, _ConnectTimeoutError))


def _reason(error: BaseException) -> str:
    """Why connecting failed, without urllib3's wrapping: such as
    ``[Errno 111] Connection refused``."""
    reason: Any = getattr(error.args[0], "reason", error.args[0]) if error.args else error
    if isinstance(reason, _Urllib3ProxyError) and len(reason.args) > 1:
        reason = reason.args[1]
    args = getattr(reason, "args", ())
    if len(args) == 2 and isinstance(args[1], str):  # (connection, message)
        reason = args[1]
    text = str(reason)
    if text.startswith("<") and ">: " in text:  # "<HTTPConnection object at 0x…>: …"
        text = text.split(">: ", 1)[1]
    return text.replace(_NEW_CONNECTION, "")


class PACSession(_requests.Session):
    """A ``requests.Session`` routed by the PAC script ``pac``: a path (str or
    ``os.PathLike``), an ``http``/``https`` address, loaded with
    ``brisling.Script.load(pac, **load_options)`` and closed with the session,
    or a loaded ``brisling.Script``, which the session only asks."""

    def __init__(self, pac: Any, **load_options: Any):
        super().__init__()
        self.script, self._owns_script = _routes.load(pac, load_options)

    def merge_environment_settings(self, url: Any, proxies: Any, stream: Any, verify: Any,
                                   cert: Any) -> Any:
        # What requests takes from the environment, less its proxies (and so
        # without the scan of the whole environment for them that each request
        # would pay): the certificate bundle of REQUESTS_CA_BUNDLE or
        # CURL_CA_BUNDLE. Neither the session's proxies nor the request's count.
        if self.trust_env and (verify is True or verify is None):
            verify = os.environ.get("REQUESTS_CA_BUNDLE") or os.environ.get("CURL_CA_BUNDLE") or verify
        return {"proxies": {}, "stream": _merge_setting(stream, self.stream),
                "verify": _merge_setting(verify, self.verify), "cert": _merge_setting(cert, self.cert)}

    def rebuild_proxies(self, prepared_request: Any, proxies: Any) -> Any:
        # A redirect: its route is asked afresh in send; credentials meant for
        # the last hop's proxy go no further.
        prepared_request.headers.pop("Proxy-Authorization", None)
        return {}

    def send(self, request: Any, **kwargs: Any) -> Any:
        kwargs.pop("proxies", None)
        tried: List[Tuple[str, str]] = []
        for route in _routes.routes(self.script, request.url, _SOCKS_SCHEMES):
            if route.problem is not None:
                tried.append((route.entry, route.problem))
                continue
            proxies = {} if route.proxy is None else {"http": route.proxy, "https": route.proxy}
            try:
                return super().send(request, proxies=proxies, **kwargs)
            except _requests.exceptions.RequestException as error:
                if not _connect_failed(error):
                    raise
                tried.append((route.entry, _reason(error)))
        raise ProxyUnavailable(request.url, tried, request)

    def close(self) -> None:
        super().close()
        if self._owns_script:
            self.script.close()
