"""Large and degenerate inputs, and first use raced from several threads."""

import subprocess
import sys
import textwrap

import numpy as np
import pytest

import loxbar
from conftest import HEADER, ROW


def test_line_of_tens_of_megabytes(sts):
    # One data line of 30 MB: the scan of a field is bounded by the line, not
    # by its length, and the eleventh value is followed by far too much.
    huge = HEADER + ROW + b" " + b"7" * 30_000_000 + b"\n"
    with pytest.raises(ValueError, match=r"at line 4: too many fields$"):
        loxbar.read_sts(sts(huge))
    spaced = HEADER + ROW.replace(b" x ", b" " + b"x" * 10_000_000 + b" " * 10_000_000)
    assert loxbar.read_sts(sts(spaced))[1].tolist() == [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]]


def test_long_numbers_in_a_row(sts):
    digits = b"0" * 5_000_000 + b"1." + b"0" * 5_000_000 + b"1"
    line = ROW.replace(b" 11", b" " + digits)
    _, values = loxbar.read_sts(sts(HEADER + line))
    assert values[0, 10] == np.float32(1.0)


def test_hundreds_of_thousands_of_empty_lines(sts):
    content = HEADER + b"\n" * 300_000 + b"\r\n" * 200_000 + ROW + b"\n" + b"\n" * 100_000 + b"bad\n"
    with pytest.raises(ValueError, match=r"at line 600005: bad year$"):
        loxbar.read_sts(sts(content))


def test_header_of_a_million_lines(sts):
    content = b"OBJECT\n" + b"  KEY = VALUE\n" * 1_000_000 + b"END_OBJECT\n" + ROW
    times, _ = loxbar.read_sts(sts(content))
    assert times.shape == (1,)
    with pytest.raises(ValueError, match=r": header END_OBJECT not found$"):
        loxbar.read_sts(sts(b"OBJECT\n" * 1_000_000))


FIRST_USE_RACE = textwrap.dedent(
    """
    import sys, threading
    import loxbar
    paths = sys.argv[1:]
    barrier = threading.Barrier(16)
    results = [None] * 16
    def work(k):
        barrier.wait()
        t, v = loxbar.read_sts(paths[k % len(paths)])
        results[k] = (t.dtype, t.tobytes(), v.tobytes())
    threads = [threading.Thread(target=work, args=(k,)) for k in range(16)]
    for t in threads: t.start()
    for t in threads: t.join()
    import numpy as np
    single = [tuple(a.tobytes() for a in loxbar.read_sts(p)) for p in paths]
    assert all(r[1:] == single[k % len(paths)] for k, r in enumerate(results)), "results differ"
    assert len({id(r[0]) for r in results}) == 1, "dtype objects differ"
    assert results[0][0] == np.dtype("datetime64[ms]")
    print("ok")
    """
)


def test_first_use_raced_in_a_fresh_interpreter(sts):
    # NumPy's table and the datetime descriptor are made by whichever thread
    # gets there first; every thread must see the same ones.
    rows = b"\n".join(ROW.replace(b"2014", str(2000 + i).encode()) for i in range(500))
    paths = [sts(HEADER + rows), sts(HEADER + rows.replace(b" 11", b" 12"))]
    for _ in range(3):
        out = subprocess.run([sys.executable, "-c", FIRST_USE_RACE, *paths],
                             capture_output=True, text=True, timeout=120)
        assert (out.returncode, out.stdout.strip()) == (0, "ok"), out.stderr
