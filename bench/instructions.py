"""Count the instructions read_sts executes per input byte, under callgrind.

    python bench/instructions.py [--rows N] [--skip-rows N | --late] [--profile NAME]

The file holds rows of the generated day (generate_sts.py): the first N by
default, or N rows from further into the day, where the positions have five
integer digits (--skip-rows, or --late for the day's last N rows).

Instruction counts do not depend on what else the machine is doing, so this is
the cost model to trust on a shared machine. Only the call itself is counted
(callgrind's collection is switched on inside the read_sts entry), not the
interpreter's start-up or NumPy's import. Needs an unstripped build (the
project's default).
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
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


def count(path: str, calls: int, out: str) -> int:
    subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
         "--toggle-collect=*::read_sts(*", sys.executable, "-c", SCRIPT, path, str(calls)],
        check=True, capture_output=True,
    )
    with open(out) as f:
        return int(re.search(r"^summary: (\d+)", f.read(), re.M).group(1))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=100_000)
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--skip-rows", type=int, default=0, help="start this many rows into the day")
    where.add_argument("--late", action="store_true", help="take the last --rows rows of the day")
    parser.add_argument("--profile", choices=generate_sts.PROFILES, default="realistic")
    args = parser.parse_args(argv)
    first = max(0, generate_sts.ROWS_PER_DAY - args.rows) if args.late else args.skip_rows
    if shutil.which("valgrind") is None:
        print("valgrind is not installed (apt-get install valgrind)", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.sts")
        generate_sts.write(path, args.rows, args.profile, first_row=first)
        size = os.path.getsize(path)
        out = os.path.join(tmp, "callgrind.out")
        per_call = (count(path, 3, out) - count(path, 1, out)) / 2
    print(f"{args.profile} file: {size} bytes, rows {first:,} to {first + args.rows - 1:,} of the day")
    print(f"instructions per call: {per_call:,.0f}")
    print(f"instructions per input byte: {per_call / size:.2f}")
    print(f"instructions per row: {per_call / args.rows:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
