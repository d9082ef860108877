import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

import loxbar  # noqa: E402
import reference  # noqa: E402

# A test build (LOXBAR_TEST_HOOKS=ON) can force each kernel set the processor
# runs and count which path read each row; other builds run the processor's
# choice alone, and the tests that count paths skip.
TEST_HOOKS = hasattr(loxbar, "_take_counts")
KERNEL_SETS = loxbar._kernel_sets() if TEST_HOOKS else ["chosen"]
needs_test_hooks = pytest.mark.skipif(not TEST_HOOKS, reason="needs a test build (LOXBAR_TEST_HOOKS=ON)")
# The kernel sets that read a head or a tail no layout reads by its byte
# classes, before the scanner.
CLASS_SETS = {"avx2"}

ROOT = Path(__file__).resolve().parent.parent
# The shipped sample and the names its header gives the eleven values.
SAMPLE = ROOT / "examples" / "sample.sts"
VALUE_NAMES = ["bx", "by", "bz", "range", "x", "y", "z", "sigma_bx", "sigma_by", "sigma_bz", "b_total"]

HEADER = b"OBJECT = FILE\n  DATA = x\nEND_OBJECT = FILE\n"
# Eighteen fields: six time fields, field 7, eleven values.
ROW = b"2014 275 0 0 0 22 275.000000255 1 2 3 4 5 6 7 8 9 10 11"


def row(*fields) -> bytes:
    return b" ".join(f if isinstance(f, bytes) else str(f).encode() for f in fields)


@pytest.fixture(scope="session")
def sample_arrays():
    """read_sts's arrays for the shipped sample, which the other readers must equal."""
    return loxbar.read_sts(str(SAMPLE))


@pytest.fixture
def sts(tmp_path):
    """Writes bytes to a fresh file and returns its path as a str."""
    counter = iter(range(1_000_000))

    def write(content: bytes, name: str | None = None) -> str:
        path = tmp_path / (name or f"f{next(counter)}.sts")
        path.write_bytes(content)
        return str(path)

    return write


def check_against_model(sts, content: bytes):
    """The file read by loxbar and by the exact model: the same times and bits."""
    import numpy as np  # here: a leg runs the suite's NumPy-free part without it

    path = sts(content)
    expected_times, expected_rows = reference.read(content, path)
    times, values = loxbar.read_sts(path)
    assert times.view(np.int64).tolist() == expected_times
    assert values.view(np.uint32).tolist() == expected_rows


def message_as_the_model_words_it(sts, content: bytes) -> str:
    """The file fails in loxbar with the exact model's message, which is returned."""
    path = sts(content)
    with pytest.raises(reference.ReaderError) as model:
        reference.read(content, path)
    with pytest.raises(ValueError) as caught:
        loxbar.read_sts(path)
    assert caught.value.args == (str(model.value),)
    return str(model.value)


@pytest.fixture(params=KERNEL_SETS)
def kernel_set(request):
    """Runs the test on each kernel set; the counters start from zero."""
    if TEST_HOOKS:
        loxbar._use_kernel_set(request.param)
        loxbar._take_counts()
    yield request.param
    if TEST_HOOKS:
        loxbar._use_kernel_set("")


def take_counts() -> dict[str, int]:
    return loxbar._take_counts()


def open_descriptors() -> set[str]:
    return set(os.listdir("/proc/self/fd"))


def mapped_regions() -> list[str]:
    with open("/proc/self/maps") as maps:
        return [line for line in maps if ".sts" in line]


# The long exact-model tiers: tens of thousands of decimals and a 2 MB file
# rounded with exact rational arithmetic in Python. They meet only the
# scanner and the conversions, code that is the same in every build of one
# interpreter, so a CI run that has already run them on an interpreter sets
# LOXBAR_EXACT_MODEL=done for its other builds there (NumPy versions, forced
# kernel sets), and they are skipped.
EXACT_MODEL_TIERS = (
    "test_numeric.py::test_differential_against_exact_rounding",
    "test_rows.py::test_large_file_matches_the_reference_model",
)


def pytest_collection_modifyitems(config, items):
    if os.environ.get("LOXBAR_EXACT_MODEL") != "done":
        return
    skip = pytest.mark.skip(reason="the exact model ran in another leg on this interpreter")
    for item in items:
        if item.nodeid.endswith(EXACT_MODEL_TIERS):
            item.add_marker(skip)
