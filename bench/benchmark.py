"""Time loxbar.read_sts against the tools users reach for today.

    python bench/benchmark.py [--repeat N] [--only TEXT] [--numpy-python PATH|none]

Three files, made once by generate_sts.py and kept in bench/data/: the first
tenth of a realistic day of 32 Hz data, the whole day (2,764,800 rows, about
412 MB), and a file of the varied profile (--varied-size MB). Comparing the
first tenth with the whole day shows whether the reader slows down on a big
file or on the rows that come late in the day, whose values carry more
digits.

Tools: loxbar, a line-scan floor (mapping the file and counting line feeds
with NumPy), numpy.loadtxt (float64 and float32) and pandas.read_csv(sep=r"\\s+")
where pandas is installed. NumPy's text parsing depends on how the
interpreter was built, so the NumPy tools also run under a second
interpreter (CPython 3.12 by default, in a virtual environment that the
benchmark makes in bench/data/ with the same NumPy version; --numpy-python
names another interpreter with NumPy, "none" leaves this out).

Each tool runs in a fresh process pinned to one CPU (--cores): imports and
one warm-up call first, then the best of N timed calls (fewer for slow tools,
see --budget), on a warm page cache. Reported: MB/s, rows/s, each tool's time
relative to loxbar's on the same file, the process's peak RSS, and the RSS it
keeps after the call beyond what it had after its imports plus the result's
own bytes.
"""

from __future__ import annotations

import argparse
import glob
import hashlib
import json
import os
import platform
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import generate_sts  # noqa: E402

HEADER_LINES = generate_sts.HEADER.count("\n")
LOXBAR = "loxbar.read_sts"
FLOOR = "line-scan floor (mmap + count LF)"

# Each tool: the imports (not timed) and the call (timed); `numpy` tools also
# run under the second interpreter.
TOOLS = {
    LOXBAR: ("import loxbar", "result = loxbar.read_sts(path)"),
    FLOOR: (
        "import mmap",
        "with open(path, 'rb') as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:\n"
        "    result = int(np.count_nonzero(np.frombuffer(m, dtype=np.uint8) == 10))",
    ),
    "numpy.loadtxt float64": ("", f"result = np.loadtxt(path, skiprows={HEADER_LINES})"),
    "numpy.loadtxt float32": ("", f"result = np.loadtxt(path, skiprows={HEADER_LINES}, dtype=np.float32)"),
    "pandas.read_csv sep=\\s+": (
        "import pandas as pd",
        f"result = pd.read_csv(path, sep=r'\\s+', header=None, skiprows={HEADER_LINES})",
    ),
}
NUMPY_TOOLS = ("numpy.loadtxt float64", "numpy.loadtxt float32")

# One fresh process per tool. NumPy is imported with the tool, since every
# result is made of NumPy arrays; the baseline RSS is taken after the imports.
# The previous result is dropped before each call so that the peak is one
# call's. The peak is the process's own high-water mark (VmHWM): ru_maxrss
# would also count the pages of the benchmark's process, which the tool's
# process shares until it executes the interpreter. Prints one JSON line.
RUNNER = r"""
import gc, json, os, sys, time
job = json.loads(sys.argv[1])
if job["cores"]:
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:job["cores"]])
namespace = {"path": job["path"]}
exec("import numpy as np\n" + job["setup"], namespace)
call = compile(job["call"], "tool", "exec")

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))

def rss():
    return status("VmRSS")

def size_of(result):
    if isinstance(result, (tuple, list)):
        return sum(size_of(r) for r in result)
    if hasattr(result, "memory_usage"):  # a DataFrame
        return int(result.memory_usage(index=True).sum())
    return int(getattr(result, "nbytes", 0))

def timed():
    namespace.pop("result", None)
    gc.collect()
    start = time.perf_counter()
    exec(call, namespace)
    return time.perf_counter() - start

gc.collect()
baseline = rss()
first = timed()
repeat = max(1, min(job["repeat"], int(job["budget"] / first)))
best = min(timed() for _ in range(repeat))
kept = rss() - baseline - size_of(namespace["result"])
print(json.dumps({"seconds": best, "calls": repeat, "peak": status("VmHWM"),
                  "baseline": baseline, "kept": kept}))
"""


def has_module(python: str, module: str) -> bool:
    return subprocess.run([python, "-c", f"import {module}"], capture_output=True).returncode == 0


def version_of(python: str, module: str | None = None) -> str:
    code = f"import {module}; print({module}.__version__)" if module else "import platform; print(platform.python_version())"
    out = subprocess.run([python, "-c", code], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else ""


def run_tool(python: str, tool: str, path: str, args) -> dict:
    setup, call = TOOLS[tool]
    job = {"path": path, "setup": setup, "call": call, "repeat": args.repeat, "budget": args.budget,
           "cores": args.cores}
    out = subprocess.run([python, "-c", RUNNER, json.dumps(job)], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"{tool} under {python} failed:\n{out.stderr}")
    return json.loads(out.stdout.splitlines()[-1])


def find_python(version: str) -> str | None:
    candidates = [shutil.which(f"python{version}"), *sorted(glob.glob(os.path.expanduser(
        f"~/.pyenv/versions/{version}*/bin/python{version}"))), f"/usr/local/bin/python{version}",
        f"/usr/bin/python{version}"]
    for candidate in candidates:
        if candidate and os.access(candidate, os.X_OK) and version_of(candidate).startswith(version + "."):
            return candidate
    return None


def numpy_python(args) -> str | None:
    """The second interpreter for the NumPy tools: given, or a virtual
    environment made once in the data folder with the NumPy version this
    interpreter has."""
    if args.numpy_python == "none":
        return None
    if args.numpy_python:
        return args.numpy_python
    if platform.python_version().startswith("3.12."):
        return None
    venv = Path(args.data) / "venv-numpy-3.12"
    python = venv / "bin" / "python"
    if python.exists() and has_module(str(python), "numpy"):
        return str(python)
    base = find_python("3.12")
    if base is None:
        print("  (no CPython 3.12 found: NumPy runs under this interpreter only; see --numpy-python)")
        return None
    print(f"making {venv} with NumPy from {base} ...", flush=True)
    subprocess.run([base, "-m", "venv", "--clear", str(venv)], check=True)
    pip = [str(python), "-m", "pip", "install", "-q", "--disable-pip-version-check"]
    wanted = version_of(sys.executable, "numpy")
    if subprocess.run([*pip, f"numpy=={wanted}"]).returncode != 0:
        subprocess.run([*pip, "numpy"], check=True)
    return str(python)


def data_file(args, profile: str, rows: int) -> str:
    """The generated file, made once per version of the generator."""
    stamp = hashlib.sha1((HERE / "generate_sts.py").read_bytes()).hexdigest()[:8]
    path = os.path.join(args.data, f"{profile}-{rows}-{stamp}.sts")
    if not os.path.exists(path):
        for stale in glob.glob(os.path.join(args.data, f"{profile}-{rows}-*.sts")):
            os.remove(stale)
        print(f"generating {path} ...", flush=True)
        generate_sts.write(path + ".part", rows, profile)
        os.replace(path + ".part", path)
    return path


def warm(path: str) -> None:
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def machine(second: str | None) -> str:
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[:1]
    text = (f"CPU: {cpu}; {os.cpu_count()} cores; compiler: {compiler[0] if compiler else '?'}; "
            f"CPython {platform.python_version()}, NumPy {version_of(sys.executable, 'numpy')}")
    if has_module(sys.executable, "pandas"):
        text += f", pandas {version_of(sys.executable, 'pandas')}"
    if second:
        text += f"; second interpreter for NumPy: CPython {version_of(second)}, NumPy {version_of(second, 'numpy')}"
    return text


def measure(title: str, path: str, rows: int, runs: list, args) -> dict:
    """Runs every tool on one file and prints its table; returns the seconds by row label."""
    size = os.path.getsize(path)
    warm(path)
    results = []
    for label, python, tool in runs:
        results.append((label, run_tool(python, tool, path, args)))
    base = dict(results).get(LOXBAR, {}).get("seconds")
    print(f"\n{title}: {size / 1e6:.1f} MB, {rows:,} rows\n")
    print("| tool | seconds | MB/s | rows/s | time vs loxbar | peak RSS MB | RSS kept MB |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for label, r in results:
        seconds = r["seconds"]
        ratio = f"{seconds / base:.1f}x" if base else "-"
        print(f"| {label} | {seconds:.3f} | {size / seconds / 1e6:.0f} | {rows / seconds / 1e6:.2f} M | {ratio} "
              f"| {r['peak'] / 1e6:.0f} | {round(r['kept'] / 1e6, 1) + 0.0:.1f} |", flush=True)
    return {label: r["seconds"] / size for label, r in results}


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--day-rows", type=int, default=generate_sts.ROWS_PER_DAY,
                        help="rows of the realistic day (default: a whole day at 32 Hz)")
    parser.add_argument("--varied-size", type=float, default=100, help="size of the varied file in MB (0: none)")
    parser.add_argument("--repeat", type=int, default=3, help="best of N timed calls for each tool")
    parser.add_argument("--budget", type=float, default=10.0,
                        help="seconds of timed calls per tool and file; slow tools run fewer calls (at least one)")
    parser.add_argument("--cores", type=int, default=1,
                        help="CPUs each tool may use (default 1: all are compared on one core; 0: no limit)")
    parser.add_argument("--only", action="append", help="run only tools whose name holds this text")
    parser.add_argument("--numpy-python", help="a second interpreter with NumPy for the NumPy tools, or 'none'")
    parser.add_argument("--data", default=str(HERE / "data"), help="where generated files are kept")
    args = parser.parse_args(argv)
    os.makedirs(args.data, exist_ok=True)

    wanted = [t for t in TOOLS if not args.only or any(o in t for o in args.only)]
    second = numpy_python(args) if any(t in NUMPY_TOOLS for t in wanted) else None
    version = platform.python_version()
    runs = []
    for tool in wanted:
        if tool.startswith("pandas") and not has_module(sys.executable, "pandas"):
            print(f"  (skipping {tool}: pandas is not installed)")
            continue
        if tool in NUMPY_TOOLS and second:
            runs.append((f"{tool}, CPython {version}", sys.executable, tool))
            runs.append((f"{tool}, CPython {version_of(second)}", second, tool))
        else:
            runs.append((tool, sys.executable, tool))

    tenth_rows = args.day_rows // 10
    files = [("Realistic day, first tenth", "realistic", tenth_rows),
             ("Realistic day, whole", "realistic", args.day_rows)]
    if args.varied_size:
        files.append(("Varied profile", "varied", int(args.varied_size * 1e6 / 170)))
    paths = [data_file(args, profile, rows) for _, profile, rows in files]

    print(machine(second))
    cores = f"{args.cores} core{'s' if args.cores != 1 else ''}" if args.cores else "all cores"
    print(f"Each tool in a fresh process on {cores}, warm page cache, best of up to {args.repeat} calls "
          f"after a warm-up call. RSS kept: RSS after the call beyond the process's RSS after its imports "
          f"and the result's bytes.")
    per_byte = {}
    for (title, _, rows), path in zip(files, paths):
        per_byte[title] = measure(title, path, rows, runs, args)

    tenth, whole = per_byte["Realistic day, first tenth"], per_byte["Realistic day, whole"]
    print()
    for label in (LOXBAR, FLOOR):
        if label in tenth and label in whole:
            print(f"{label}: time per byte, whole day vs its first tenth: {whole[label] / tenth[label]:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
