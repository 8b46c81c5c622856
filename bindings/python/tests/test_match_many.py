"""Checker.match_many: a batch of texts checked with one release of the GIL."""

from __future__ import annotations

import threading

import pytest

import vurn_keywords as vk

# Each kind of text, NUL and non-ASCII ones among them, with match's answer
# for the set "spam".
TEXTS = [
    ("get FR33 mo.ney now", True),
    ("see you at lunch", False),
    ("", False),
    ("äöü free\0cash", False),
    ("äöü free cash 🙂", True),
    ("free\0 cash", False),
    (b"\0free cash\0", True),
    (b"lunch", False),
    (bytearray(b"fr33 c4sh"), True),
    (memoryview(b"xx free cash xx")[3:12], True),
    (memoryview(b"xx free cash xx")[3:10], False),
]


@pytest.fixture
def checker(url: str):
    with vk.Checker(url=url, log=None) as made:
        yield made


def checks(checker: vk.Checker) -> dict:
    return {(info.filter, info.version): (info.checks, info.matches) for info in checker.sets()}


def test_answers_are_those_of_match(checker: vk.Checker) -> None:
    texts = [text for text, _ in TEXTS]
    expected = [answer for _, answer in TEXTS]
    assert checker.match_many(texts, "spam") == expected
    assert [checker.match(text, "spam") for text in texts] == expected
    # Any iterable; the keyword form and a version as for match.
    assert checker.match_many(iter(texts), filter="spam") == expected
    assert checker.match_many(texts=tuple(texts), filter="spam", version="v2") == [
        checker.match(text, "spam", "v2") for text in texts
    ]
    # Every text is one check of the set, counted as match counts it.
    matched = expected.count(True)
    assert checks(checker) == {
        ("spam", None): (3 * len(texts), 3 * matched),
        ("spam", "v2"): (2 * len(texts), 0),
    }


def test_an_empty_batch_checks_nothing(checker: vk.Checker) -> None:
    assert checker.match_many([], "spam") == []
    assert checker.match_many(iter(()), "spam", "v2") == []
    assert checker.sets() == []  # no set was fetched


@pytest.mark.parametrize(
    "texts, filter, error, words",
    [
        (["free cash", 42], "spam", TypeError, "texts[1] must be str, bytes"),
        (["free cash", None, b"\xff"], "spam", TypeError, "texts[1] must be str, bytes"),
        (["free cash", memoryview(b"abcd")[::2]], "spam", BufferError, ""),
        ("free cash", "spam", TypeError, "texts must be an iterable of texts, not str"),
        (b"free cash", "spam", TypeError, "texts must be an iterable of texts, not bytes"),
        (42, "spam", TypeError, "not iterable"),
        (["free cash"], b"spam", TypeError, "filter must be str"),
        (["free cash"], None, TypeError, "filter is required"),
    ],
)
def test_a_wrong_argument_fails_before_any_check(checker: vk.Checker, texts, filter, error, words) -> None:
    with pytest.raises(error, match=words.replace("[", r"\[")):
        checker.match_many(texts, filter)
    assert checker.sets() == []


def test_the_first_failing_text_raises_with_its_index(checker: vk.Checker) -> None:
    cases = [
        # texts, filter, exception, its index, checks made (before it)
        (["free cash", "lunch", b"\xc3", "free cash"], "spam", vk.InvalidInput, 2, 2),
        (["free cash", "\ud800", b"\xff"], "spam", vk.InvalidInput, 1, 1),
        (["lunch", b"\xff", "\ud800"], "spam", vk.InvalidInput, 1, 1),
        (["\ud800", "free cash"], "spam", vk.InvalidInput, 0, 0),
        (["free cash"], "no-such-set", vk.CacheRefreshError, 0, 0),
    ]
    for texts, filter, error_class, index, checked in cases:
        before = checks(checker).get((filter, None), (0, 0))[0]
        with pytest.raises(error_class) as raised:
            checker.match_many(texts, filter)
        error = raised.value
        context = f"{texts!r}: {error!r}"
        assert error.index == index, context
        # The exception match raises for that text alone.
        with pytest.raises(error_class) as alone:
            checker.match(texts[index], filter)
        assert (error.code, error.reason) == (alone.value.code, alone.value.reason), context
        assert alone.value.index is None
        assert checks(checker).get((filter, None), (0, 0))[0] == before + checked, context
    assert checker.match_many(["free cash"], "spam") == [True]


def test_closed_checker(url: str) -> None:
    checker = vk.Checker(url=url, log=None)
    checker.close()
    with pytest.raises(ValueError, match="the checker is closed"):
        checker.match_many([], "spam")


def test_batches_from_several_threads(checker: vk.Checker) -> None:
    texts = [text for text, _ in TEXTS] * 10
    expected = [answer for _, answer in TEXTS] * 10
    results = []
    start = threading.Barrier(4)

    def work() -> None:
        start.wait(timeout=30)
        results.extend(checker.match_many(texts, "spam") == expected for _ in range(50))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(thread.is_alive() for thread in threads)
    assert results == [True] * 200
    assert checks(checker) == {("spam", None): (200 * len(texts), 200 * expected.count(True))}
