"""Time loxbar.read_sts against the tools users reach for today, and against
the least any reader of the file must spend.

    python bench/benchmark.py [--processes N] [--repeat N] [--only TEXT] [--numpy-python PATH|none]
                              [--build LABEL=DIR ...]

Files made once by generate_sts.py and kept in bench/data/: the first tenth
of a realistic day of 32 Hz data, the whole day (2,764,800 rows, about
412 MB), and the first tenth's rows written three more ways: the shortest way
(repr, '%g'), with widths that change every few rows, and in varied
spellings. Comparing the first tenth with the whole day shows whether the
reader slows down on a big file or on the rows that come late in the day,
whose values carry more digits.

Tools: loxbar; two floors, a compiled count of line feeds over the mapped
file (bench/count_lf.c, built here with the system's C compiler) and read()
of the file into a reused 1 MiB buffer; numpy.loadtxt (float64 and float32)
and pandas.read_csv(sep=r"\\s+") where pandas is installed. NumPy's text
parsing depends on how the interpreter was built, so the NumPy tools also run
under a second interpreter (CPython 3.12 by default, in a virtual environment
that the benchmark makes in bench/data/ with the same NumPy version;
--numpy-python names another interpreter with NumPy, "none" leaves this out).

Each tool runs in --processes fresh processes pinned to one CPU (--cores),
the one that was idlest just before the process started (bench/cpus.py), on a
warm page cache; the tools take turns, process after process: imports, the first call, then up to --repeat warm
calls (fewer for slow tools, see --budget). Reported: the median and the
minimum of the warm calls of all processes, MB/s, the time relative to
loxbar's on the same file, the first call of a fresh process against the
warm median, the kernel time (getrusage) and page faults of a warm call and
of a first call, the peak RSS and the RSS a process keeps after the call
beyond its RSS after the imports plus the result's own bytes.

--build LABEL=DIR adds loxbar as installed in DIR (pip install --target DIR)
as a tool of its own, beside the one this interpreter imports: builds of
other sources or options, such as layouts switched off
(-C cmake.define.LOXBAR_LAYOUTS=OFF, see instructions.py), compared side
by side on the same files, in turns; --only loxbar leaves the others out.

Every tool's result is checked against loxbar's: the same rows, the same
times (composed here from the six time fields) and the same values after
rounding to float32, bit for bit; the floors must count the file's line
feeds and bytes. A mismatch ends the benchmark with an error.
"""

from __future__ import annotations

import argparse
import glob
import hashlib
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import cpus  # noqa: E402
import generate_sts  # noqa: E402

HEADER_LINES = generate_sts.HEADER.count("\n")
LOXBAR = "loxbar.read_sts"
COUNT_FLOOR = "floor: count LF over the mapping (C)"
READ_FLOOR = "floor: read() into 1 MiB"
FLOORS = (COUNT_FLOOR, READ_FLOOR)

# Each tool: the imports (not timed), the call (timed) and the code that
# turns `result` into what is checked (not timed): `checked` is the tuple
# (times in ms, float32 values) or, for a floor, a number. `numpy` tools also
# run under the second interpreter. `count_line_feeds` comes from the library
# built from count_lf.c.
TOOLS = {
    LOXBAR: ("import loxbar", "result = loxbar.read_sts(path)",
             "checked = (result[0].view(np.int64), result[1])"),
    COUNT_FLOOR: (
        "import ctypes\n"
        "library = ctypes.CDLL(job['count_lf'])\n"
        "library.count_line_feeds.restype = ctypes.c_int64\n"
        "library.count_line_feeds.argtypes = [ctypes.c_char_p]\n"
        "encoded = os.fsencode(path)",
        "result = library.count_line_feeds(encoded)",
        "checked = int(result)",
    ),
    READ_FLOOR: (
        "buffer = bytearray(1 << 20)",
        "result = 0\n"
        "with open(path, 'rb', buffering=0) as f:\n"
        "    while (n := f.readinto(buffer)):\n"
        "        result += n",
        "checked = result",
    ),
    "numpy.loadtxt float64": ("", f"result = np.loadtxt(path, skiprows={HEADER_LINES})",
                              "checked = split_fields(result)"),
    "numpy.loadtxt float32": ("", f"result = np.loadtxt(path, skiprows={HEADER_LINES}, dtype=np.float32)",
                              "checked = split_fields(result)"),
    "pandas.read_csv sep=\\s+": (
        "import pandas as pd",
        f"result = pd.read_csv(path, sep=r'\\s+', header=None, skiprows={HEADER_LINES})",
        "checked = split_fields(result.to_numpy(np.float64))",
    ),
}
NUMPY_TOOLS = ("numpy.loadtxt float64", "numpy.loadtxt float32")

# One fresh process per run of a tool. NumPy is imported with the tool, since
# every result is made of NumPy arrays; the baseline RSS is taken after the
# imports. The previous result is dropped before each call so that the peak
# is one call's. The peak is the process's own high-water mark (VmHWM):
# ru_maxrss would also count the pages of the benchmark's process, which the
# tool's process shares until it executes the interpreter. The time stamps of
# the other tools are composed from their six time fields with NumPy's
# calendar, independently of loxbar's. Prints one JSON line.
RUNNER = r"""
import gc, json, os, resource, sys, time
job = json.loads(sys.argv[1])
if job["cpus"]:
    os.sched_setaffinity(0, job["cpus"])
namespace = {"path": job["path"], "job": job, "os": os}
exec("import numpy as np\n" + job["setup"], namespace)
call = compile(job["call"], "tool", "exec")

def split_fields(table):
    import numpy as np
    table = np.asarray(table)
    t = table[:, :6].astype(np.int64)
    days = (t[:, 0] - 1970).astype("datetime64[Y]").astype("datetime64[D]").astype(np.int64) + t[:, 1] - 1
    times = ((days * 24 + t[:, 2]) * 60 + t[:, 3]) * 60_000 + t[:, 4] * 1000 + t[:, 5]
    return times, table[:, 7:].astype(np.float32)

namespace["split_fields"] = split_fields

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))

def size_of(result):
    if isinstance(result, (tuple, list)):
        return sum(size_of(r) for r in result)
    if hasattr(result, "memory_usage"):  # a DataFrame
        return int(result.memory_usage(index=True).sum())
    return int(getattr(result, "nbytes", 0))

def timed():
    namespace.pop("result", None)
    gc.collect()
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    exec(call, namespace)
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    return {"seconds": seconds, "user": after.ru_utime - before.ru_utime,
            "system": after.ru_stime - before.ru_stime, "minflt": after.ru_minflt - before.ru_minflt,
            "majflt": after.ru_majflt - before.ru_majflt}

gc.collect()
baseline = status("VmRSS")
first = timed()
repeat = max(1, min(job["repeat"], int(job["budget"] / first["seconds"])))
warm = [timed() for _ in range(repeat)]
kept = status("VmRSS") - baseline - size_of(namespace["result"])
peak = status("VmHWM")
if job["save"]:
    exec(job["check"], namespace)
    checked = namespace["checked"]
    if isinstance(checked, tuple):
        np = namespace["np"]
        np.save(job["save"] + ".times.npy", np.ascontiguousarray(checked[0], dtype=np.int64))
        np.save(job["save"] + ".values.npy", np.ascontiguousarray(checked[1], dtype=np.float32))
        checked = None
    job_result = checked
else:
    job_result = None
print(json.dumps({"first": first, "warm": warm, "peak": peak, "baseline": baseline, "kept": kept,
                  "checked": job_result}))
"""


def has_module(python: str, module: str) -> bool:
    return subprocess.run([python, "-c", f"import {module}"], capture_output=True).returncode == 0


def version_of(python: str, module: str | None = None) -> str:
    code = f"import {module}; print({module}.__version__)" if module else "import platform; print(platform.python_version())"
    out = subprocess.run([python, "-c", code], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else ""


def run_tool(python: str, tool: str, path: str, args, save: str | None, folder: str | None = None) -> dict:
    setup, call, check = TOOLS[tool]
    job = {"path": path, "setup": setup, "call": call, "check": check, "repeat": args.repeat,
           "budget": args.budget, "cpus": cpus.idlest_cpus(args.cores) if args.cores else None, "save": save,
           "count_lf": args.count_lf}
    env = dict(os.environ)
    if folder is not None:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.abspath(folder), env.get("PYTHONPATH")]))
    out = subprocess.run([python, "-c", RUNNER, json.dumps(job)], capture_output=True, text=True, env=env)
    if out.returncode != 0:
        raise SystemExit(f"{tool} under {python} failed:\n{out.stderr}")
    return json.loads(out.stdout.splitlines()[-1])


def build_count_lf(data: str) -> str:
    """The line-feed counter as a shared library, rebuilt when its source changes."""
    source = HERE / "count_lf.c"
    stamp = hashlib.sha1(source.read_bytes()).hexdigest()[:8]
    library = os.path.join(data, f"count_lf-{stamp}.so")
    if not os.path.exists(library):
        compiler = os.environ.get("CC", "cc")
        subprocess.run([compiler, "-O2", "-shared", "-fPIC", "-o", library + ".part", str(source)], check=True)
        os.replace(library + ".part", library)
    return library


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
            first_cpu = info.read().split("\n\n")[0].splitlines()
        fields = {key.strip(): value.strip() for key, value in (line.split(":", 1) for line in first_cpu if ":" in line)}
        # A virtual machine may name its processor by maker alone ("AMD
        # EPYC"); the family and model tell its generation.
        cpu = f"{fields['model name']} (family {fields.get('cpu family', '?')}, model {fields.get('model', '?')})"
    except (OSError, KeyError):
        pass
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[:1]
    text = (f"CPU: {cpu}; {os.cpu_count()} cores; compiler: {compiler[0] if compiler else '?'}; "
            f"CPython {platform.python_version()}, NumPy {version_of(sys.executable, 'numpy')}")
    if has_module(sys.executable, "pandas"):
        text += f", pandas {version_of(sys.executable, 'pandas')}"
    if second:
        text += f"; second interpreter for NumPy: CPython {version_of(second)}, NumPy {version_of(second, 'numpy')}"
    return text


def line_feeds(path: str) -> int:
    count = 0
    with open(path, "rb", buffering=0) as f:
        while chunk := f.read(1 << 24):
            count += chunk.count(b"\n")
    return count


def check(tool: str, result: dict, save: str, reference: str, path: str) -> str | None:
    """What differs between a tool's result and loxbar's, or None."""
    if tool == COUNT_FLOOR:
        expected = line_feeds(path)
        return None if result["checked"] == expected else f"{result['checked']} line feeds, not {expected}"
    if tool == READ_FLOOR:
        expected = os.path.getsize(path)
        return None if result["checked"] == expected else f"{result['checked']} bytes read, not {expected}"
    times, values = (np.load(save + suffix) for suffix in (".times.npy", ".values.npy"))
    want_times, want_values = (np.load(reference + suffix) for suffix in (".times.npy", ".values.npy"))
    if times.shape != want_times.shape or values.shape != want_values.shape:
        return f"shapes {times.shape} and {values.shape}, not {want_times.shape} and {want_values.shape}"
    wrong = (times != want_times) | (values.view(np.uint32) != want_values.view(np.uint32)).any(axis=1)
    if not wrong.any():
        return None
    row = int(np.flatnonzero(wrong)[0])
    return (f"{int(wrong.sum())} rows differ, the first is data row {row}: times {times[row]} and "
            f"{want_times[row]}, values {values[row].tolist()} and {want_values[row].tolist()}")


def summary(runs: list[dict]) -> dict:
    """Median and minimum over the warm calls of all processes, and the same of their first calls."""
    warm = [call for run in runs for call in run["warm"]]
    first = [run["first"] for run in runs]
    return {
        "median": statistics.median(c["seconds"] for c in warm), "min": min(c["seconds"] for c in warm),
        "first": statistics.median(c["seconds"] for c in first), "first_min": min(c["seconds"] for c in first),
        "system": statistics.median(c["system"] for c in warm),
        "first_system": statistics.median(c["system"] for c in first),
        "faults": statistics.median(c["minflt"] + c["majflt"] for c in warm),
        "first_faults": statistics.median(c["minflt"] + c["majflt"] for c in first),
        "calls": len(warm), "peak": max(r["peak"] for r in runs), "kept": statistics.median(r["kept"] for r in runs),
    }


def measure(title: str, path: str, rows: int, runs: list, args) -> dict:
    """Runs every tool on one file in fresh processes, taking turns, checks
    their results against loxbar's and prints the table; returns each tool's
    summary by row label."""
    size = os.path.getsize(path)
    warm(path)
    results: dict[str, list[dict]] = {label: [] for label, _, _, _ in runs}
    failures = []
    with tempfile.TemporaryDirectory(dir=args.data) as scratch:
        reference = os.path.join(scratch, "reference")
        for round_ in range(args.processes):
            for label, python, tool, folder in runs:
                save = None
                if round_ == 0:
                    save = reference if label == LOXBAR else os.path.join(scratch, f"tool{len(failures)}")
                result = run_tool(python, tool, path, args, save, folder)
                results[label].append(result)
                if round_ == 0 and label != LOXBAR:
                    problem = check(tool, result, save, reference, path)
                    if problem:
                        failures.append(f"{title}, {label}: {problem}")
                    for leftover in glob.glob(save + ".*"):
                        os.remove(leftover)
    stats = {label: summary(r) for label, r in results.items()}
    base = stats[LOXBAR]["median"]
    print(f"\n{title}: {size / 1e6:.1f} MB, {rows:,} rows\n")
    print("| tool | median s | min s | MB/s (median) | vs loxbar | first call s | first / warm "
          "| kernel ms, warm / first | faults, warm / first | peak RSS MB | RSS kept MB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for label, r in stats.items():
        print(f"| {label} | {r['median']:.3f} | {r['min']:.3f} | {size / r['median'] / 1e6:.0f} "
              f"| {r['median'] / base:.2f}x | {r['first']:.3f} | {r['first'] / r['median']:.2f}x "
              f"| {r['system'] * 1e3:.0f} / {r['first_system'] * 1e3:.0f} "
              f"| {r['faults']:.0f} / {r['first_faults']:.0f} | {r['peak'] / 1e6:.0f} "
              f"| {round(r['kept'] / 1e6, 1) + 0.0:.1f} |", flush=True)
    if failures:
        raise SystemExit("results differ from loxbar's:\n" + "\n".join(failures))
    print(f"(every result checked against loxbar's; {args.processes} processes per tool, "
          f"{min(r['calls'] for r in stats.values())}-{max(r['calls'] for r in stats.values())} warm calls)")
    return {label: dict(r, size=size) for label, r in stats.items()}


FILES = {
    "tenth": ("Realistic day, first tenth", "realistic"),
    "day": ("Realistic day, whole", "realistic"),
    "shortest": ("The first tenth, shortest form (repr, %g)", "shortest"),
    "changing": ("The first tenth, widths changing every 1-5 rows", "changing"),
    "varied": ("The first tenth, varied spellings", "varied"),
}


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--day-rows", type=int, default=generate_sts.ROWS_PER_DAY,
                        help="rows of the realistic day (default: a whole day at 32 Hz)")
    parser.add_argument("--files", default=",".join(FILES),
                        help=f"which files, comma-separated, from {', '.join(FILES)} (default: all)")
    parser.add_argument("--processes", type=int, default=5, help="fresh processes per tool and file")
    parser.add_argument("--repeat", type=int, default=3, help="warm calls per process, at most")
    parser.add_argument("--budget", type=float, default=2.0,
                        help="seconds of warm calls per process; slow tools run fewer calls (at least one)")
    parser.add_argument("--cores", type=int, default=1,
                        help="CPUs each tool may use, the idlest at its start (default 1: all are compared "
                             "on one core; 0: no limit)")
    parser.add_argument("--only", action="append", help="run only tools whose name holds this text")
    parser.add_argument("--numpy-python", help="a second interpreter with NumPy for the NumPy tools, or 'none'")
    parser.add_argument("--data", default=str(HERE / "data"), help="where generated files are kept")
    parser.add_argument("--build", action="append", default=[], metavar="LABEL=DIR",
                        help="also time loxbar as installed in DIR (pip install --target DIR); repeatable")
    args = parser.parse_args(argv)
    os.makedirs(args.data, exist_ok=True)
    args.count_lf = build_count_lf(args.data)

    wanted = [t for t in TOOLS if t == LOXBAR or not args.only or any(o in t for o in args.only)]
    second = numpy_python(args) if any(t in NUMPY_TOOLS for t in wanted) else None
    version = platform.python_version()
    runs = []
    for tool in wanted:
        if tool.startswith("pandas") and not has_module(sys.executable, "pandas"):
            print(f"  (skipping {tool}: pandas is not installed)")
            continue
        if tool in NUMPY_TOOLS and second:
            runs.append((f"{tool}, CPython {version}", sys.executable, tool, None))
            runs.append((f"{tool}, CPython {version_of(second)}", second, tool, None))
        else:
            runs.append((tool, sys.executable, tool, None))
        if tool == LOXBAR:
            for build in args.build:
                label, folder = build.split("=", 1) if "=" in build else (build, build)
                if not os.path.isdir(folder):
                    parser.error(f"no folder {folder!r}")
                runs.append((f"{LOXBAR} ({label})", sys.executable, LOXBAR, folder))

    tenth_rows = args.day_rows // 10
    chosen = [name.strip() for name in args.files.split(",") if name.strip()]
    for name in chosen:
        if name not in FILES:
            parser.error(f"unknown file {name!r}")
    files = [(name, *FILES[name], args.day_rows if name == "day" else tenth_rows) for name in chosen]
    paths = [data_file(args, profile, rows) for _, _, profile, rows in files]

    print(machine(second))
    cores = f"{args.cores} core{'s' if args.cores != 1 else ''}" if args.cores else "all cores"
    print(f"Each tool in {args.processes} fresh processes on {cores}, taking turns, warm page cache: the "
          f"first call, then up to {args.repeat} warm calls. Median and minimum of the warm calls; kernel "
          f"time and page faults (getrusage) of one call, medians. RSS kept: RSS after the call beyond the "
          f"process's RSS after its imports and the result's bytes.")
    stats = {}
    for (name, title, _, rows), path in zip(files, paths):
        stats[name] = measure(title, path, rows, runs, args)

    print("\n| file | loxbar MB/s, median (min s) | vs count floor | first call / warm | others / loxbar |")
    print("|---|---:|---:|---:|---|")
    for name, by_label in stats.items():
        mine = by_label[LOXBAR]
        others = ", ".join(f"{label.split(' sep')[0]} {r['median'] / mine['median']:.1f}x"
                           for label, r in by_label.items() if label != LOXBAR and label not in FLOORS)
        floor = by_label.get(COUNT_FLOOR)
        floor_ratio = f"{mine['median'] / floor['median']:.1f}x" if floor else "-"
        print(f"| {FILES[name][0]} | {mine['size'] / mine['median'] / 1e6:.0f} ({mine['min']:.3f}) | {floor_ratio} "
              f"| {mine['first'] / mine['median']:.2f}x | {others or '-'} |")
    if "tenth" in stats and "day" in stats:
        print()
        for label in (LOXBAR, COUNT_FLOOR):
            if label in stats["tenth"] and label in stats["day"]:
                tenth, whole = stats["tenth"][label], stats["day"][label]
                ratio = (whole["median"] / whole["size"]) / (tenth["median"] / tenth["size"])
                print(f"{label}: time per byte, whole day vs its first tenth: {ratio:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
