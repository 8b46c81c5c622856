"""The log callable, and checks from several threads and a forked child."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import vurn_keywords as vk
from conftest import PASSWORD, wait_for

# One program, run twice: with the library's streams (log left out) and with
# a callable that writes each line where the library would have written it.
# The two runs must leave the same bytes on both streams.
LOG_PROGRAM = textwrap.dedent(
    """
    import sys, vurn_keywords as vk
    url, mode = sys.argv[1], sys.argv[2]
    def write(kind, line):
        stream = sys.stdout if kind == vk.LogKind.STATUS else sys.stderr
        stream.write(f"{kind.name}|{line}\\n" if mode == "tagged" else line + "\\n")
        stream.flush()
    options = {"streams": {}, "callable": {"log": write}, "tagged": {"log": write}, "none": {"log": None}}[mode]
    checker = vk.Checker(url=url, **options)
    checker.match("ham", "ham")                                # refresh line
    for call in (lambda: checker.match("x", "ham\\r\\n"),          # refresh + status report (404)
                 lambda: checker.match("x", "status-500"),     # refresh + status report
                 lambda: checker.match("x", "broken-pattern"), # refresh + fault report
                 lambda: checker.match(b"\\xff", "ham")):       # fault report only
        try:
            call()
        except vk.Error:
            pass
    sys.stdout.flush()
    """
)


def run_log_program(url: str, mode: str) -> subprocess.CompletedProcess:
    done = subprocess.run(
        [sys.executable, "-c", LOG_PROGRAM, url, mode], capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    return done


def test_the_log_callable_receives_exactly_the_librarys_lines(scripted) -> None:
    streams = run_log_program(scripted.url, "streams")
    assert streams.stderr.count("[vurn-keywords] Loading cache for ") == 4
    assert "Loading cache for 'ham\\r\\n_latest'" in streams.stderr
    assert streams.stdout  # the status report of the 500
    by_callable = run_log_program(scripted.url, "callable")
    assert (by_callable.stdout, by_callable.stderr) == (streams.stdout, streams.stderr)
    tagged = run_log_program(scripted.url, "tagged")
    kinds = [line.split("|", 1)[0] for line in tagged.stderr.splitlines()]
    assert kinds.count("REFRESH") == 4 and kinds.count("FAULT") == 2
    assert [line.split("|", 1)[0] for line in tagged.stdout.splitlines()] == ["STATUS", "STATUS"]


def test_log_none_silences_the_library(scripted) -> None:
    silent = run_log_program(scripted.url, "none")
    assert (silent.stdout, silent.stderr) == ("", "")


def test_an_exception_in_the_log_callable_does_not_reach_the_check(url: str) -> None:
    def failing(kind, line):
        raise RuntimeError(f"log failed: {line}")

    reported = []
    previous, sys.unraisablehook = sys.unraisablehook, reported.append
    try:
        with vk.Checker(url=url, log=failing) as checker:
            assert checker.match("free cash", "spam")
            assert checker.match("free cash", "spam")
    finally:
        sys.unraisablehook = previous
    assert len(reported) == 1
    assert isinstance(reported[0].exc_value, RuntimeError)
    assert PASSWORD not in str(reported[0].exc_value)


def test_checks_from_several_threads(url: str) -> None:
    lines = []
    cases = [("get FR33 mo.ney now", True), ("see you", False), (b"free cash", True), ("Ärger \0", False)]
    failures = []
    start = threading.Barrier(8)

    def work(checker: vk.Checker) -> None:
        start.wait(timeout=30)
        for round in range(200):
            text, expected = cases[round % len(cases)]
            if checker.match(text, "spam") is not expected or (checker.find(text, "spam") is not None) is not expected:
                failures.append((text, expected))

    with vk.Checker(url=url, log=lambda kind, line: lines.append(line)) as checker:
        threads = [threading.Thread(target=work, args=(checker,)) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=60)
        assert not any(thread.is_alive() for thread in threads)
        assert failures == []
        # Checks that met the refresh in flight shared it: one fetch, one line.
        assert lines == ["[vurn-keywords] Loading cache for 'spam_latest'"]
        (info,) = checker.sets()
        assert (info.checks, info.refreshes_succeeded) == (8 * 200 * 2, 1)


def test_a_refresh_holds_no_gil(scripted) -> None:
    # The service answers "held" only once this thread sets `release`; a
    # check that kept the GIL while waiting would stop this thread and the
    # service's own thread alike.
    outcome = []
    with vk.Checker(url=scripted.url, log=None, idle_timeout=20) as checker:
        waiting = threading.Thread(target=lambda: outcome.append(checker.match("ham", "held")))
        waiting.start()
        assert scripted.requested.wait(timeout=20)
        scripted.release.set()
        waiting.join(timeout=30)
    assert outcome == [True]


def test_close_while_another_thread_checks(scripted) -> None:
    outcome = []
    checker = vk.Checker(url=scripted.url, log=None)
    waiting = threading.Thread(target=lambda: outcome.append(checker.find("a ham", "held")))
    waiting.start()
    assert scripted.requested.wait(timeout=20)
    checker.close()  # the native checker outlives the check in flight
    assert checker.closed
    scripted.release.set()
    waiting.join(timeout=30)
    assert outcome == [vk.Hit(0, 2, 5, "(?i)ham")]


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")
def test_a_forked_child_checks_while_a_parent_thread_refreshes(url: str, scripted) -> None:
    lines = []
    with vk.Checker(url=scripted.url, log=lambda kind, line: lines.append(line)) as checker, vk.Checker(
        url=url, log=None
    ) as stored:
        assert stored.match("free cash", "spam")  # a set the child inherits
        outcome = []
        refreshing = threading.Thread(target=lambda: outcome.append(checker.match("ham", "held")))
        refreshing.start()
        assert scripted.requested.wait(timeout=20)
        # Fork while the parent's refresh of "held" waits for its answer.
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                # Its own refresh, not the parent's (which never ends here);
                # the inherited set answers without one.
                ok = stored.match("free cash", "spam") and not stored.match("lunch", "spam")
                ok = ok and checker.match("a h.am", "held") and checker.find("spam", "held") == vk.Hit(1, 0, 4, "(?i)spam")
                code = 0 if ok else 3
            finally:
                os._exit(code)
        # The parent's service thread answers the child once released.
        scripted.release.set()
        refreshing.join(timeout=30)
        status = []

        def reaped() -> bool:
            done, code = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                status.append(code)
            return bool(status)

        if not wait_for(reaped, timeout=30):
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the forked child hung")
        assert os.waitstatus_to_exitcode(status[0]) == 0
    assert outcome == [True]


def test_background_refresh_hands_its_lines_to_the_callable(scripted) -> None:
    # The checker's own thread refreshes "short" (max-age=2) before it
    # expires; its line reaches the callable on that thread, which Python
    # did not start. Closing then joins the thread with the GIL released.
    lines = []
    checker = vk.Checker(
        url=scripted.url, background_refresh=True,
        log=lambda kind, line: lines.append((kind, line, threading.current_thread())),
    )
    assert checker.match("ham", "short")
    assert wait_for(lambda: len(lines) >= 2, timeout=30)
    checker.close()
    assert {line for _, line, _ in lines} == {"[vurn-keywords] Loading cache for 'short_latest'"}
    assert lines[0][2] is threading.main_thread()
    assert isinstance(lines[1][2], threading._DummyThread)


def test_stale_if_error_and_retry_after_reach_the_checker(scripted) -> None:
    # "flaky" answers once (max-age=0), then fails with 500.
    with vk.Checker(url=scripted.url, stale_if_error=60, log=None) as checker:
        assert checker.match("ham", "flaky")
        assert checker.match("ham", "flaky")  # the stale set answers
        assert scripted.requests["flaky"] == 2
    with vk.Checker(url=scripted.url, retry_after=(60, 60), log=None) as checker:
        for _ in range(3):
            with pytest.raises(vk.CacheRefreshError):
                checker.match("ham", "status-500")
        assert scripted.requests["status-500"] == 1  # no exchange during the back-off


def test_the_interpreter_exits_with_a_refreshing_checker_left_open(scripted) -> None:
    # A checker nobody closed, whose thread refreshes while the interpreter
    # exits: lines after the exit began go to standard error, none into the
    # interpreter being torn down, and the process ends normally.
    program = textwrap.dedent(
        """
        import sys, time, vurn_keywords as vk
        seen = []
        checker = vk.Checker(url=sys.argv[1], background_refresh=True,
                             log=lambda kind, line: seen.append(line))
        assert checker.match("ham", "short")
        deadline = time.monotonic() + 30
        while len(seen) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        print(len(seen) >= 2, flush=True)
        """
    )
    done = subprocess.run(
        [sys.executable, "-c", program, scripted.url], capture_output=True, text=True, timeout=120
    )
    assert (done.returncode, done.stdout) == (0, "True\n"), done.stderr
