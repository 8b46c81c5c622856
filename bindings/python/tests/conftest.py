"""Fixtures: the local keyword service (vurn-keywords-service) on a free
loopback port, and a scripted service in this process for the answers the
real one never gives (slow, held back, broken documents, error statuses).

VURN_SERVICE_PATH names the service program; the test runner sets it.
"""

from __future__ import annotations

import collections
import http.server
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import threading
import time
import urllib.parse

import pytest

# The project's example sets; VURN_EXAMPLES_DIR when the tests run from a copy.
EXAMPLE_SETS = (
    pathlib.Path(os.environ.get("VURN_EXAMPLES_DIR") or pathlib.Path(__file__).resolve().parents[3] / "examples")
    / "keyword-sets"
)
USER, PASSWORD = "moderator", "s3cret-Pa55"


class Service:
    """vurn-keywords-service serving `sets_dir`, stopped by its process id."""

    def __init__(self, sets_dir: pathlib.Path, *args: str) -> None:
        program = os.environ.get("VURN_SERVICE_PATH")
        if not program:
            pytest.skip("VURN_SERVICE_PATH is not set")
        self.process = subprocess.Popen(
            [program, "--dir", str(sets_dir), "--bind", "127.0.0.1", "--port", "0", *args],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        line = self.process.stdout.readline()  # "listening on URL", once ready
        found = re.fullmatch(r"listening on (http://127\.0\.0\.1:\d+/keywords)\n", line)
        if not found:
            self.stop()
            raise RuntimeError(f"the keyword service did not start: {line!r}")
        self.endpoint = found.group(1)

    def url(self, credentials: str = "") -> str:
        return self.endpoint.replace("http://", f"http://{credentials}@" if credentials else "http://")

    def stop(self) -> None:
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=10)
        self.process.stdout.close()


@pytest.fixture(scope="session")
def sets_dir(tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    """The example sets, plus a second version of the spam set."""
    folder = tmp_path_factory.mktemp("sets")
    for document in EXAMPLE_SETS.glob("*.json"):
        shutil.copy(document, folder)
    (folder / "spam_v2.json").write_text(
        json.dumps({"regex": {"keywords": ["(?i)ham"], "preprocess": "[-.]+"}})
    )
    return folder


@pytest.fixture(scope="session")
def service(sets_dir: pathlib.Path):
    """The service with the example sets and Basic authentication."""
    running = Service(sets_dir, "--max-age", "300", "--auth", f"{USER}:{PASSWORD}")
    yield running
    running.stop()


@pytest.fixture(scope="session")
def url(service: Service) -> str:
    return service.url(f"{USER}:{PASSWORD}")


class Scripted:
    """A keyword service in this process. Per filter:
    ham            a valid set, max-age=0 (every check refreshes)
    held           the same, answered once `release` is set
    short          the same, max-age=2
    flaky          the same the first time, status 500 afterwards
    broken-json    not a keyword-set document (ParseError)
    broken-pattern a set whose second keyword does not compile
    status-500     status 500 (CacheRefreshError and a status report)
    """

    HAM = json.dumps({"regex": {"keywords": ["(?i)ham", "(?i)spam"], "preprocess": "[-.]+"}})

    def __init__(self) -> None:
        self.requested = threading.Event()  # a request for "held" arrived
        self.release = threading.Event()
        self.requests = collections.Counter()  # per filter
        scripted = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self) -> None:
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                name = query.get("filter", [""])[0]
                status, body, max_age = 200, Scripted.HAM, 0
                scripted.requests[name] += 1
                if name == "held":
                    scripted.requested.set()
                    scripted.release.wait(timeout=30)
                elif name == "broken-json":
                    body = '{"regex": {"keywords": ["a"'
                elif name == "broken-pattern":
                    body = json.dumps({"regex": {"keywords": ["(?i)ham", "(unclosed"], "preprocess": "x"}})
                elif name == "status-500" or (name == "flaky" and scripted.requests[name] > 1):
                    status, body = 500, "down"
                elif name == "short":
                    max_age = 2
                elif name not in ("ham", "flaky"):
                    status, body = 404, "no such set"
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", f"max-age={max_age}")
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args: object) -> None:
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/keywords"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self) -> None:
        self.release.set()
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


@pytest.fixture
def scripted():
    running = Scripted()
    yield running
    running.stop()


def wait_for(predicate, timeout: float = 10.0) -> bool:
    """Polls `predicate` until it holds or `timeout` seconds pass."""
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True
