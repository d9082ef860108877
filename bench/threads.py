"""Many files read by N threads of one process, against N separate processes.

    python bench/threads.py [--files 16] [--rows 115200] [--workers 1,2,4,8] [--runs 5]
                            [--python LABEL=PATH ...]

The files are consecutive hours of a 32 Hz day made by generate_sts.py (an
hour is 115,200 rows, about 17 MB), every fourth one in the varied profile,
kept in bench/data/threads/. Each measurement runs in a fresh process: it
imports loxbar, reads one file to make the first call's process-wide items,
then times reading every file once with N threads (a ThreadPoolExecutor over
the paths) or with N forked worker processes that each read their share and
send back only the row count (the most separate processes can reach; a real
pipeline would pay for sending the arrays back). The configurations take
turns run after run, so ratios are side by side on a shared machine.

Reported per interpreter (--python adds one, for example a free-threaded
build beside the regular one): the median and best seconds of each
configuration, its speed-up over one thread (from the medians), and the
threads' share of what processes reach. On the regular build the threads
queue on the global lock, which a call holds from start to end; on a
free-threaded build they read side by side.
"""

from __future__ import annotations

import argparse
import glob
import hashlib
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

CHILD = r"""
import json, multiprocessing, sys, time
from concurrent.futures import ThreadPoolExecutor
import loxbar
mode, workers, paths = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def rows(path):
    return loxbar.read_sts(path)[0].shape[0]
rows(paths[0])
if mode == "threads":
    with ThreadPoolExecutor(workers) as pool:
        list(pool.map(rows, paths[:workers]))  # the threads exist before the clock starts
        start = time.perf_counter()
        total = sum(pool.map(rows, paths))
        seconds = time.perf_counter() - start
else:
    with multiprocessing.get_context("fork").Pool(workers) as pool:
        pool.map(rows, paths[:workers])
        start = time.perf_counter()
        total = sum(pool.map(rows, paths, chunksize=1))
        seconds = time.perf_counter() - start
gil = getattr(sys, "_is_gil_enabled", lambda: True)()
print(json.dumps({"seconds": seconds, "rows": total, "gil": gil}))
"""


def data_files(folder: Path, files: int, rows: int) -> list[str]:
    """The hour files, made once per version of the generator."""
    import generate_sts

    stamp = hashlib.sha1((HERE / "generate_sts.py").read_bytes()).hexdigest()[:8]
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for k in range(files):
        profile = "varied" if k % 4 == 3 else "realistic"
        path = folder / f"hour{k:02d}-{profile}-{rows}-{stamp}.sts"
        if not path.exists():
            for stale in glob.glob(str(folder / f"hour{k:02d}-*.sts")):
                os.remove(stale)
            print(f"generating {path.name} ...", flush=True)
            generate_sts.write(str(path) + ".part", rows, profile, first_row=k * rows)
            os.replace(str(path) + ".part", path)
        paths.append(str(path))
    return paths


def measure(python: str, mode: str, workers: int, paths: list[str]) -> dict:
    out = subprocess.run([python, "-c", CHILD, mode, str(workers), *paths],
                         capture_output=True, text=True, check=False)
    if out.returncode != 0:
        raise SystemExit(f"{python} {mode} {workers}: {out.stderr}")
    return json.loads(out.stdout)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=16)
    parser.add_argument("--rows", type=int, default=115_200, help="rows per file (an hour at 32 Hz)")
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--python", action="append", default=[], metavar="LABEL=PATH")
    parser.add_argument("--data", default=str(HERE / "data" / "threads"))
    args = parser.parse_args(argv)
    pythons = dict(p.split("=", 1) for p in args.python) or {"this": sys.executable}
    workers = [int(w) for w in args.workers.split(",")]
    paths = data_files(Path(args.data), args.files, args.rows)
    for path in paths:  # a warm page cache
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass
    size = sum(os.path.getsize(p) for p in paths) / 1e6
    print(f"{len(paths)} files, {size:.0f} MB; {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    configs = [(label, mode, n) for label in pythons for mode in ("threads", "processes") for n in workers]
    times: dict[tuple, list[float]] = {c: [] for c in configs}
    gil = {}
    for _ in range(args.runs):
        for label, mode, n in configs:
            result = measure(pythons[label], mode, n, paths)
            times[label, mode, n].append(result["seconds"])
            gil[label] = result["gil"]
    print(f"load after: {os.getloadavg()[0]:.1f}")
    for label in pythons:
        print(f"\n{label} ({pythons[label]}), GIL {'on' if gil[label] else 'off'}:")
        base = statistics.median(times[label, "threads", workers[0]])  # speed-ups over the first count
        print(f"  {'workers':>7}  {'threads median / best s':>24}  {'speed-up':>8}"
              f"  {'processes median / best s':>26}  {'speed-up':>8}  {'threads/processes':>17}")
        for n in workers:
            t, p = times[label, "threads", n], times[label, "processes", n]
            tm, pm = statistics.median(t), statistics.median(p)
            print(f"  {n:>7}  {tm:>14.3f} / {min(t):.3f}  {base / tm:>7.2f}x"
                  f"  {pm:>16.3f} / {min(p):.3f}  {base / pm:>7.2f}x  {pm / tm:>16.0%}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
