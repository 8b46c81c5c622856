"""vurn_keywords.Checker against the local keyword service: answers, hits
and their indices, errors, preload, sets(), options, and checker lifetime."""

from __future__ import annotations

import gc
import os
import subprocess
import sys
import textwrap

import pytest

import vurn_keywords as vk
from conftest import EXAMPLE_SETS, PASSWORD, USER, Service

EXAMPLES = EXAMPLE_SETS.parent
SPAM0 = "(?i)fr[e3]{2}(?:m[o0]n[e3]y|c[a@4][s$5]h|g[i1!]ftc[a@4]rd)"


@pytest.fixture
def checker(url: str):
    with vk.Checker(url=url, log=None) as made:
        yield made


def test_version_is_the_librarys() -> None:
    assert vk.__version__ == vk._native.version == vk._native.header_version


@pytest.mark.parametrize(
    "text, filter, version, expected",
    [
        ("get FR33 mo.ney now", "spam", None, True),
        ("see you at lunch", "spam", None, False),
        ("", "spam", None, False),
        ("Das ist ätzend.", "chat-de", None, True),
        ("Das ist ätzendes Zeug.", "chat-de", None, False),
        ("ты дурак", "chat-ru", None, True),
        ("h.a-m", "spam", "v2", True),
        ("get FR33 mo.ney now", "spam", "v2", False),
        (b"get FR33 mo.ney now", "spam", None, True),
        (bytearray(b"free cash"), "spam", None, True),
        (memoryview(b"xx free cash xx")[3:12], "spam", None, True),
        (memoryview(b"xx free cash xx")[3:10], "spam", None, False),
    ],
)
def test_match(checker: vk.Checker, text, filter, version, expected) -> None:
    assert checker.match(text, filter, version) is expected
    assert checker.match(text=text, filter=filter, version=version) is expected


@pytest.mark.parametrize(
    "text, filter, hit",
    [
        # ASCII: code points and bytes agree.
        ("get FR33 mo.ney now", "spam", vk.Hit(0, 4, 15, SPAM0)),
        # Two-byte characters before and inside the span.
        ("äöü FR33 mo.ney", "spam", vk.Hit(0, 4, 15, SPAM0)),
        ("Das ist ätzend.", "chat-de", vk.Hit(3, 8, 14, "(?i)\\bätzend\\b")),
        # Cyrillic (two bytes each), a four-byte emoji before.
        ("🙂 ну ты дурак!", "chat-ru", vk.Hit(0, 8, 13, "(?i)\\bдурак(?:и|а|у|ом|ов)?\\b")),
        # A soft hyphen (U+00AD, removed by the preprocess) inside the keyword.
        ("so ät\u00adzend", "chat-de", vk.Hit(3, 3, 10, "(?i)\\bätzend\\b")),
    ],
)
def test_find_indexes_code_points_of_str_and_bytes_of_bytes(checker, text, filter, hit) -> None:
    assert checker.find(text, filter) == hit
    assert text[hit.start : hit.end]
    encoded = text.encode()
    prefix = len(text[: hit.start].encode())
    span = len(text[hit.start : hit.end].encode())
    for as_bytes in (encoded, bytearray(encoded), memoryview(encoded)):
        assert checker.find(as_bytes, filter) == vk.Hit(hit.keyword_index, prefix, prefix + span, hit.pattern)


def test_find_without_match_is_none(checker: vk.Checker) -> None:
    assert checker.find("ätzend", "spam") is None
    assert checker.find(b"", "spam") is None


@pytest.mark.parametrize("text", ["a\0 free cash", "free\0cash", b"\0\0free cash\0"])
def test_nul_is_part_of_the_text(checker: vk.Checker, text) -> None:
    # The text is passed with its length: nothing after a NUL is lost, and a
    # NUL counts as text (the preprocess pattern does not remove it).
    expected = b"free cash" in (text if isinstance(text, bytes) else text.encode())
    assert checker.match(text, "spam") is expected
    hit = checker.find(text, "spam")
    assert (hit is not None) is expected
    if hit:
        assert text[hit.start : hit.end] in ("free cash", b"free cash")


def test_preload_and_sets(url: str) -> None:
    with vk.Checker(url=url, log=None) as checker:
        assert checker.sets() == []
        assert checker.preload("spam") is None
        checker.preload(filter="spam", version="v2")
        assert checker.match("free cash", "spam")
        assert not checker.find("hello", "spam")
        with pytest.raises(vk.CacheRefreshError):
            checker.preload("no-such-set")
        sets = {(info.filter, info.version): info for info in checker.sets()}
        assert set(sets) == {("spam", None), ("spam", "v2"), ("no-such-set", None)}
        spam = sets[("spam", None)]
        assert isinstance(spam, vk.SetInfo)
        assert (spam.stored, spam.fresh, spam.keyword_count) == (True, True, 4)
        assert (spam.refreshes_succeeded, spam.refreshes_failed) == (1, 0)
        assert (spam.checks, spam.matches) == (2, 1)
        assert spam.expires_at > 0 and spam.memory_bytes > 0
        assert (spam.last_failure, spam.last_failure_at) == ("", 0)
        v2 = sets[("spam", "v2")]
        assert (v2.keyword_count, v2.checks) == (1, 0)
        missing = sets[("no-such-set", None)]
        assert (missing.stored, missing.refreshes_failed, missing.expires_at) == (False, 1, 0)
        assert missing.last_failure.startswith("status 404 from http://***@127.0.0.1:")
        assert PASSWORD not in missing.last_failure
        assert missing.last_failure_at > 0


def test_two_checkers_with_different_endpoints(service: Service, tmp_path) -> None:
    (tmp_path / "spam_latest.json").write_text('{"regex": {"keywords": ["(?i)ham"], "preprocess": "x"}}')
    other = Service(tmp_path)
    try:
        with vk.Checker(url=service.url(f"{USER}:{PASSWORD}"), log=None) as first, vk.Checker(
            url=other.url(), log=None
        ) as second:
            assert first.match("free cash", "spam") and not second.match("free cash", "spam")
            assert second.match("ham", "spam") and not first.match("ham", "spam")
            assert second.find("a hxam", "spam") == vk.Hit(0, 2, 6, "(?i)ham")
    finally:
        other.stop()


def error_cases(service: Service, scripted) -> list:
    """(make the checker, call, exception class, code, reason or its start)."""
    good = service.url(f"{USER}:{PASSWORD}")
    wrong = service.url(f"{USER}:wrong-{PASSWORD}")
    host = service.endpoint.split("/")[2]
    return [
        (dict(), None, vk.ConfigError, -1, "neither url nor auth is set; set exactly one"),
        (dict(url=good, auth=f"{USER}:{PASSWORD}"), None, vk.ConfigError, -1, "both url and auth are set; set exactly one"),
        (dict(url=wrong), ("match", "x", "spam"), vk.InvalidCredentials, -2, f"status 403 from http://***@{host}/keywords"),
        (dict(url=good), ("match", "x", "no-such-set"), vk.CacheRefreshError, -3, f"status 404 from http://***@{host}/keywords"),
        (dict(url="http://127.0.0.1:1/keywords"), ("preload", "spam"), vk.CacheRefreshError, -3, "connect 127.0.0.1:1: connection refused"),
        (dict(url=scripted.url), ("find", "x", "broken-json"), vk.ParseError, -4, "not a keyword-set document: "),
        (dict(url="not a url"), None, vk.InvalidUrl, -5, "url is not a valid URL"),
        (dict(url="ftp://127.0.0.1/keywords"), ("match", "x", "spam"), vk.CacheRefreshError, -3, "unsupported scheme ftp"),
        (dict(url=good), ("match", b"\xff free cash", "spam"), vk.InvalidInput, -6, ""),
        (dict(url=good), ("match", "\ud800 free cash", "spam"), vk.InvalidInput, -6, "the text is not valid UTF-8: it holds a lone surrogate"),
        (dict(url=good), ("match", "x", "spam\udfff"), vk.InvalidInput, -6, "filter is not valid UTF-8: it holds a lone surrogate"),
        (dict(url=good, connect_timeout=0), None, vk.InvalidInput, -6, "connect_budget is 0 ms"),
        (dict(url=good, idle_timeout=float("nan")), None, vk.InvalidInput, -6, "idle_limit is 0 ms"),
        (dict(url=good, deadline=601), None, vk.InvalidInput, -6, "refresh_deadline is 601000 ms"),
        (dict(url=good, max_body=-1), None, vk.InvalidInput, -6, "max_body is 0 bytes"),
        (dict(url=good, max_body=1 << 70), None, vk.InvalidInput, -6, "max_body is 18446744073709551615 bytes"),
        (dict(url=good, ca_pem="no certificate"), None, vk.InvalidInput, -6, "ca_pem holds no certificate"),
        (dict(url=good, stale_if_error=-1), None, vk.InvalidInput, -6, "stale_if_error is -1 s"),
        (dict(url=good, stale_if_error=8 * 86400), None, vk.InvalidInput, -6, "stale_if_error is 691200 s"),
        (dict(url=good, retry_after=(0, 5)), None, vk.InvalidInput, -6, "retry_after is 0 to 5 s"),
        (dict(url=good, retry_after=(9, 3)), None, vk.InvalidInput, -6, "retry_after is 9 to 3 s"),
        (dict(url=good, retry_after=86401), None, vk.InvalidInput, -6, "retry_after is 86401 to 86401 s"),
        (dict(url=scripted.url), ("match", "no keyword", "broken-pattern"), vk.InvalidPattern, -7, "keyword 1: "),
    ]


def test_each_error_raises_its_class_with_code_and_reason(service: Service, scripted) -> None:
    for options, call, error_class, code, reason in error_cases(service, scripted):
        with pytest.raises(error_class) as raised:
            checker = vk.Checker(log=None, **options)
            assert call, f"{options}: the checker was made"
            getattr(checker, call[0])(*call[1:])
        error = raised.value
        context = f"{options} {call}: {error!r}"
        assert isinstance(error, vk.Error), context
        assert error.code == code and error.name == vk._native.error_name(code), context
        assert str(error) == error.reason and "\n" not in error.reason and error.reason, context
        assert error.reason.startswith(reason), context
        for shown in (str(error), repr(error), str(error.args)):
            assert PASSWORD not in shown, context


def test_a_failed_check_leaves_the_next_one_working(url: str, scripted) -> None:
    with vk.Checker(url=scripted.url, log=None) as checker:
        with pytest.raises(vk.InvalidPattern):
            checker.match("no keyword", "broken-pattern")
        assert checker.match("a ham", "broken-pattern")  # the first keyword still answers
    with vk.Checker(url=url, log=None) as checker:
        with pytest.raises(vk.InvalidInput):
            checker.match(b"\xc3", "spam")
        assert checker.match("free cash", "spam")


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda c: c.match(42, "spam"), TypeError),
        (lambda c: c.match("x", b"spam"), TypeError),
        (lambda c: c.match("x", None), TypeError),
        (lambda c: c.match("x", "spam", 2), TypeError),
        (lambda c: c.match("x"), TypeError),
        (lambda c: c.match("x", "spam", None, None), TypeError),
        (lambda c: c.match("x", "spam", text="y"), TypeError),
        (lambda c: c.find("x", "spam", colour="red"), TypeError),
        (lambda c: c.preload(), TypeError),
        (lambda c: c.match(memoryview(b"abcd")[::2], "spam"), BufferError),
    ],
)
def test_wrong_arguments(checker: vk.Checker, call, error) -> None:
    with pytest.raises(error):
        call(checker)


@pytest.mark.parametrize(
    "options, error",
    [
        (dict(connect_timeout="1"), TypeError),
        (dict(max_body=1.5), TypeError),
        (dict(log=42), TypeError),
        (dict(url=42), TypeError),
        (dict(stale_if_error="60"), TypeError),
        (dict(retry_after=(1, "2")), TypeError),
        (dict(retry_after=[1, 2]), TypeError),
    ],
)
def test_wrong_options(url: str, options, error) -> None:
    with pytest.raises(error):
        vk.Checker(**{"url": url, **options})
    with pytest.raises(TypeError):
        vk.Checker(url)  # keyword arguments only


def test_options_within_bounds_are_taken(url: str) -> None:
    with vk.Checker(
        url=url, connect_timeout=0.5, idle_timeout=600, deadline=1.25, max_body=1 << 20, log=None
    ) as checker:
        assert checker.match("free cash", "spam")
    with vk.Checker(
        url=url, background_refresh=True, stale_if_error=600, retry_after=(1, 60), revalidate=True, log=None
    ) as checker:
        assert checker.match("free cash", "spam")
    with vk.Checker(url=url, stale_if_error=0, retry_after=None, background_refresh=False, log=None) as checker:
        assert checker.match("free cash", "spam")
    with vk.Checker(url=url, max_body=16, log=None) as checker:
        with pytest.raises(vk.ParseError):
            checker.match("free cash", "spam")


def test_close(url: str) -> None:
    checker = vk.Checker(url=url, log=None)
    with checker as entered:
        assert entered is checker and not checker.closed
        assert checker.match("free cash", "spam")
    assert checker.closed
    for call in (lambda: checker.match("x", "spam"), checker.sets, lambda: checker.preload("spam")):
        with pytest.raises(ValueError, match="the checker is closed"):
            call()
    checker.close()  # again: nothing happens
    with pytest.raises(ValueError):
        with checker:
            pass


def test_a_log_callable_in_a_cycle_is_collected(url: str) -> None:
    class Owner:
        def __init__(self) -> None:
            self.lines = []
            self.checker = vk.Checker(url=url, log=self.write)

        def write(self, kind, line) -> None:
            self.lines.append(line)

    owner = Owner()
    assert owner.checker.match("free cash", "spam")
    checker_ref = __import__("weakref").ref(owner.checker)
    del owner
    gc.collect()
    assert checker_ref() is None


def test_no_password_in_the_checkers_repr(url: str) -> None:
    with vk.Checker(url=url, log=None) as checker:
        assert PASSWORD not in repr(checker)
    with vk.Checker(auth=f"{USER}:{PASSWORD}", log=None) as checker:
        assert PASSWORD not in repr(checker)


def test_module_functions_use_the_process_wide_checker(url: str) -> None:
    # The environment is read once per process: each case runs its own.
    program = textwrap.dedent(
        """
        import sys, vurn_keywords as vk
        print(vk.match("get FR33 mo.ney now", "spam"), vk.match(b"lunch", "spam"))
        print(vk.find("äö free\\0cash... free cash", filter="spam"))
        print(vk.preload("spam", version="v2"), vk.match("h-a-m", "spam", "v2"))
        try:
            vk.match("x", "no-such-set")
        except vk.CacheRefreshError as error:
            print(error.code, error.reason)
        try:
            vk.match(b"\\xff", "spam")
        except vk.InvalidInput as error:
            print(error.code, bool(error.reason))
        print(vk.match_many(["free cash", b"lunch", "h-a-m"], "spam"))
        try:
            vk.match_many(["lunch", "x"], "no-such-set")
        except vk.CacheRefreshError as error:
            print(error.index, error.reason)
        """
    )
    clean = {k: v for k, v in os.environ.items() if not k.startswith("VURN_KEYWORDS_")}
    env = {**clean, "VURN_KEYWORDS_URL": url}
    done = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    host = url.split("@")[1].split("/")[0]
    # The library's own lines on its own streams, as the C entry points write
    # them: the status report of the 404 on standard output.
    printed = done.stdout.splitlines()
    assert printed[3].startswith("Status(404, ") and PASSWORD not in printed[3]
    assert printed[7].startswith("Status(404, ")
    del printed[7], printed[3]
    assert printed == [
        "True False",
        f"Hit(keyword_index=0, start=16, end=25, pattern='{SPAM0}')",
        "None True",
        f"-3 status 404 from http://***@{host}/keywords",
        "-6 True",
        "[True, False, False]",
        f"0 status 404 from http://***@{host}/keywords",
    ]
    assert "[vurn-keywords] Loading cache for 'spam_latest'" in done.stderr.splitlines()
    assert PASSWORD not in done.stdout + done.stderr

    done = subprocess.run(
        [sys.executable, "-c", "import vurn_keywords as vk\ntry: vk.match('x', 'spam')\nexcept vk.ConfigError as e: print(e.code, e)"],
        env=clean, capture_output=True, text=True, timeout=60,
    )
    assert done.stdout == "-1 neither VURN_KEYWORDS_URL nor VURN_KEYWORDS_AUTH is set; set exactly one\n", done.stderr


def test_the_example_moderation_loop(url: str) -> None:
    example = EXAMPLES / "python" / "moderate.py"
    clean = {k: v for k, v in os.environ.items() if not k.startswith("VURN_KEYWORDS_")}
    done = subprocess.run(
        [sys.executable, str(example), "--filter", "spam", str(EXAMPLES / "messages.txt")],
        env={**clean, "VURN_KEYWORDS_URL": url}, capture_output=True, text=True, timeout=60,
    )
    assert done.returncode == 0, done.stderr
    verdicts = [line.split()[0] for line in done.stdout.splitlines()]
    assert len(verdicts) == len((EXAMPLES / "messages.txt").read_text(encoding="utf-8").splitlines())
    assert verdicts[:2] == ["publish", "reject"] and verdicts.count("reject") == 5
    assert "Loading cache for 'spam_latest'" in done.stderr and PASSWORD not in done.stdout + done.stderr
