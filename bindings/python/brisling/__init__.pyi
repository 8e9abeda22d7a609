import datetime
import os
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Union

from ._routes import ProxyUnavailable as ProxyUnavailable

PacFile = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

__version__: str

class LoadError(Exception): ...
class LookupError(LookupError): ...

class Answer:
    url: str
    proxy: Dict[str, str]
    error: str
    answer: str
    entries: List[str]
    trace: List[Dict[str, Any]]
    line: str

class Script:
    @classmethod
    def load(cls, pac_file: PacFile, *, timeout: float = ..., engine: str = ...,
             profile: str = ..., my_ip: Optional[str] = ...,
             resolve: Optional[Mapping[str, Union[None, str, Sequence[str]]]] = ...,
             resolve_only: bool = ..., now: Optional[datetime.datetime] = ...,
             console: Optional[Callable[[str], Any]] = ..., trace: bool = ...) -> Script: ...
    @property
    def engine(self) -> str: ...
    def find_proxy(self, url: str) -> Dict[str, str]: ...
    def ask(self, url: str) -> Answer: ...
    def close(self) -> None: ...
    def __enter__(self) -> Script: ...
    def __exit__(self, *exc: object) -> None: ...
    def __reduce__(self) -> Any: ...

def find_proxy(pac_file: PacFile, url: str, timeout: float = ...) -> Dict[str, str]: ...
