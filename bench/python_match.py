#!/usr/bin/env python3
"""What the Python package adds to a check, and how checks scale over threads.

    bench/python_match.py BUILD_DIR [--filter SET] [--message TEXT]
                          [--checks N] [--repeats R] [--batch B]

BUILD_DIR is a build tree of the library with vurn-keywords-service (use a
release one: cmake --preset release && cmake --build --preset release
--target vurn_keywords vurn-keywords-service). vurn_keywords must be
importable (pip install --no-build-isolation bindings/python with
VURN_KEYWORDS_BUILD_DIR=BUILD_DIR, or PYTHONPATH).

The local keyword service serves examples/keyword-sets on a loopback port;
one checker of each side preloads the set SET (default chat-de), so no
check is timed with a refresh.
- C: bench/python_match_c.c, compiled here with cc against BUILD_DIR,
  calls c_vurn_keywords_checker_match CHECKS times in a loop, R rounds.
- Python: `match(MESSAGE, SET)` CHECKS times in a `for` loop over a range,
  with the bound method in a local, R rounds. The loop's own cost (about
  15 ns) is counted in, not subtracted.
- Python, batched: `match_many(BATCH, SET)` with BATCH a list of B copies
  of MESSAGE (default 256), CHECKS / B calls, R rounds: ns per text.
Each side's figure is its fastest round, in ns per call (per text for the
batch); the difference is what the Python call adds.
- Threads: 1 thread, then 2 threads, each running CHECKS checks (same
  checker, same message) R rounds, per call and then batched; the fastest
  round of each gives checks per second, and their ratio the scaling. The C
  side does the same with pthreads, which tells the binding's share from the
  library's. Python's `match` of a short text on a ready set keeps the GIL
  (a handover costs more than the check), so its threads take turns; the
  batched rows show what threads gain with one release per batch. On a
  2-core machine this is only meaningful when nothing else runs.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import threading
import time

import vurn_keywords as vk

ROOT = pathlib.Path(__file__).resolve().parents[1]
MESSAGE = "hey all, anyone up for a round tonight? I can bring snacks and the new map pack"


def start_service(build_dir: pathlib.Path) -> tuple[subprocess.Popen, str]:
    service = subprocess.Popen(
        [
            str(build_dir / "tools/keyword-service/vurn-keywords-service"),
            "--dir", str(ROOT / "examples/keyword-sets"),
            "--bind", "127.0.0.1", "--port", "0", "--max-age", "3600",
        ],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
    )
    found = re.fullmatch(r"listening on (\S+)\n", service.stdout.readline())
    if not found:
        service.kill()
        raise SystemExit("the keyword service did not start")
    return service, found.group(1)


def c_side(build_dir: pathlib.Path, url: str, args: argparse.Namespace) -> list[float]:
    source = os.environ.get("VURN_SOURCE_DIR", str(ROOT))
    with tempfile.TemporaryDirectory() as work:
        program = os.path.join(work, "python_match_c")
        subprocess.run(
            [
                "cc", "-O2", "-o", program, str(ROOT / "bench/python_match_c.c"),
                f"-I{source}/include", f"-I{build_dir}/include",
                f"-L{build_dir}/src", f"-Wl,-rpath,{build_dir}/src", "-lvurn_keywords",
            ],
            check=True,
        )
        out = subprocess.run(
            [program, url, args.filter, args.message, str(args.checks), str(args.repeats)],
            check=True, capture_output=True, text=True,
        ).stdout.split()
    return [float(figure) for figure in out[:3]]


def python_per_call(checker: vk.Checker, args: argparse.Namespace) -> float:
    match, message, filter, best = checker.match, args.message, args.filter, float("inf")
    for _ in range(args.repeats):
        start = time.perf_counter_ns()
        for _ in range(args.checks):
            match(message, filter)
        best = min(best, (time.perf_counter_ns() - start) / args.checks)
    return best


def python_per_text_batched(checker: vk.Checker, args: argparse.Namespace) -> float:
    match_many, batch, filter, best = checker.match_many, [args.message] * args.batch, args.filter, float("inf")
    calls = args.checks // args.batch
    for _ in range(args.repeats):
        start = time.perf_counter_ns()
        for _ in range(calls):
            match_many(batch, filter)
        best = min(best, (time.perf_counter_ns() - start) / (calls * args.batch))
    return best


def checks_per_second(checker: vk.Checker, threads: int, args: argparse.Namespace, batched: bool = False) -> float:
    def work(barrier: threading.Barrier) -> None:
        match, message, filter = checker.match, args.message, args.filter
        match_many, batch = checker.match_many, [args.message] * args.batch
        barrier.wait()
        if batched:
            for _ in range(args.checks // args.batch):
                match_many(batch, filter)
            return
        for _ in range(args.checks):
            match(message, filter)

    checks = args.checks // args.batch * args.batch if batched else args.checks

    best = 0.0
    for _ in range(args.repeats):
        barrier = threading.Barrier(threads + 1)
        workers = [threading.Thread(target=work, args=(barrier,)) for _ in range(threads)]
        for worker in workers:
            worker.start()
        barrier.wait()
        start = time.perf_counter()
        for worker in workers:
            worker.join()
        best = max(best, threads * checks / (time.perf_counter() - start))
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", type=pathlib.Path)
    parser.add_argument("--checks", type=int, default=200_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--message", default=MESSAGE)
    parser.add_argument("--filter", default="chat-de")
    parser.add_argument("--batch", type=int, default=256)
    args = parser.parse_args()
    if not 0 < args.batch <= args.checks:
        parser.error("--batch must be from 1 to --checks")
    build_dir = args.build_dir.resolve()
    service, url = start_service(build_dir)
    try:
        with vk.Checker(url=url, log=None) as checker:
            checker.preload(args.filter)
            answer = checker.match(args.message, args.filter)
            c_ns, c_one, c_two = c_side(build_dir, url, args)
            py_ns = python_per_call(checker, args)
            many_ns = python_per_text_batched(checker, args)
            one = checks_per_second(checker, 1, args)
            two = checks_per_second(checker, 2, args)
            many_one = checks_per_second(checker, 1, args, batched=True)
            many_two = checks_per_second(checker, 2, args, batched=True)
    finally:
        service.terminate()
        service.wait(timeout=10)
    print(f"set {args.filter}, message: {len(args.message.encode())} bytes, match: {answer}; "
          f"{args.checks} checks x {args.repeats} rounds, fastest round")
    print(f"C   c_vurn_keywords_checker_match  {c_ns:8.1f} ns/call")
    print(f"Py  Checker.match                  {py_ns:8.1f} ns/call   (+{py_ns - c_ns:.1f} ns)")
    print(f"Py  Checker.match_many ({args.batch:4} texts) {many_ns:8.1f} ns/text   (+{many_ns - c_ns:.1f} ns)")
    print(f"C   1 thread   {c_one:12,.0f} checks/s, 2 threads {c_two:12,.0f} checks/s ({c_two / c_one:.2f}x)")
    print(f"Py  1 thread   {one:12,.0f} checks/s, 2 threads {two:12,.0f} checks/s ({two / one:.2f}x)  match")
    print(f"Py  1 thread   {many_one:12,.0f} checks/s, 2 threads {many_two:12,.0f} checks/s "
          f"({many_two / many_one:.2f}x)  match_many, {args.batch} texts a call")
    print(f"python {sys.version.split()[0]}, library {vk.__version__}, {os.cpu_count()} CPUs")


if __name__ == "__main__":
    main()
