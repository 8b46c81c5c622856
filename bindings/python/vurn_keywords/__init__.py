"""Keyword checks for Python services, on the vurn-keywords library.

>>> from vurn_keywords import Checker
>>> with Checker(url="http://127.0.0.1:8080/keywords") as checker:
...     checker.match("get FR33 mo.ney now", "spam")
True

A :class:`Checker` has its own endpoint, trust anchors, limits, log and
cache. The module functions :func:`match`, :func:`match_many`, :func:`find`
and :func:`preload` use the process-wide checker instead, configured from
the environment (``VURN_KEYWORDS_URL`` or ``VURN_KEYWORDS_AUTH``, and
``VURN_KEYWORDS_CA_FILE``) at its first check, exactly as the library's C
entry points are.

Every check releases the GIL for its whole length, a refresh from the
keyword service included, so threads check in parallel.
:meth:`Checker.match_many` checks a batch of texts with one release of the
GIL, much cheaper per text for short ones such as chat messages. Failures
raise a subclass of :class:`Error` carrying the library's result code and
its one-line reason (credentials shown as ``***``).
"""

from __future__ import annotations

import atexit
import dataclasses
import enum
from typing import Optional

__all__ = [
    "CacheRefreshError",
    "Checker",
    "ConfigError",
    "Error",
    "Hit",
    "InvalidCredentials",
    "InvalidInput",
    "InvalidPattern",
    "InvalidUrl",
    "LogKind",
    "ParseError",
    "SetInfo",
    "find",
    "match",
    "match_many",
    "preload",
    "__version__",
]


class Error(Exception):
    """A failed call: ``code`` is the library's negative result code,
    ``name`` its name ("CacheRefreshError") and ``reason`` the one-line
    description of what failed, which is also the exception's text."""

    code: int
    reason: str
    #: For :meth:`Checker.match_many`: the position of the text that failed
    #: in the texts given; None otherwise.
    index: Optional[int] = None

    def __init__(self, code: int, reason: str) -> None:
        super().__init__(code, reason)
        self.code = code
        self.reason = reason

    @property
    def name(self) -> str:
        return _native.error_name(self.code)

    def __str__(self) -> str:
        return self.reason

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.code}, {self.reason!r})"


class ConfigError(Error):
    """-1: the configuration names no endpoint, or both an URL and
    credentials (AuthOrUrlMissing)."""


class InvalidCredentials(Error):
    """-2: the keyword service answered 403."""


class CacheRefreshError(Error):
    """-3: fetching the keyword set failed (network, TLS, an error status,
    a time limit)."""


class ParseError(Error):
    """-4: the service's answer is not a valid keyword-set document."""


class InvalidUrl(Error):
    """-5: the endpoint URL, or a redirect's target, is not usable."""


class InvalidInput(Error):
    """-6: an argument is not valid UTF-8, or an option is out of its
    bounds."""


class InvalidPattern(Error):
    """-7: a pattern of the set that the check reached does not compile."""


class LogKind(enum.IntEnum):
    """What a log line is, as the ``log`` callable receives it."""

    REFRESH = 0  #: "Loading cache" line (standard error by default)
    STATUS = 1  #: status report of an error answer (standard output)
    FAULT = 2  #: fault report of -6 and -7 (standard error)


@dataclasses.dataclass(frozen=True)
class Hit:
    """Which keyword matched, and where.

    ``keyword_index`` is the first keyword of the set, in list order, that
    matches (from 0), ``pattern`` its pattern text. ``text[start:end]`` is
    the smallest stretch of the checked text holding that keyword's leftmost
    match (characters the set's preprocess pattern removed inside it
    included): code points of a ``str``, bytes of a bytes-like text.
    """

    keyword_index: int
    start: int
    end: int
    pattern: str


@dataclasses.dataclass(frozen=True)
class SetInfo:
    """What a checker holds for one set it was asked for. Times are Unix
    seconds, 0 when there is none."""

    filter: str
    version: Optional[str]
    stored: bool  #: a refresh of the set has succeeded
    fresh: bool  #: stored and not yet expired
    expires_at: int
    keyword_count: int
    memory_bytes: int  #: the stored text and its bookkeeping
    refreshes_succeeded: int
    refreshes_failed: int
    last_failure: str  #: "" when no refresh failed
    last_failure_at: int
    checks: int  #: match and find calls answered from the set
    matches: int  #: those that found a keyword


from vurn_keywords import _native  # noqa: E402

_native._bind(
    (
        Error,
        ConfigError,
        InvalidCredentials,
        CacheRefreshError,
        ParseError,
        InvalidUrl,
        InvalidInput,
        InvalidPattern,
    ),
    Hit,
    SetInfo,
    (LogKind.REFRESH, LogKind.STATUS, LogKind.FAULT),
)

# From the interpreter's exit on, log lines go to the library's streams: a
# checker's refresh thread must not call into an interpreter being torn down.
atexit.register(_native._stop_log_callables)

Checker = _native.Checker
match = _native.match
match_many = _native.match_many
find = _native.find
preload = _native.preload

#: The version of the loaded library, such as "0.1.0".
__version__: str = _native.version
