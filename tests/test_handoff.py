"""The result arrays: types, layout, ownership and lifetime."""

import ctypes
import gc
import os
import threading

import numpy as np
import pytest

import loxbar
import reference
from conftest import HEADER, ROW, row


def test_one_row_layout(sts):
    result = loxbar.read_sts(sts(HEADER + ROW))
    assert type(result) is tuple and len(result) == 2
    times, values = result
    assert times.dtype == np.dtype("datetime64[ms]") and times.dtype.byteorder in "=<"
    assert values.dtype == np.float32 and values.dtype.byteorder in "=<"
    assert (times.shape, times.strides) == ((1,), (8,))
    assert (values.shape, values.strides) == ((1, 11), (44, 4))
    for array in result:
        assert type(array) is np.ndarray
        assert array.flags.c_contiguous and array.flags.aligned and array.flags.writeable
        assert not array.flags.owndata
        assert array.base is not None and not isinstance(array.base, np.ndarray)
    assert values.tolist() == [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]]


def test_epoch_row_is_datetime_zero(sts):
    times, _ = loxbar.read_sts(sts(HEADER + row(1970, 1, 0, 0, 0, 0, "x", *[0] * 11)))
    assert times[0] == np.datetime64(0, "ms")
    assert times.view(np.int64).tolist() == [0]


def test_values_by_row_and_column(sts):
    lines = [row(1970, 1, 0, 0, 0, r, "x", *[f"{r}.{c}" for c in range(11)]) for r in range(5)]
    _, values = loxbar.read_sts(sts(HEADER + b"\n".join(lines)))
    for r in range(5):
        for c in range(11):
            assert values[r, c].view(np.uint32) == reference.decimal_bits(f"{r}.{c}".encode())


def test_writing_into_arrays_leaves_the_file_alone(sts):
    content = HEADER + ROW
    path = sts(content)
    times, values = loxbar.read_sts(path)
    values[:] = -1
    times[:] = np.datetime64(5, "ms")
    with open(path, "rb") as f:
        assert f.read() == content
    assert loxbar.read_sts(path)[1].tolist()[0][0] == 1


def test_time_dtype_is_shared_between_calls(sts):
    path = sts(HEADER + ROW)
    assert loxbar.read_sts(path)[0].dtype is loxbar.read_sts(path)[0].dtype


# Under AddressSanitizer the C allocator's figures say nothing (its own
# allocator and quarantine stand in); that leg checks leaks with LeakSanitizer.
c_heap_figures = pytest.mark.skipif(
    bool(os.environ.get("LOXBAR_SANITIZER")), reason="the sanitizer's allocator replaces malloc"
)


def heap_in_use():
    libc = ctypes.CDLL(None)

    class MallInfo2(ctypes.Structure):
        _fields_ = [(n, ctypes.c_size_t) for n in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]

    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.hblkhd + info.uordblks


@c_heap_figures
def test_buffers_live_as_long_as_a_view(sts):
    # The C allocator holds each buffer for exactly as long as a view of its
    # array lives: a slice of the values keeps the whole value buffer.
    line = b"2014 275 0 0 0 22 x 1 2 3 4 5 6 7 8 9 10 11\n"
    path = sts(HEADER + line * (20_000_000 // len(line)))
    gc.collect()
    before = heap_in_use()
    times, values = loxbar.read_sts(path)
    time_bytes, value_bytes = times.nbytes, values.nbytes
    assert heap_in_use() - before >= time_bytes + value_bytes
    corner = values[-2:, 3:5]
    del times, values
    gc.collect()
    assert heap_in_use() - before >= value_bytes
    assert corner.tolist() == [[4, 5], [4, 5]]
    del corner
    gc.collect()
    assert heap_in_use() - before < 1_000_000


@c_heap_figures
def test_repeated_reads_do_not_grow_memory(sts):
    path = sts(HEADER + (ROW + b"\n") * 5000)
    for _ in range(20):
        loxbar.read_sts(path)
    gc.collect()
    before = heap_in_use()
    for _ in range(200):
        loxbar.read_sts(path)
    gc.collect()
    assert heap_in_use() - before < 200_000


def test_concurrent_calls_agree(sts):
    paths = [sts(HEADER + b"\n".join(row(2000 + k, i, 0, 0, 0, i, "x", *[i + k] * 11) for i in range(2000)))
             for k in range(3)]
    expected = [tuple(a.tobytes() for a in loxbar.read_sts(p)) for p in paths]
    failures = []

    def work(k):
        for _ in range(20):
            got = tuple(a.tobytes() for a in loxbar.read_sts(paths[k % 3]))
            if got != expected[k % 3]:
                failures.append(k)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
