"""Time loxbar.read_sts against the tools users reach for today.

    python bench/benchmark.py [--size MB] [--profile realistic|varied] [--repeat N]

One run, one warm-cache file: loxbar, numpy.loadtxt (float64 and float32),
pandas.read_csv(sep=r"\\s+") where pandas is installed, and a line-scan floor
(mapping the file and counting line feeds with NumPy). Each tool runs in a
fresh process pinned to one CPU (--cores): imports and one warm-up call
first, then the best of N timed calls. Reports MB/s, rows/s, floats/s, each tool's time relative to loxbar,
and the process's peak memory.
"""

from __future__ import annotations

import argparse
import mmap
import os
import platform
import resource
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import generate_sts  # noqa: E402

HEADER_LINES = generate_sts.HEADER.count("\n")

# Each tool: the imports (not timed) and the call (timed).
TOOLS = {
    "loxbar.read_sts": ("import loxbar", "result = loxbar.read_sts(path)"),
    "line-scan floor (mmap + count LF)": (
        "import mmap, numpy as np",
        "with open(path, 'rb') as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:\n"
        "    result = int(np.count_nonzero(np.frombuffer(m, dtype=np.uint8) == 10))",
    ),
    "numpy.loadtxt float64": ("import numpy as np", f"result = np.loadtxt(path, skiprows={HEADER_LINES})"),
    "numpy.loadtxt float32": (
        "import numpy as np",
        f"result = np.loadtxt(path, skiprows={HEADER_LINES}, dtype=np.float32)",
    ),
    "pandas.read_csv sep=\\s+": (
        "import pandas as pd",
        f"result = pd.read_csv(path, sep=r'\\s+', header=None, skiprows={HEADER_LINES})",
    ),
}

# One fresh process per tool: imports, one warm-up call, then the best of N.
RUNNER = """
import os, resource, sys, time
path, repeat, cores = sys.argv[1], int(sys.argv[2]), int(sys.argv[5])
if cores:
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cores])
namespace = {"path": path}
exec(sys.argv[3], namespace)
call = compile(sys.argv[4], "tool", "exec")
exec(call, namespace)
best = float("inf")
for _ in range(repeat):
    start = time.perf_counter()
    exec(call, namespace)
    best = min(best, time.perf_counter() - start)
print(best, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def available(tool: str) -> bool:
    module = "pandas" if "pandas" in tool else None
    if module is None:
        return True
    return subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True).returncode == 0


def run_tool(setup: str, code: str, path: str, repeat: int, cores: int) -> tuple[float, int]:
    out = subprocess.run([sys.executable, "-c", RUNNER, path, str(repeat), setup, code, str(cores)],
                         capture_output=True, text=True, check=True)
    seconds, peak_kib = out.stdout.split()
    return float(seconds), int(peak_kib)


def machine() -> str:
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[:1]
    return f"CPU: {cpu}; {os.cpu_count()} cores; compiler: {compiler[0] if compiler else '?'}; Python {platform.python_version()}"


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=float, default=100, help="file size in MB (default 100)")
    parser.add_argument("--profile", choices=["realistic", "varied"], default="realistic")
    parser.add_argument("--repeat", type=int, default=3, help="best of N runs for each tool")
    parser.add_argument("--cores", type=int, default=1,
                        help="CPUs each tool may use (default 1: all are compared on one core; 0: no limit)")
    parser.add_argument("--only", action="append", help="run only tools whose name holds this text")
    parser.add_argument("--data", default=str(HERE / "data"), help="where generated files are kept")
    args = parser.parse_args(argv)

    os.makedirs(args.data, exist_ok=True)
    rows = int(args.size * 1e6 / (146 if args.profile == "realistic" else 175))
    path = os.path.join(args.data, f"{args.profile}-{rows}.sts")
    if not os.path.exists(path):
        print(f"generating {path} ...", flush=True)
        generate_sts.write(path, rows, args.profile)
    size = os.path.getsize(path)
    with open(path, "rb") as f:  # warm the page cache
        while f.read(1 << 24):
            pass

    print(machine())
    cores = f"{args.cores} core{'s' if args.cores != 1 else ''}" if args.cores else "all cores"
    print(f"file: {path}, {size / 1e6:.1f} MB, {rows} rows, profile {args.profile}; "
          f"best of {args.repeat} warm calls on {cores}")
    results = []
    for tool, (setup, code) in TOOLS.items():
        if args.only and not any(o in tool for o in args.only):
            continue
        if not available(tool):
            print(f"  (skipping {tool}: not installed)")
            continue
        seconds, peak_kib = run_tool(setup, code, path, args.repeat, args.cores)
        results.append((tool, seconds, peak_kib))

    base = next((s for t, s, _ in results if t == "loxbar.read_sts"), None)
    print(f"\n| tool | seconds | MB/s | rows/s | floats/s | time vs loxbar | peak RSS MB |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for tool, seconds, peak_kib in results:
        ratio = f"{seconds / base:.1f}x" if base else "-"
        print(f"| {tool} | {seconds:.3f} | {size / seconds / 1e6:.0f} | {rows / seconds / 1e6:.2f} M "
              f"| {rows * 11 / seconds / 1e6:.1f} M | {ratio} | {peak_kib / 1024:.0f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
