#!/usr/bin/env python3
# tests/standins.py: the routines that stand in for library Zyl code, held to that code.
#
#   standins.py ZYL    runs every GUI, reactivity, layout and series-library transcript and
#                      every language test script twice: as it is, and with ZYL_NO_STANDINS=1, which turns
#                      every stand-in routine off so that the Zyl code they stand in for runs.
#                      The two outputs and exit statuses must be the same, byte for byte.
import concurrent.futures
import difflib
import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import re  # noqa: E402
import transcript  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TRANSCRIPTS = ("gui_*.txt", "tui_*.txt", "layout*.txt", "reactivity*.txt", "rich_text.txt",
               "library_series.txt", "library_splitting.txt", "parse*.txt")


def subjects():
    paths = [p for g in TRANSCRIPTS for p in glob.glob(os.path.join(HERE, "console", g))]
    return sorted(set(paths)) + sorted(glob.glob(os.path.join(HERE, "lang", "*.zyl")))


# What differs from run to run whatever runs: the times a profile reads, and the memory that
# stats/show reports (the Zyl code allocates what a routine does not).
VARIES = [
    (re.compile(r"\d+:\d\d:\d\d\.\d+"), "<time>"),
    (re.compile(r"^(\s+\d+:|\s+Used\s+:|\s+Allocated:)[\s\d]+(nodes|bytes)?$", re.M), r"\1 <memory>"),
]


def steady(result):
    code, out = result
    for pattern, put in VARIES:
        out = pattern.sub(put, out)
    return code, out


def both_ways(zyl, path):
    """None when [path] gives the same both ways, else a diff."""
    on = steady(transcript.output(zyl, path))
    off = steady(transcript.output(zyl, path, {"ZYL_NO_STANDINS": "1"}))
    if on == off:
        return None
    diff = difflib.unified_diff(on[1].split("\n"), off[1].split("\n"), "stand-ins on",
                                "stand-ins off", lineterm="", n=2)
    return f"exit status {on[0]} / {off[0]}\n" + "\n".join(list(diff)[:60])


def main():
    zyl = os.path.abspath(sys.argv[1])
    paths = subjects()
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for path, diff in zip(paths, pool.map(lambda p: both_ways(zyl, p), paths)):
            if diff is not None:
                failed += 1
                print(f"{os.path.relpath(path, HERE)}: differs\n{diff}")
    print(f"{len(paths) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


main()
