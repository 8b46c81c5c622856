#!/usr/bin/env python3
"""A small moderation loop: reads chat messages, one per line, from standard
input (or the files named), checks each against a keyword set, and prints
what it decided, with the keyword that matched.

    VURN_KEYWORDS_URL=http://user:password@127.0.0.1:8080/keywords \\
        examples/python/moderate.py --filter spam examples/messages.txt

The endpoint comes from VURN_KEYWORDS_URL (or VURN_KEYWORDS_AUTH for the
built-in one), read here and given to a Checker; the library's log lines go
to the logging module. A failed check holds the message back instead of
letting it through: when the keyword service cannot be reached, nothing
unchecked is published.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import fileinput
import logging
import os
import sys

import vurn_keywords

log = logging.getLogger("moderate")


def library_line(kind: vurn_keywords.LogKind, line: str) -> None:
    level = logging.INFO if kind == vurn_keywords.LogKind.REFRESH else logging.WARNING
    logging.getLogger("vurn_keywords").log(level, "%s", line)


def decide(checker: vurn_keywords.Checker, message: str, filter: str) -> str:
    try:
        hit = checker.find(message, filter)
    except vurn_keywords.InvalidInput as error:
        return f"reject  (unreadable: {error})"
    except vurn_keywords.Error as error:
        # The set could not be had: hold the message for a later try.
        return f"hold    ({error.name}: {error})"
    if hit is None:
        return "publish"
    return f"reject  keyword {hit.keyword_index} at {hit.start}-{hit.end}: {message[hit.start:hit.end]!r}"


def main() -> int:
    parser = argparse.ArgumentParser(description="Moderates chat messages against a keyword set.")
    parser.add_argument("--filter", default="spam", help="the keyword set (default: spam)")
    parser.add_argument("--workers", type=int, default=4, help="checking threads (default: 4)")
    parser.add_argument("files", nargs="*", help="message files (default: standard input)")
    args = parser.parse_args()
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s: %(message)s")

    url, auth = os.environ.get("VURN_KEYWORDS_URL"), os.environ.get("VURN_KEYWORDS_AUTH")
    try:
        checker = vurn_keywords.Checker(url=url, auth=auth, deadline=10, log=library_line)
    except vurn_keywords.Error as error:
        log.error("cannot make the checker: %s", error)
        return 2
    with checker:
        try:
            checker.preload(args.filter)  # fetch the set before the first message
        except vurn_keywords.Error as error:
            log.warning("preload failed, every check will try again: %s", error)
        messages = [line.rstrip("\n") for line in fileinput.input(args.files, encoding="utf-8")]
        # Checks release the GIL: the workers run them in parallel.
        with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
            for message, verdict in zip(messages, pool.map(lambda m: decide(checker, m, args.filter), messages)):
                print(f"{verdict:60.60}  | {message}")
        for info in checker.sets():
            log.info("set %s: %d checks, %d matches, %d keywords", info.filter, info.checks, info.matches, info.keyword_count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
