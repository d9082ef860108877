"""Calls from many threads at once, and the free-threaded build's lock staying off.

Each case runs in a fresh interpreter, so that the first call of the process
(which takes NumPy's table and makes the datetime descriptor) is the one that
the threads race for. LOXBAR_RACE_PROCESSES sets how many fresh interpreters
each thread count gets; CI's free-threaded leg raises it.
"""

import os
import subprocess
import sys
import sysconfig
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import HEADER, ROW

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
free_threaded_only = pytest.mark.skipif(not FREE_THREADED, reason="not a free-threaded build")

# Threads wait at a barrier and then make the process's first call together;
# every third one reads a malformed file, so the failure path races too. The
# results are then compared with those of one thread reading each file alone.
RACE = textwrap.dedent(
    """
    import sys, threading
    import loxbar
    count, paths = int(sys.argv[1]), sys.argv[2:]
    barrier = threading.Barrier(count)
    def read(path):
        try:
            times, values = loxbar.read_sts(path)
        except ValueError as error:
            return None, error.args
        return times.dtype, (times.tobytes(), values.tobytes(), values.shape)
    results = [None] * count
    def work(k):
        barrier.wait()
        results[k] = read(paths[k % len(paths)])
    threads = [threading.Thread(target=work, args=(k,)) for k in range(count)]
    for thread in threads: thread.start()
    for thread in threads: thread.join()
    alone = [read(path)[1] for path in paths]
    wrong = [k for k, (_, got) in enumerate(results) if got != alone[k % len(paths)]]
    assert not wrong, f"threads {wrong} differ from a read alone"
    dtypes = {id(dtype) for dtype, _ in results if dtype is not None}
    assert len(dtypes) == 1, f"{len(dtypes)} time dtype objects"
    print("gil", getattr(sys, "_is_gil_enabled", lambda: True)())
    """
)


@pytest.fixture
def race_files(sts):
    rows = b"\n".join(ROW.replace(b"2014", str(2000 + i).encode()) for i in range(2000))
    good = [sts(HEADER + rows), sts(HEADER + rows.replace(b" 11", b" 12.5"))]
    bad = sts(HEADER + rows + b"\n2014 275 0 0 0 22 x 1 2 3\n")
    return [good[0], good[1], bad]


def fresh_interpreter(*args: str) -> subprocess.CompletedProcess:
    # PYTHON_GIL would force the lock on or off; the build's own choice is what is checked.
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}
    return subprocess.run([sys.executable, "-W", "error", *args], capture_output=True, text=True,
                          timeout=300, env=env)


@pytest.mark.parametrize("threads", [16, 64])
def test_first_calls_raced_by_many_threads(race_files, threads):
    processes = int(os.environ.get("LOXBAR_RACE_PROCESSES", "4"))
    with ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        runs = list(pool.map(lambda _: fresh_interpreter("-c", RACE, str(threads), *race_files),
                             range(processes)))
    failed = [(run.returncode, run.stderr[-2000:]) for run in runs if run.returncode != 0]
    assert failed == []
    expected = f"gil {not FREE_THREADED}"
    assert {run.stdout.strip() for run in runs} == {expected}


# Importing the module, its first call (which imports NumPy) and calls from
# threads must all leave the lock off: a module that does not declare that it
# runs without the GIL turns it back on, with a warning, when it is imported.
GIL_STATES = textwrap.dedent(
    """
    import sys, threading
    states = [sys._is_gil_enabled()]
    import loxbar
    states.append(sys._is_gil_enabled())
    loxbar.read_sts(sys.argv[1])
    states.append(sys._is_gil_enabled())
    threads = [threading.Thread(target=loxbar.read_sts, args=(sys.argv[1],)) for _ in range(8)]
    for thread in threads: thread.start()
    for thread in threads: thread.join()
    states.append(sys._is_gil_enabled())
    print(*states)
    """
)


@free_threaded_only
def test_gil_stays_off(race_files):
    run = fresh_interpreter("-c", GIL_STATES, race_files[0])
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.split() == ["False"] * 4  # at start, after import, first call, threads
