"""Values come out as the nearest float, ties to even, whatever floating-point
environment the calling thread has: any rounding mode, flush-to-zero and
denormals-are-zero; and the caller's environment (mode, flushing, exception
flags) is as it was when the call returns, by a result or by an error.

The rounding mode is set through the C library with ctypes; flushing, which
has no C library call, by a small library that the test builds.
"""

import ctypes
import ctypes.util
import platform
import random
import subprocess
import sys

import numpy as np
import pytest

import loxbar
import reference
from c_library import build_library
from conftest import HEADER
from test_numeric import hard_cases
from test_row_layouts import near_halfway_texts

MACHINE = platform.machine()
# <fenv.h>'s values, which differ by architecture.
ROUNDING_MODES = {
    "x86_64": {"to-nearest": 0, "downward": 0x400, "upward": 0x800, "toward-zero": 0xC00},
    "aarch64": {"to-nearest": 0, "upward": 0x400000, "downward": 0x800000, "toward-zero": 0xC00000},
}.get(MACHINE)
EXCEPTION_FLAGS = {
    "x86_64": {"invalid": 0x01, "divide-by-zero": 0x04, "overflow": 0x08, "underflow": 0x10, "inexact": 0x20},
    "aarch64": {"invalid": 0x01, "divide-by-zero": 0x02, "overflow": 0x04, "underflow": 0x08, "inexact": 0x10},
}.get(MACHINE)
ALL_FLAGS = sum(EXCEPTION_FLAGS.values()) if EXCEPTION_FLAGS else 0

pytestmark = pytest.mark.skipif(ROUNDING_MODES is None, reason=f"no <fenv.h> values known for {MACHINE}")

libm = ctypes.CDLL(ctypes.util.find_library("m"))


def sensitive_content() -> bytes:
    """Rows of every kind users have, holding values whose float depends on
    the rounding: fixed-width columns whose widths change through the day,
    values written the shortest way by scripts, halfway points and their
    neighbours, long digit strings, the range's ends and subnormals."""
    rng = np.random.default_rng(19)
    cells: list[list[str]] = []
    for block in range(4):  # fixed widths, a different width per block
        width, decimals = [(9, 3), (11, 5), (8, 2), (12, 6)][block]
        for v in rng.normal(0, 3000, (60, 11)):
            cells.append([f"{x:{width}.{decimals}f}" for x in v])
    for v in rng.normal(0, 3000, (60, 11)).astype(np.float32):
        cells.append([repr(float(x)) for x in v])  # shortest round trip of the float32 as a double
        cells.append([f"{x:.9g}" for x in v])
    hard = hard_cases(random.Random(19), 60 * 11)
    cells += [hard[i:i + 11] for i in range(0, len(hard), 11)]
    for text in near_halfway_texts():  # the same row thrice, so that the learned layout reads it too
        cells += [[text.decode(), *["560.531"] * 10]] * 3
    tiny = ["1e-45", "7e-46", "1.4e-45", "2.1e-45", "1e-40", "1.1754942e-38", "1.17549435e-38",
            "1.1754943e-38", "-3e-39", "5.877472e-39", "3.4028235e38"]
    cells += [tiny] * 4
    lines = []
    for i, values in enumerate(cells):
        ms = 31_250 * i
        lines.append(f"2014 275 {ms // 3_600_000} {ms // 60_000 % 60} {ms // 1000 % 60} {ms % 1000} "
                     f"{275 + ms / 86_400_000:.9f} " + " ".join(values))
    return HEADER + ("\n".join(lines) + "\n").encode()


CONTENT = sensitive_content()


@pytest.fixture(scope="module")
def sensitive(tmp_path_factory):
    """The file's path and the model's value bit patterns."""
    path = tmp_path_factory.mktemp("environment") / "sensitive.sts"
    path.write_bytes(CONTENT)
    _, rows = reference.read(CONTENT, str(path))
    return str(path), np.array(rows, dtype=np.uint32)


FLUSHING = r"""
#if defined(__x86_64__)
#include <immintrin.h>
/* MXCSR: flush-to-zero is bit 15, denormals-are-zero bit 6. */
static const unsigned flush_bits = 0x8040;
static unsigned long read_control(void) { return _mm_getcsr(); }
static void write_control(unsigned long value) { _mm_setcsr((unsigned)value); }
#elif defined(__aarch64__)
/* FPCR: flush-to-zero is bit 24. */
static const unsigned long flush_bits = 1ul << 24;
static unsigned long read_control(void) { unsigned long v; __asm__ volatile("mrs %0, fpcr" : "=r"(v)); return v; }
static void write_control(unsigned long value) { __asm__ volatile("msr fpcr, %0" : : "r"(value)); }
#endif

void set_flushing(int on) {
  unsigned long control = read_control();
  write_control(on ? control | flush_bits : control & ~(unsigned long)flush_bits);
}

int flushing(void) { return (read_control() & flush_bits) == flush_bits; }

/* Half the smallest normal float: 0 when results are flushed. */
float halved_smallest_normal(void) {
  volatile float smallest = 1.17549435e-38f, half = 0.5f;
  return smallest * half;
}
"""


@pytest.fixture(scope="module")
def flushing_library(tmp_path_factory):
    library = ctypes.CDLL(build_library(tmp_path_factory.mktemp("flushing"), "flushing", FLUSHING))
    library.halved_smallest_normal.restype = ctypes.c_float
    return library


def read_values(path: str) -> np.ndarray:
    return loxbar.read_sts(path)[1].view(np.uint32)


def test_the_model_agrees_in_the_default_environment(sensitive):
    path, expected = sensitive
    assert libm.fegetround() == ROUNDING_MODES["to-nearest"]
    assert np.array_equal(read_values(path), expected)


@pytest.mark.parametrize("mode", ["downward", "upward", "toward-zero", "to-nearest"])
def test_every_rounding_mode(sensitive, mode):
    path, expected = sensitive
    default = read_values(path).copy()
    assert libm.fesetround(ROUNDING_MODES[mode]) == 0
    try:
        values = read_values(path)
        after = libm.fegetround()
    finally:
        libm.fesetround(ROUNDING_MODES["to-nearest"])
    assert after == ROUNDING_MODES[mode]
    assert np.array_equal(values, default)
    assert np.array_equal(values, expected)


def test_flush_to_zero_and_denormals_are_zero(sensitive, flushing_library):
    path, expected = sensitive
    flushing_library.set_flushing(1)
    try:
        flushed = flushing_library.halved_smallest_normal()  # the premise: this thread flushes
        values = read_values(path)
        still_flushing = flushing_library.flushing()
    finally:
        flushing_library.set_flushing(0)
    assert flushed == 0.0 and flushing_library.halved_smallest_normal() != 0.0
    assert still_flushing == 1
    assert np.array_equal(values, expected)
    subnormal = (expected & 0x7F800000 == 0) & (expected & 0x007FFFFF != 0)
    assert subnormal.sum() >= 8


# Calls that end in a result and in each kind of error, after converting
# values that raise flags (inexact at least; overflow and underflow in the
# tiny and huge rows).
ENDINGS = {
    "result": CONTENT,
    "bad-data-field": CONTENT + b"2014 275 23 59 59 999 x 1 2 3 4 5 6 7 8 9 10 1.5.\n",
    "no-data-rows": HEADER,
}


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("mode", ["upward", "to-nearest"])
@pytest.mark.parametrize("flushing", [1, 0], ids=["flushing", "not-flushing"])
@pytest.mark.parametrize("flags", [(), ("divide-by-zero",), ("invalid", "overflow")], ids=["none", "one", "two"])
def test_the_callers_environment_is_restored(sts, flushing_library, ending, mode, flushing, flags):
    path = sts(ENDINGS[ending])
    assert libm.fesetround(ROUNDING_MODES[mode]) == 0
    flushing_library.set_flushing(flushing)
    libm.feclearexcept(ALL_FLAGS)
    libm.feraiseexcept(sum(EXCEPTION_FLAGS[f] for f in flags))
    # What the caller holds: on aarch64 the C library raises overflow by an
    # addition that overflows, which raises inexact with it.
    raised = libm.fetestexcept(ALL_FLAGS)
    try:
        try:
            loxbar.read_sts(path)
        except ValueError:
            assert ending != "result"
        environment = libm.fegetround(), flushing_library.flushing(), libm.fetestexcept(ALL_FLAGS)
    finally:
        flushing_library.set_flushing(0)
        libm.fesetround(ROUNDING_MODES["to-nearest"])
        libm.feclearexcept(ALL_FLAGS)
    assert environment == (ROUNDING_MODES[mode], flushing, raised)


# A process's first call imports NumPy's C API and parses its version, Python
# code that raises the inexact flag; a test process has made its first call
# long before, so this one runs in a fresh interpreter.
# ctypes's first look-up of a function raises inexact too: all are looked up
# before the flags are cleared.
FIRST_CALL = """
import ctypes, ctypes.util, sys
import loxbar
path, mode, flags, call = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "call"
libm = ctypes.CDLL(ctypes.util.find_library("m"))
fesetround, fegetround, feclearexcept, fetestexcept = (
    libm.fesetround, libm.fegetround, libm.feclearexcept, libm.fetestexcept)
fesetround(mode)
feclearexcept(flags)
if call:
    try:
        loxbar.read_sts(path)
    except ValueError:
        pass
environment = fegetround(), fetestexcept(flags)
print(*environment)
"""


@pytest.mark.parametrize("ending", [*ENDINGS, "no-call"])
@pytest.mark.parametrize("mode", ["upward", "to-nearest"])
def test_a_first_call_raises_no_flag(sts, ending, mode):
    """"no-call": the check itself raises nothing."""
    path = sts(ENDINGS.get(ending, CONTENT))
    arguments = [path, str(ROUNDING_MODES[mode]), str(ALL_FLAGS), "skip" if ending == "no-call" else "call"]
    out = subprocess.run([sys.executable, "-c", FIRST_CALL, *arguments],
                         capture_output=True, text=True, check=True).stdout
    assert out.split() == [str(ROUNDING_MODES[mode]), "0"]
