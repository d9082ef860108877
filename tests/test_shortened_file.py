"""A file that another process shortens while it is read: the call raises
OSError and the process goes on, also after other SIGBUS handlers have been
installed, while every other SIGBUS goes where it would without loxbar.

Each case runs in a child interpreter, so that a regression kills the child
rather than the test run.
"""

import json
import os
import re
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import loxbar
from c_library import build_library
from conftest import HEADER

PAGE = os.sysconf("SC_PAGE_SIZE")
SANITIZED = bool(os.environ.get("LOXBAR_SANITIZER"))


def shortened_text(path):
    return f"{path}: the file was shortened while it was being read"


def realistic_rows(count: int, seed: int) -> bytes:
    """Rows of a 32 Hz day: time fields and values of changing widths. The
    value texts repeat after 50 000 rows, which keeps large files quick to make."""
    rng = np.random.default_rng(seed)
    distinct = min(count, 50_000)
    values = rng.normal(0, 3000, (distinct, 11))
    decimals = rng.integers(0, 6, (distinct, 11))
    texts = [" ".join(f"{v:.{d}f}" for v, d in zip(values[i], decimals[i])) for i in range(distinct)]
    lines = []
    ms = 0
    for i in range(count):
        ms += 31 + (i % 2)
        day, rest = divmod(ms, 86_400_000)
        lines.append(f"  2014 {275 + day} {rest // 3_600_000} {rest // 60_000 % 60} "
                     f"{rest // 1000 % 60} {rest % 1000}  {275 + ms / 86_400_000:.9f}  {texts[i % distinct]}")
    return ("\n".join(lines) + "\n").encode()


def ending_by_a_signal(env: dict) -> dict:
    """`env` for a child that is meant to end by SIGBUS: under the sanitizers,
    their report of that signal goes to its stderr, not among the leak logs,
    and lists the stack unsymbolized. The report runs on the thread's
    alternate signal stack, faulthandler's of about 16 KiB (a heap block)
    once it has been enabled. Symbolizing there, the shim's mmap wrapper
    wrote to bytes the sanitizer held poisoned, and the sanitizer ended the
    child with exit code 0 as a nested error."""
    return {**env, "ASAN_OPTIONS": env.get("ASAN_OPTIONS", "") + ":detect_leaks=0:log_path=stderr:symbolize=0",
            "LSAN_OPTIONS": env.get("LSAN_OPTIONS", "") + ":log_path=stderr"}


def run_child(code: str, *args: str, env=None, timeout=120, flags=()):
    return subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code), *args],
                          capture_output=True, text=True, env=env, timeout=timeout)


# ---- deterministic: the file shrinks right after it is mapped ---------------

MARKER = ".shrinks.sts"

# Wraps mmap: right after a mapping of a file whose name ends in the marker
# is made, the file is cut to KEEP bytes.
SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

typedef void *(*mmap_function)(void *, size_t, int, int, int, off_t);
static mmap_function real_mmap;

__attribute__((constructor)) static void find_real_mmap(void) {
  real_mmap = (mmap_function)dlsym(RTLD_NEXT, "mmap");
}

static int marked(const char *name, size_t length) {
  size_t marker = strlen(MARKER);
  return length >= marker && memcmp(name + length - marker, MARKER, marker) == 0;
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (real_mmap == NULL) find_real_mmap();
  void *mapped = real_mmap(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED && fd >= 0) {
    char link[64], name[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, name, sizeof name - 1);
    if (n > 0 && marked(name, (size_t)n)) {
      name[n] = '\0';
      if (truncate(name, KEEP) != 0) perror("truncate");
    }
  }
  return mapped;
}
"""


def build_shim(tmp_path, keep: int) -> str:
    return build_library(tmp_path, f"shrink_after_mmap_{keep}", SHIM, f'-DMARKER="{MARKER}"',
                         f"-DKEEP={keep}", "-ldl")


def preloading(library: str) -> dict:
    # After whatever is preloaded already: the sanitizers' runtime must come first.
    preload = os.environ.get("LD_PRELOAD")
    return {**os.environ, "LD_PRELOAD": f"{preload}:{library}" if preload else library}


READ_SHRINKING = """
    import sys, loxbar
    shrinking, intact = sys.argv[1:]
    def ours():
        with open("/proc/self/maps") as maps:
            return [line for line in maps if shrinking in line]
    try:
        loxbar.read_sts(shrinking)
        print("returned")
    except OSError as e:
        print(type(e).__name__, repr(e.args), e.errno)
    print("mappings left", len(ours()))
    times, values = loxbar.read_sts(intact)
    print("still running", values.shape)
"""

ROWS = realistic_rows(2000, 7)
LONG_HEADER = b"OBJECT = FILE\n" + b"  COMMENT = a header line that goes on\n" * 400 + b"END_OBJECT = FILE\n"


LAST_ROW = len(ROWS) - ROWS.rstrip(b"\n").rfind(b"\n") - 1  # with its line feed


def inside_last_page(content: bytes, keep: int) -> int:
    """`keep`, checked to leave the new end inside the file's last page,
    where no access faults: the system zeroes the rest of that page."""
    assert keep // PAGE == (len(content) - 1) // PAGE and keep % PAGE != 0
    return keep


# Cuts that leave the new end pages before the old one fault on the pages
# past it; cuts inside the last page do not, and only the size says so.
@pytest.mark.parametrize(
    "content, keep",
    [
        pytest.param(HEADER + ROWS, 0, id="cut-to-nothing"),
        pytest.param(LONG_HEADER + ROWS, 2 * PAGE, id="cut-in-the-header"),
        pytest.param(HEADER + ROWS, 4 * PAGE, id="cut-in-the-rows"),
        pytest.param(HEADER + ROWS, 4 * PAGE + 100, id="cut-inside-a-page"),
        pytest.param(HEADER + ROWS, inside_last_page(HEADER + ROWS, len(HEADER + ROWS) - 1),
                     id="last-line-feed-cut"),
        pytest.param(HEADER + ROWS, inside_last_page(HEADER + ROWS, len(HEADER + ROWS) - LAST_ROW),
                     id="last-row-cut"),
        pytest.param(HEADER + ROWS, inside_last_page(HEADER + ROWS, len(HEADER + ROWS) - LAST_ROW - 1),
                     id="last-row-and-a-byte-cut"),
        pytest.param(HEADER + ROWS, inside_last_page(HEADER + ROWS, len(HEADER + ROWS) - 3 * LAST_ROW),
                     id="rows-in-the-last-page-cut"),
    ],
)
@pytest.mark.parametrize("flags", [(), ("-X", "faulthandler")], ids=["plain", "faulthandler"])
def test_file_shortened_after_mapping(tmp_path, content, keep, flags):
    assert len(content) > keep
    shrinking = tmp_path / f"data{MARKER}"
    shrinking.write_bytes(content)
    intact = tmp_path / "intact.sts"
    intact.write_bytes(HEADER + ROWS)
    out = run_child(READ_SHRINKING, str(shrinking), str(intact),
                    env=preloading(build_shim(tmp_path, keep)), flags=flags)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        f"OSError {(shortened_text(str(shrinking)),)!r} None",
        "mappings left 0",
        "still running (2000, 11)",
    ]
    assert shrinking.stat().st_size == keep  # the shim did cut it


# ---- every other SIGBUS ends the process as before ------------------------

# A mapping of the child's own, made by Python's mmap module, of a file then
# cut below it; the first loxbar call has installed the handler by then.
FOREIGN_FAULT = """
    import faulthandler, mmap, os, signal, sys, loxbar
    good, scratch, how = sys.argv[1:]
    if how == "faulthandler-first":
        faulthandler.enable()
    loxbar.read_sts(good)
    if how == "faulthandler-later":
        faulthandler.enable()
    print("armed", flush=True)
    if how == "sent":
        os.kill(os.getpid(), signal.SIGBUS)
    else:
        with open(scratch, "w+b") as f:
            f.truncate(4 * mmap.PAGESIZE)
            view = mmap.mmap(f.fileno(), 4 * mmap.PAGESIZE)
            f.truncate(mmap.PAGESIZE)
            view[3 * mmap.PAGESIZE]
    print("survived")
"""


@pytest.mark.parametrize("how", ["no-faulthandler", "faulthandler-first", "faulthandler-later", "sent"])
def test_other_bus_errors_still_end_the_process(tmp_path, how):
    good = tmp_path / "good.sts"
    good.write_bytes(HEADER + ROWS)
    env = ending_by_a_signal(dict(os.environ))
    out = run_child(FOREIGN_FAULT, str(good), str(tmp_path / "scratch"), how, env=env)
    assert out.stdout.splitlines() == ["armed"], out.stderr
    if how.startswith("faulthandler"):
        assert "Fatal Python error: Bus error" in out.stderr
    if SANITIZED:
        # The sanitizer's own handler comes last in the chain and aborts.
        assert out.returncode != 0 and "AddressSanitizer" in out.stderr, out.stderr
    else:
        assert out.returncode == -signal.SIGBUS, out.stderr


# ---- handlers installed after loxbar's ---------------------------------------

# A SIGBUS handler of a native library, with SA_SIGINFO: says what it got,
# what the system blocked while it runs and what the action is now, and
# ends the process. Its action blocks SIGUSR1 as well, and may have
# SA_NODEFER and SA_RESETHAND.
NATIVE_HANDLER = r"""
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void *expected;

static void on_bus_error(int signal, siginfo_t *info, void *context) {
  (void)context;
  sigset_t blocked;
  struct sigaction now;
  sigprocmask(SIG_BLOCK, NULL, &blocked);
  sigaction(SIGBUS, NULL, &now);
  char text[256];
  int n = snprintf(text, sizeof text,
                   "native handler: signal %d, code %d, %s; blocked: SIGUSR1 %d, SIGBUS %d; action now %s\n",
                   signal, info->si_code, info->si_addr == expected ? "at the page cut off" : "elsewhere",
                   sigismember(&blocked, SIGUSR1), sigismember(&blocked, SIGBUS),
                   now.sa_handler == SIG_DFL ? "default" : "a handler");
  if (n > 0) write(1, text, (size_t)n);
  _exit(3);
}

void expect_fault_at(void *address) { expected = address; }

int install_native_handler(int nodefer_and_resethand) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | (nodefer_and_resethand ? SA_NODEFER | SA_RESETHAND : 0);
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGUSR1);
  return sigaction(SIGBUS, &action, NULL);
}
"""

# Sets up SIGBUS handlers in the order named, with loxbar's first call among
# them, then reads a file that shrinks under the read, then faults on a
# mapping of its own (NumPy's memmap over a file cut below it) or sends
# itself SIGBUS. Without loxbar the calls are left out and nothing else
# changes, so the two runs must end alike.
LATER_HANDLERS = """
    import ctypes, faulthandler, os, signal, sys
    import numpy as np
    good, shrinking, scratch, native, order, fault, with_loxbar = sys.argv[1:]
    if with_loxbar == "yes":
        import loxbar
        read = loxbar.read_sts
    else:
        read = lambda path: None
    library = ctypes.CDLL(native)

    def on_bus_error(signal_number, frame):
        print("python handler", signal_number, flush=True)

    if order == "faulthandler-later":
        read(good)
        faulthandler.enable()
    elif order == "faulthandler-around":
        faulthandler.enable()
        read(good)
        faulthandler.disable()
    elif order == "faulthandler-toggled":
        read(good)
        for _ in range(40):
            faulthandler.enable()
            read(good)
            faulthandler.disable()
        faulthandler.enable()
    elif order == "python-handler":
        read(good)
        signal.signal(signal.SIGBUS, on_bus_error)
    elif order == "native-handler":
        read(good)
        assert library.install_native_handler(0) == 0
    elif order == "native-handler-nodefer-resethand":
        read(good)
        assert library.install_native_handler(1) == 0

    if with_loxbar == "yes":
        try:
            read(shrinking)
            print("returned")
        except OSError as e:
            print(type(e).__name__, repr(e.args))
        print("still running", read(good)[1].shape)
    print("armed", flush=True)
    if fault == "sent":
        os.kill(os.getpid(), signal.SIGBUS)
    else:
        page = os.sysconf("SC_PAGE_SIZE")
        with open(scratch, "w+b") as f:
            f.truncate(4 * page)
            view = np.memmap(scratch, mode="r", shape=(4 * page,), dtype=np.uint8)
            f.truncate(page)
            library.expect_fault_at(ctypes.c_void_p(view.ctypes.data + 3 * page))
            view[3 * page]
    print("survived", flush=True)
"""


def comparable(stderr: str) -> str:
    # Thread identifiers and the list of loaded extension modules differ
    # from run to run and with loxbar loaded, and so does the C stack that
    # faulthandler prints from 3.14 on: a signal handed on passes through
    # loxbar's handler.
    stderr = re.sub(r"0x[0-9a-f]+", "0x_", stderr)
    return "\n".join(line for line in stderr.splitlines()
                     if not line.startswith("Extension modules:") and not line.lstrip().startswith("Binary file"))


@pytest.mark.parametrize(
    "order, fault",
    [
        ("faulthandler-later", "memmap"),
        ("faulthandler-later", "sent"),
        ("faulthandler-around", "memmap"),
        ("faulthandler-toggled", "memmap"),
        ("faulthandler-toggled", "sent"),
        # A Python handler returns, so a fault would recur forever, with
        # loxbar or without.
        ("python-handler", "sent"),
        ("native-handler", "memmap"),
        ("native-handler", "sent"),
        ("native-handler-nodefer-resethand", "memmap"),
        ("native-handler-nodefer-resethand", "sent"),
    ],
)
def test_handlers_installed_later(tmp_path, order, fault):
    content = HEADER + ROWS
    good = tmp_path / "good.sts"
    good.write_bytes(content)
    shrinking = tmp_path / f"data{MARKER}"
    shrinking.write_bytes(content)
    native = build_library(tmp_path, "native_handler", NATIVE_HANDLER)
    env = ending_by_a_signal(preloading(build_shim(tmp_path, 4 * PAGE + 100)))
    runs = {
        with_loxbar: run_child(LATER_HANDLERS, str(good), str(shrinking), str(tmp_path / "scratch"), native,
                               order, fault, with_loxbar, env=env, timeout=60)
        for with_loxbar in ("yes", "no")
    }
    with_loxbar, without = runs["yes"], runs["no"]
    lines = with_loxbar.stdout.splitlines()
    assert lines[:2] == [f"OSError {(shortened_text(str(shrinking)),)!r}", "still running (2000, 11)"], \
        with_loxbar.stderr
    assert lines[2:] == without.stdout.splitlines()
    assert with_loxbar.returncode == without.returncode, with_loxbar.stderr
    if not SANITIZED:  # the sanitizer's report of a fault varies in its own ways
        assert comparable(with_loxbar.stderr) == comparable(without.stderr)
    print(order, fault, without.returncode, without.stdout.splitlines())


# ---- a real race: another process cuts and restores the file ---------------

# Reads in a loop for a while and sorts every outcome; anything else fails.
READ_WHILE_CUT = """
    import json, sys, time
    import numpy as np
    import loxbar
    path, expected_path, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    expected = np.load(expected_path)
    times_expected, values_expected = expected["times"], expected["values"]
    lines = int(expected["lines"])
    shortened = path + ": the file was shortened while it was being read"
    prefix = "Invalid file " + path + " at line "
    outcomes = {"whole": 0, "prefix": 0, "shortened": 0, "cut row": 0}
    deadline = time.monotonic() + seconds
    calls = 0
    while calls < 4 or time.monotonic() < deadline:
        calls += 1
        try:
            times, values = loxbar.read_sts(path)
        except OSError as e:
            assert e.args == (shortened,), e.args
            outcomes["shortened"] += 1
            continue
        except ValueError as e:
            # The end was met inside a row: a cut row, or zeros that the cut
            # left in the page it fell in.
            (text,) = e.args
            assert text.startswith(prefix), text
            line = int(text[len(prefix):].split(":")[0])
            assert 1 <= line <= lines, text
            outcomes["cut row"] += 1
            continue
        # A file cut inside its last value reads that value shorter.
        n = len(times)
        assert np.array_equal(times.view(np.int64), times_expected[:n])
        assert np.array_equal(values[:n - 1].view(np.uint32), values_expected[:n - 1])
        assert np.array_equal(values[n - 1, :10].view(np.uint32), values_expected[n - 1, :10])
        outcomes["whole" if n == len(times_expected) else "prefix"] += 1
    print(json.dumps(outcomes))
"""

# Cuts the file at a point in its second half, lets it stay short for a
# moment, then writes the tail back; over and over until killed.
CUT_AND_RESTORE = """
    import os, random, sys, time
    path = sys.argv[1]
    content = open(path, "rb").read()
    rng = random.Random(11)
    fd = os.open(path, os.O_WRONLY)
    print("cutting", flush=True)
    while True:
        cut = rng.randrange(len(content) // 2, len(content))
        os.ftruncate(fd, cut)
        time.sleep(rng.uniform(0, 0.02))
        os.pwrite(fd, content[cut:], cut)
        time.sleep(rng.uniform(0, 0.02))
"""


def test_file_cut_by_another_process_while_read(tmp_path):
    content = HEADER + realistic_rows(420_000, 3)  # about 55 MB
    path = tmp_path / "cut.sts"
    path.write_bytes(content)
    times, values = loxbar.read_sts(str(path))
    expected = tmp_path / "expected.npz"
    np.savez(expected, times=times.view(np.int64), values=values.view(np.uint32),
             lines=content.count(b"\n"))
    del times, values
    with subprocess.Popen([sys.executable, "-c", textwrap.dedent(CUT_AND_RESTORE), str(path)],
                          stdout=subprocess.PIPE, text=True) as writer:
        try:
            assert writer.stdout.readline() == "cutting\n"
            out = run_child(READ_WHILE_CUT, str(path), str(expected), "5", timeout=600)
        finally:
            writer.kill()
    assert out.returncode == 0, out.stderr
    outcomes = json.loads(out.stdout)
    print(outcomes)
    # The cuts come often enough that some read meets one.
    assert outcomes["shortened"] > 0, outcomes
