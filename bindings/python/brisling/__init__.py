"""Which proxy serves a URL, according to a proxy auto-config (PAC) script.

Load a script once and ask it many questions::

    import brisling

    with brisling.Script.load("http://wpad.corp.example/proxy.pac") as script:
        script.find_proxy("https://www.example.com/")   # {} or {"http": ..., "https": ...}

send requests where the script routes them, the next entry tried when one
cannot be reached (``find_proxy``'s mapping given to ``requests`` is not the
same: ``requests`` adds the environment's proxies to a direct connection's
``{}``, and nothing fails over)::

    from brisling.requests import PACSession   # or brisling.urllib.PACHandler

    with PACSession("http://wpad.corp.example/proxy.pac") as session:
        session.get("https://www.example.com/")

or make one lookup as the ``tarnwick`` program does (the same engine, one time
bound for the load and the question, the same proxy map and error texts)::

    brisling.find_proxy("proxy.pac", "https://www.example.com/")

The texts of failures are ``tarnwick``'s own. The engine runs without the
interpreter's lock, so threads asking different scripts run at once; the
questions to one script are answered one at a time, from any thread.
"""

from __future__ import annotations

import datetime as _datetime
import logging as _logging
import os as _os
import re as _re
import threading as _threading
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Union

from . import _native
from ._routes import ProxyUnavailable

__all__ = ["Script", "Answer", "LoadError", "LookupError", "ProxyUnavailable", "find_proxy", "__version__"]

__version__: str = _native.VERSION

_logger = _logging.getLogger("brisling")


class LoadError(Exception):
    """The script could not be loaded; the message is the report's ``Error`` text,
    such as ``error parsing a pac file: open missing.pac: No such file or directory``."""


class LookupError(LookupError):  # noqa: A001 - a LookupError in the builtins' sense too
    """The lookup failed; the message is the report's ``Error`` text, such as
    ``failed to find a proxy for: https://www.example.com/``."""


class Answer:
    """One question and its answer, as ``tarnwick-batch`` reports it.

    ``url``      the URL asked about
    ``proxy``    the proxy map: ``{"http": ..., "https": ...}``, ``{}`` for a direct connection
    ``error``    the failure's text, ``""`` when there is none
    ``answer``   the text ``FindProxyForURL`` returned (``""`` when it failed)
    ``entries``  the answer's entries as read, in order (a list of str, such as ``"http://p:3128"`` or ``"DIRECT"``);
                 in a browser profile, the entries that browser would try (``["DIRECT"]`` when it falls back)
    ``trace``    what the script did for this question (a list of dicts; empty without ``trace=True``)
    ``line``     the report line itself, byte for byte ``tarnwick-batch``'s, without its line feed
    """

    __slots__ = ("url", "proxy", "error", "answer", "entries", "trace", "line")

    def __init__(self, url: str, line: str, proxy: Dict[str, str], error: str, answer: str,
                 entries: List[str], trace: List[Dict[str, Any]]):
        self.url = url
        self.line = line
        self.proxy = proxy
        self.error = error
        self.answer = answer
        self.entries = entries
        self.trace = trace

    def __repr__(self) -> str:
        return f"Answer(url={self.url!r}, proxy={self.proxy!r}, error={self.error!r})"


def _seconds(now: _datetime.datetime) -> int:
    if not isinstance(now, _datetime.datetime):
        raise TypeError(f"now must be a datetime, not {type(now).__name__}")
    if now.tzinfo is None or now.utcoffset() is None:
        raise ValueError("now must be an aware datetime (with a tzinfo), such as "
                         "datetime.datetime(2026, 12, 17, 9, 30, tzinfo=datetime.timezone.utc)")
    return int(now.timestamp() // 1)


_SURROGATE = _re.compile("[\ud800-\udfff]")

# What a written-back address shows in place of its password, as the reports do.
_MASKED_PASSWORD = "***"


def _text(name: str, value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{name} must not hold a NUL character")
    surrogate = _SURROGATE.search(value)
    if surrogate is not None:
        raise ValueError(f"{name} holds a lone surrogate, U+{ord(surrogate.group()):04X} at index "
                         f"{surrogate.start()}, which is not a character UTF-8 can write")
    return value


PacFile = Union[str, bytes, "_os.PathLike[str]", "_os.PathLike[bytes]"]


def _path(name: str, value: Any) -> bytes:
    """The bytes of a path (a str, bytes or an ``os.PathLike``) or an address,
    as the system takes them."""
    if not isinstance(value, (str, bytes, _os.PathLike)):
        raise TypeError(f"{name} must be a str or an os.PathLike, not {type(value).__name__}")
    value = _os.fspath(value)
    if isinstance(value, bytes):
        if b"\0" in value:
            raise ValueError(f"{name} must not hold a NUL character")
        return value
    if "\0" in value:
        raise ValueError(f"{name} must not hold a NUL character")
    try:
        # A name the system gave in bytes that are not UTF-8 comes back as
        # those bytes; any other lone surrogate is refused.
        return _os.fsencode(value)
    except UnicodeEncodeError:
        _text(name, value)
        raise


def _masked(address: str) -> str:
    """``address`` with the password of its user information, if any, written
    as the reports write it: ``http://user:***@host/p.pac``."""
    authority = address.find("//")
    if authority < 0:
        return address
    start = authority + 2
    end = len(address)
    for stop in "/?#":
        found = address.find(stop, start)
        if 0 <= found < end:
            end = found
    at = address.rfind("@", start, end)
    colon = address.find(":", start, at)
    if at < 0 or colon < 0 or colon + 1 == at:
        return address
    return address[:colon + 1] + _MASKED_PASSWORD + address[at:]


def _addresses(name: str, value: Any) -> Union[str, List[str]]:
    """The addresses of one name in ``resolve``: none, one text (several joined
    by ``+``) or a sequence of texts; the native half reads and checks them as
    ``tarnwick-batch`` reads ``-resolve``."""
    if value is None:
        return []
    if isinstance(value, str):
        return _text(name, value)
    if isinstance(value, (list, tuple)):
        return [_text(f"{name}[{i}]", address) for i, address in enumerate(value)]
    raise TypeError(f"{name} must be an address, a list of addresses or None, "
                    f"not {type(value).__name__}")


def _default_console(line: str) -> None:
    _logger.info("%s", line)


class Script:
    """A PAC script loaded once and asked many questions (see ``Script.load``)."""

    def __init__(self, native: "_native.NativeScript", pac_file: PacFile,
                 options: Optional[Dict[str, Any]] = None):
        self._native: Optional[_native.NativeScript] = native
        self._pac_file = pac_file
        self._options: Dict[str, Any] = dict(options or {})
        self._lock = _threading.Lock()

    @classmethod
    def load(cls, pac_file: PacFile, *, timeout: float = 30.0, engine: str = "auto",
             profile: str = "tarnwick", my_ip: Optional[str] = None,
             resolve: Optional[Mapping[str, Union[None, str, Sequence[str]]]] = None,
             resolve_only: bool = False, now: Optional[_datetime.datetime] = None,
             console: Optional[Callable[[str], Any]] = None, trace: bool = False) -> "Script":
        """Loads the script at ``pac_file`` (a path, str, bytes or ``os.PathLike``,
        or an ``http``/``https`` address).

        ``timeout``       seconds that the load, and then each question, may take
        ``engine``        ``"auto"``, ``"duktape"`` or ``"spidermonkey"``
        ``profile``       whose answers: ``"tarnwick"`` (the default, tarnwick's own),
                          ``"chromium"`` or ``"firefox"`` (what that browser would do:
                          ``Answer.entries`` are the entries it would try)
        ``my_ip``         what ``myIpAddress()`` returns, a dotted IPv4 address
                          (``""``, as ``None``: found from the host name)
        ``resolve``       names the resolver answers itself: name -> address, several
                          addresses (a list, or one text joined by ``+``; IPv4 or IPv6,
                          in order, IPv6 in its canonical form), or ``None`` for a name
                          that does not resolve
        ``resolve_only``  names not in ``resolve`` do not resolve (no lookup at all)
        ``now``           the script's clock, an aware ``datetime``
        ``console``       receives each line the script writes through ``console``
                          (by default the ``logging`` logger ``brisling``, at INFO):
                          the load's first MiB of them and each question's, then
                          one line that counts the bytes dropped past it
        ``trace``         each ``Answer`` carries what the script did for it

        Raises ``LoadError`` when the script cannot be loaded, ``TypeError`` or
        ``ValueError`` for a bad argument: ``timeout``, ``my_ip`` and ``resolve``
        as ``tarnwick-batch`` refuses its ``-timeout`` (positive, at most
        9223372036.854775807 s), ``-myIp`` and ``-resolve``, in its words:
        ``invalid value '10.0.0' for my_ip: "10.0.0" is not an IPv4 address``.

        A ``Script`` pickles as what it was loaded from and these options (the
        unpickled one loads it again), and a child process forked after the
        load loads it again at its first question.
        """
        options: Dict[str, Any] = dict(
            timeout=timeout, engine=engine, profile=profile, my_ip=my_ip, resolve=resolve,
            resolve_only=resolve_only, now=now, console=console, trace=trace)
        path = _path("pac_file", pac_file)
        seconds = _seconds_of(timeout)
        _text("engine", engine)
        _text("profile", profile)
        if my_ip is not None:
            _text("my_ip", my_ip)
        answers: Optional[List[Any]] = None
        if resolve is not None:
            if not isinstance(resolve, Mapping):
                raise TypeError(f"resolve must be a dict of name -> address, not {type(resolve).__name__}")
            # In the dict's order: the first address refused is the one named.
            answers = []
            for name, address in resolve.items():
                _text("a name in resolve", name)
                answers.append((name, _addresses(f"resolve[{name!r}]", address)))
        if console is not None and not callable(console):
            raise TypeError(f"console must be callable, not {type(console).__name__}")
        native = _native.NativeScript(
            path, seconds, engine, profile, my_ip, answers, bool(resolve_only),
            None if now is None else _seconds(now),
            console if console is not None else _default_console, bool(trace))
        if native.load_error is not None:
            error = native.load_error
            native.close()
            raise LoadError(error)
        return cls(native, pac_file, options)

    def _script(self) -> "_native.NativeScript":
        native = self._native
        if native is None:
            raise ValueError("the script is closed")
        return native

    @property
    def engine(self) -> str:
        """The engine that runs the script: ``"duktape"`` or ``"spidermonkey"``."""
        return self._script().engine

    def find_proxy(self, url: str) -> Dict[str, str]:
        """The proxy for ``url`` as ``requests`` and ``httpx`` take it:
        ``{"http": "http://proxy:3128", "https": "http://proxy:3128"}``, or ``{}``
        for a direct connection. Raises ``LookupError`` when the lookup fails."""
        # The path every question takes, kept short.
        native = self._native
        if native is None or url.__class__ is not str or "\0" in url:
            native = self._script()
            _text("url", url)
        try:
            return native.find_proxy(url)
        except _native.NativeLookupError as error:
            raise LookupError(str(error)) from None
        except _native.NativeTextError:
            _text("url", url)
            raise

    def ask(self, url: str) -> Answer:
        """The whole answer for ``url`` (see ``Answer``); never raises for a
        failed lookup: its ``error`` says why."""
        native = self._script()
        if url.__class__ is not str or "\0" in url:
            _text("url", url)
        try:
            line, proxy, error, answer, entries, trace = native.ask(url)
        except _native.NativeTextError:
            _text("url", url)
            raise
        return Answer(url, line, proxy, error, answer, entries, trace)

    def close(self) -> None:
        """Releases the script and its engine; the script cannot be asked again."""
        with self._lock:
            native = self._native
            if native is None:
                return
            # Refused from the script's own console callback: it stays open.
            native.close()
            self._native = None

    def __enter__(self) -> "Script":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._native is None else self._native.engine
        shown = self._pac_file
        if isinstance(shown, _os.PathLike):
            shown = _os.fspath(shown)
        if isinstance(shown, bytes):
            shown = _os.fsdecode(shown)
        return f"<brisling.Script {_masked(shown)!r} ({state})>"

    def __reduce__(self) -> Any:
        if self._native is None:
            raise ValueError("the script is closed")
        return (_load_again, (self._pac_file, self._options))


def _load_again(pac_file: PacFile, options: Dict[str, Any]) -> Script:
    """A pickled ``Script``, loaded again from what it was loaded from."""
    return Script.load(pac_file, **options)


def _seconds_of(timeout: Any) -> float:
    """``timeout`` as seconds; the native half refuses it as ``tarnwick-batch``
    refuses ``-timeout``."""
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
    try:
        return float(timeout)
    except OverflowError:
        return float("inf")


def find_proxy(pac_file: PacFile, url: str, timeout: float = 30.0) -> Dict[str, str]:
    """One lookup, as the ``tarnwick`` program makes it: loads ``pac_file``,
    asks about ``url`` and lets the script go, on the engine ``tarnwick``
    chooses (Duktape for every script Duktape loads), the load and the
    question within ``timeout`` seconds together. Gives ``tarnwick``'s proxy
    map; raises ``LoadError`` or ``LookupError`` with its ``Error`` text. The
    script's console lines go to the ``logging`` logger ``brisling``, the
    lookup's first MiB of them."""
    path = _path("pac_file", pac_file)
    seconds = _seconds_of(timeout)
    _text("url", url)
    try:
        return _native.find_proxy(path, url, seconds, _default_console)
    except _native.NativeLoadError as error:
        raise LoadError(str(error)) from None
    except _native.NativeLookupError as error:
        raise LookupError(str(error)) from None
