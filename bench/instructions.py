"""Count the instructions read_sts executes per input byte, under callgrind.

    python bench/instructions.py [--rows N] [--profile realistic|varied]

Instruction counts do not depend on what else the machine is doing, so this is
the cost model to trust on a shared machine. Only the call itself is counted
(callgrind's collection is switched on inside the read_sts entry), not the
interpreter's start-up or NumPy's import.\nNeeds an unstripped build (the project's default).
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
         "--toggle-collect=*read_sts_impl*", sys.executable, "-c", SCRIPT, path, str(calls)],
        check=True, capture_output=True,
    )
    with open(out) as f:
        return int(re.search(r"^summary: (\d+)", f.read(), re.M).group(1))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=50_000)
    parser.add_argument("--profile", choices=["realistic", "varied"], default="realistic")
    args = parser.parse_args(argv)
    if shutil.which("valgrind") is None:
        print("valgrind is not installed (apt-get install valgrind)", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.sts")
        generate_sts.write(path, args.rows, args.profile)
        size = os.path.getsize(path)
        out = os.path.join(tmp, "callgrind.out")
        per_call = (count(path, 3, out) - count(path, 1, out)) / 2
    print(f"{args.profile} file: {size} bytes, {args.rows} rows")
    print(f"instructions per call: {per_call:,.0f}")
    print(f"instructions per input byte: {per_call / size:.2f}")
    print(f"instructions per row: {per_call / args.rows:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
