"""Count the instructions read_sts executes per input byte, under callgrind.

    python bench/instructions.py [--rows N] [--skip-rows N | --late] [--profile NAME ...]
                                 [--build LABEL=DIR ...]

The file holds rows of the generated day (generate_sts.py): the first N by
default, or N rows from further into the day, where the positions have five
integer digits (--skip-rows, or --late for the day's last N rows).

Instruction counts do not depend on what else the machine is doing, so this is
the cost model to trust on a shared machine. Only the call itself is counted
(callgrind's collection is switched on inside the read_sts entry), not the
interpreter's start-up or NumPy's import. Needs an unstripped build (the
project's default).

To compare builds side by side, install each into a folder of its own and
name the folders with --build: every profile is counted under each build, and
the table gives each build's count against the first's. For what layouts
save, the same source with layouts switched off (a benchmark-only build):

    pip install --no-deps --target build/on .
    pip install --no-deps --target build/off . -C build-dir=build/b-off -C cmake.define.LOXBAR_LAYOUTS=OFF
    python bench/instructions.py --profile all --build off=build/off --build on=build/on
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import generate_sts  # noqa: E402

# The first call also imports NumPy; the difference between runs of one and
# of three calls is the cost of two warm calls.
SCRIPT = """
import sys, loxbar
for _ in range(int(sys.argv[2])):
    loxbar.read_sts(sys.argv[1])
"""


def count(path: str, calls: int, out: str, folder: str | None = None) -> int:
    env = dict(os.environ)
    if folder is not None:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.abspath(folder), env.get("PYTHONPATH")]))
    subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
         "--toggle-collect=*::read_sts(*", sys.executable, "-c", SCRIPT, path, str(calls)],
        check=True, capture_output=True, env=env,
    )
    with open(out) as f:
        return int(re.search(r"^summary: (\d+)", f.read(), re.M).group(1))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=100_000)
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--skip-rows", type=int, default=0, help="start this many rows into the day")
    where.add_argument("--late", action="store_true", help="take the last --rows rows of the day")
    parser.add_argument("--profile", action="append", choices=[*generate_sts.PROFILES, "all"],
                        help="the rows' profile (default realistic); repeat for several, 'all' for every one")
    parser.add_argument("--build", action="append", metavar="LABEL=DIR",
                        help="a build installed into DIR (pip install --target DIR); repeat to compare "
                             "builds, each against the first (default: the loxbar this interpreter imports)")
    args = parser.parse_args(argv)
    first = max(0, generate_sts.ROWS_PER_DAY - args.rows) if args.late else args.skip_rows
    profiles = args.profile or ["realistic"]
    if "all" in profiles:
        profiles = list(generate_sts.PROFILES)
    builds = [tuple(b.split("=", 1)) if "=" in b else (b, b) for b in args.build or []]
    for _, folder in builds:
        if not os.path.isdir(folder):
            parser.error(f"no folder {folder!r}")
    if shutil.which("valgrind") is None:
        print("valgrind is not installed (apt-get install valgrind)", file=sys.stderr)
        return 1
    if not builds:
        with tempfile.TemporaryDirectory() as tmp:
            for profile in profiles:
                path = os.path.join(tmp, "bench.sts")
                generate_sts.write(path, args.rows, profile, first_row=first)
                size = os.path.getsize(path)
                out = os.path.join(tmp, "callgrind.out")
                per_call = (count(path, 3, out) - count(path, 1, out)) / 2
                print(f"{profile} file: {size} bytes, rows {first:,} to {first + args.rows - 1:,} of the day")
                print(f"instructions per call: {per_call:,.0f}")
                print(f"instructions per input byte: {per_call / size:.2f}")
                print(f"instructions per row: {per_call / args.rows:.0f}")
        return 0
    print(f"rows {first:,} to {first + args.rows - 1:,} of the day; instructions per row, "
          f"and each build's count against {builds[0][0]}'s")
    print()
    print("| profile | " + " | ".join(label for label, _ in builds) + " | "
          + " | ".join(f"{label} / {builds[0][0]}" for label, _ in builds[1:]) + " |")
    print("|---|" + "---:|" * (2 * len(builds) - 1))
    # Each count is a process of its own, so they run side by side, as many
    # as there are CPUs to run them: the counts do not depend on it.
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        futures = {}
        for profile in profiles:
            path = os.path.join(tmp, f"{profile}.sts")
            generate_sts.write(path, args.rows, profile, first_row=first)
            futures[profile] = [
                [pool.submit(count, path, calls, os.path.join(tmp, f"{profile}-{b}-{calls}.out"), folder)
                 for calls in (3, 1)] for b, (_, folder) in enumerate(builds)]
        for profile in profiles:
            counts = [(three.result() - one.result()) / 2 for three, one in futures[profile]]
            print(f"| {profile} | " + " | ".join(f"{c / args.rows:,.0f}" for c in counts) + " | "
                  + " | ".join(f"{c / counts[0]:.3f}x" for c in counts[1:]) + " |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
