"""Time installed builds of loxbar against each other in one process, their
calls alternating, so that every build meets the same CPU, the same cache
and the same neighbours.

    python bench/interleaved.py FILE LABEL=DIR [LABEL=DIR ...] [--processes N] [--rounds N]

Each DIR holds a build installed with `pip install --no-deps --target DIR .`
(see instructions.py). Every process loads each build's extension under the
same module name from its own file, pins itself to the idlest allowed CPU
(cpus.py), reads FILE once with each build and then --rounds times more,
the builds taking turns in an order that reverses every round. For each
build against the first it reports, per process, the median of the round
ratios; then the median and the minimum of those over the processes. On a
shared machine a ratio of calls made a few milliseconds apart moves far
less than the times of separate processes do (benchmark.py --build).
"""

from __future__ import annotations

import argparse
import glob
import importlib.machinery
import importlib.util
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent


def load(folder: str):
    """The loxbar extension installed in `folder`, as a module of its own."""
    (path,) = glob.glob(os.path.join(folder, "loxbar*.so"))
    loader = importlib.machinery.ExtensionFileLoader("loxbar", path)
    found = importlib.util.spec_from_file_location("loxbar", path, loader=loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def one_process(path: str, builds: list[tuple[str, str]], rounds: int) -> dict[str, list[float]]:
    sys.path.insert(0, str(HERE))
    import cpus

    os.sched_setaffinity(0, cpus.idlest_cpus(1))
    modules = [(label, load(folder)) for label, folder in builds]
    for _, module in modules:
        module.read_sts(path)
    times: dict[str, list[float]] = {label: [] for label, _ in modules}
    for r in range(rounds):
        for label, module in modules if r % 2 == 0 else modules[::-1]:
            start = time.perf_counter()
            module.read_sts(path)
            times[label].append(time.perf_counter() - start)
    return times


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file")
    parser.add_argument("build", nargs="+", metavar="LABEL=DIR")
    parser.add_argument("--processes", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    builds = [tuple(b.split("=", 1)) for b in args.build]
    if args.child:
        print(json.dumps(one_process(args.file, builds, args.rounds)))
        return 0
    base = builds[0][0]
    ratios: dict[str, list[float]] = {label: [] for label, _ in builds[1:]}
    best: dict[str, list[float]] = {label: [] for label, _ in builds}
    for _ in range(args.processes):
        out = subprocess.run([sys.executable, __file__, "--child", "--rounds", str(args.rounds), args.file,
                              *args.build], check=True, capture_output=True, text=True).stdout
        times = json.loads(out)
        for label, _ in builds:
            best[label].append(min(times[label]))
        for label in ratios:
            ratios[label].append(statistics.median(a / b for a, b in zip(times[label], times[base])))
    print(f"{args.file}: {args.processes} processes, {args.rounds} rounds each")
    print(f"fastest call of {base}: median {statistics.median(best[base]):.4f} s, minimum {min(best[base]):.4f} s")
    for label, values in ratios.items():
        print(f"{label} / {base}: median {statistics.median(values):.3f}x, minimum {min(values):.3f}x "
              f"(per process: {' '.join(f'{v:.3f}' for v in values)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
