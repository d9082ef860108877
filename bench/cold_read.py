"""Time read_sts on a file fresh from the disk, against a plain read of it.

    python bench/cold_read.py FILE [--runs N] [--warm | --small-pages] [--python LABEL=PATH ...]

Before each timed call the file is evicted from the page cache
(posix_fadvise POSIX_FADV_DONTNEED, after an fsync so that no page is
dirty); --warm reads it into the cache instead. --small-pages puts it into
the cache once, before the runs, one 4 KiB page at a time with read-ahead
off, as the cache holds a file after other work has filled and emptied it
and no larger blocks of memory were free: each page is then a folio of its
own, and a mapping of the file takes sixteen pages per fault instead of up
to a whole 2 MiB folio. Each call runs in a fresh
process pinned to one CPU (the idlest just before it starts, see
bench/cpus.py), and the tools take turns run after run, so that
the ratios are side by side on a shared machine. The floor is a plain
read() of the whole file into one reused 1 MiB buffer. Reported per tool:
the median and best seconds, MB/s, the ratio to the floor's median, and the
call's kernel time and minor and major page faults (getrusage). After the
timed call each process calls once more, on the file now in the cache: the
parse alone. The last lines give the cold call against the larger of the
two things it could at best overlap, max(plain read, warm parse).

--python LABEL=PATH adds read_sts under another interpreter or build (for
example two virtual environments with different builds of loxbar); without
it, read_sts runs under this interpreter.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import cpus  # noqa: E402

FLOOR = "plain read()"

CHILD = r"""
import json, os, resource, sys, time
path, tool = sys.argv[1], sys.argv[2]
os.sched_setaffinity(0, json.loads(sys.argv[3]))
if tool == "read":
    buffer = bytearray(1 << 20)
    def call():
        with open(path, "rb", buffering=0) as f:
            while f.readinto(buffer):
                pass
else:
    import numpy, loxbar
    def call():
        return loxbar.read_sts(path)

def timed():
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    del result
    return {"seconds": seconds, "system": after.ru_stime - before.ru_stime,
            "minflt": after.ru_minflt - before.ru_minflt, "majflt": after.ru_majflt - before.ru_majflt}

# The call the parent prepared the cache for, then a warm one in the same
# process: the parse alone, with the file in the cache.
print(json.dumps({"call": timed(), "warm": timed()}))
"""


def evict(path: str) -> None:
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def warm(path: str) -> None:
    with open(path, "rb", buffering=0) as f:
        buffer = bytearray(1 << 24)
        while f.readinto(buffer):
            pass


def load_in_small_pages(path: str) -> None:
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_RANDOM)
        size = os.fstat(fd).st_size
        for offset in range(0, size, 4096):
            os.pread(fd, 4096, offset)
    finally:
        os.close(fd)


def run(python: str, path: str, tool: str) -> dict:
    out = subprocess.run([python, "-c", CHILD, path, tool, json.dumps(cpus.idlest_cpus(1))],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"{tool} under {python} failed:\n{out.stderr}")
    return json.loads(out.stdout)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path")
    parser.add_argument("--runs", type=int, default=5)
    cache = parser.add_mutually_exclusive_group()
    cache.add_argument("--warm", action="store_true", help="read the file into the page cache before each call")
    cache.add_argument("--small-pages", action="store_true",
                       help="put the file into the cache once, in pages of 4 KiB, and leave it there")
    parser.add_argument("--python", action="append", default=[], metavar="LABEL=PATH",
                        help="time read_sts under this interpreter too (repeatable)")
    args = parser.parse_args(argv)
    tools = [(FLOOR, sys.executable, "read")]
    pythons = [p.split("=", 1) for p in args.python] or [["loxbar.read_sts", sys.executable]]
    tools += [(label, python, "loxbar") for label, python in pythons]

    results: dict[str, list[dict]] = {label: [] for label, _, _ in tools}
    if args.small_pages:
        load_in_small_pages(args.path)
    for _ in range(args.runs):
        for label, python, tool in tools:
            if not args.small_pages:
                (warm if args.warm else evict)(args.path)
            results[label].append(run(python, args.path, tool))

    size = os.path.getsize(args.path)
    floor = statistics.median(r["call"]["seconds"] for r in results[FLOOR])
    state = ("warm" if args.warm else "in the cache in 4 KiB pages" if args.small_pages
             else "cold (evicted before each call)")
    print(f"{args.path}: {size / 1e6:.1f} MB, {state}, {args.runs} alternating runs, one core\n")
    print("| tool | median s | best s | MB/s (median) | time vs plain read | kernel ms | minor faults "
          "| major faults | warm call after it, median s |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for label, runs in results.items():
        calls = [r["call"] for r in runs]
        median = statistics.median(c["seconds"] for c in calls)
        print(f"| {label} | {median:.3f} | {min(c['seconds'] for c in calls):.3f} | {size / median / 1e6:.0f} "
              f"| {median / floor:.2f}x | {statistics.median(c['system'] for c in calls) * 1e3:.0f} "
              f"| {statistics.median(c['minflt'] for c in calls):.0f} "
              f"| {statistics.median(c['majflt'] for c in calls):.0f} "
              f"| {statistics.median(r['warm']['seconds'] for r in runs):.3f} |")
    print()
    for label, runs in results.items():
        if label == FLOOR:
            continue
        median = statistics.median(r["call"]["seconds"] for r in runs)
        parse = statistics.median(r["warm"]["seconds"] for r in runs)
        print(f"{label}: this call / max(plain read {floor:.3f} s, warm parse {parse:.3f} s) = "
              f"{median / max(floor, parse):.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
