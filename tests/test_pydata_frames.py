"""loxbar_pydata with pandas: frames of one file, means in a pool, float64
columns, and the row counts and time spans that place a file in time."""

import gzip
import io
from pathlib import Path

import numpy as np
import pytest
from conftest import ROW
from test_pydata_header import RECORD_COLUMNS, RECORD_STYLE

import loxbar
import loxbar_pydata
from loxbar_pydata import _dask

ROOT = Path(__file__).resolve().parent.parent
SAMPLE = ROOT / "examples" / "sample.sts"
VALUE_NAMES = ["bx", "by", "bz", "range", "x", "y", "z", "sigma_bx", "sigma_by", "sigma_bz", "b_total"]


@pytest.fixture(scope="module")
def expected():
    return loxbar.read_sts(str(SAMPLE))


@pytest.mark.parametrize("kind", [str, Path])
def test_read_frame(kind, expected):
    pytest.importorskip("pandas")
    frame = loxbar_pydata.read_frame(kind(str(SAMPLE)))
    times, values = expected
    assert list(frame.columns) == VALUE_NAMES
    assert frame.index.name == "time" and frame.index.dtype == "datetime64[ms]"
    assert np.array_equal(frame.index.values, times)
    assert frame.to_numpy().dtype == np.float32 and np.array_equal(frame.to_numpy(), values)


def test_read_frame_shares_the_readers_memory():
    pytest.importorskip("pandas")
    frame = loxbar_pydata.read_frame(SAMPLE)
    block = frame["bz"].to_numpy()
    while isinstance(block.base, np.ndarray):
        block = block.base
    # The reader's own array, whose buffers a capsule keeps alive.
    assert type(block.base).__name__ == "PyCapsule"


def test_read_frame_of_a_record_style_header_with_names_of_the_callers(sts, tmp_path):
    pytest.importorskip("pandas")
    path = sts(RECORD_STYLE + ROW + b"\n" + ROW.replace(b" 22 ", b" 53 ") + b"\n")
    frame = loxbar_pydata.read_frame(path)
    assert list(frame.columns) == [c.name for c in RECORD_COLUMNS]
    assert np.array_equal(frame.to_numpy(), loxbar.read_sts(path)[1])
    names = [f"n{i}" for i in range(11)]
    assert list(loxbar_pydata.read_frame(path, names=names).columns) == names


def test_read_frame_of_a_gz(expected, tmp_path):
    pd = pytest.importorskip("pandas")
    path = tmp_path / "sample.sts.gz"
    path.write_bytes(gzip.compress(SAMPLE.read_bytes()))
    pd.testing.assert_frame_equal(loxbar_pydata.read_frame(path), loxbar_pydata.read_frame(SAMPLE),
                                  check_exact=True)


def test_float64_columns_keep_the_written_digits(tmp_path):
    positions = loxbar_pydata.float64_columns(SAMPLE, [4, 5, 6])
    first = SAMPLE.read_text().splitlines()[len(loxbar_pydata.header_lines(SAMPLE))].split()
    assert positions.dtype == np.float64 and positions.shape == (1000, 3)
    assert positions[0].tolist() == [float(f) for f in first[11:14]]
    packed = tmp_path / "sample.sts.xz"
    import lzma

    packed.write_bytes(lzma.compress(SAMPLE.read_bytes()))
    assert np.array_equal(loxbar_pydata.float64_columns(packed, [4, 5, 6]), positions)


def test_means_of_many_in_a_pool_equals_the_loop(tmp_path):
    pd = pytest.importorskip("pandas")
    second = tmp_path / "second.sts"
    second.write_bytes(SAMPLE.read_bytes())
    pooled = loxbar_pydata.means_of_many([SAMPLE, second], workers=2)
    one = loxbar_pydata.read_frame(SAMPLE).resample("1s").mean()
    pd.testing.assert_frame_equal(pooled, pd.concat([one, one]), check_exact=True)
    pd.testing.assert_frame_equal(loxbar_pydata.means(SAMPLE), one, check_exact=True)
    assert len(one) == 32


# Row counting without the reader: every case against a model and the reader,
# with blocks small enough that line ends fall on block boundaries.
@pytest.mark.parametrize("body", [
    ROW + b"\n",
    ROW,  # no line feed at the end
    ROW + b"\r\n" + ROW + b"\r\n",
    b"\n\n" + ROW + b"\n\n\n" + ROW + b"\n\n",  # empty lines before, between and after
    b"\r\n\r\n" + ROW + b"\r\n\r",  # lines of one CR are empty, also at the end
    ROW + b"\n" + ROW + b"\r",
])
@pytest.mark.parametrize("block", [1, 2, 3, 7, 1 << 24])
def test_count_rows(body, block, monkeypatch, sts):
    monkeypatch.setattr(_dask, "BLOCK", block)
    model = sum(1 for line in body.split(b"\n") if line.removesuffix(b"\r"))
    assert _dask.count_rows(io.BytesIO(body)) == model
    path = sts(b"OBJECT\nEND_OBJECT\n" + body)
    assert len(loxbar.read_sts(path)[0]) == model
    assert loxbar_pydata.summary(path).rows == model


def test_summary_matches_the_reader(expected):
    times, _ = expected
    assert loxbar_pydata.summary(SAMPLE) == (len(times), times[0], times[-1])


@pytest.mark.parametrize("fields", [
    b"2024 367 0 0 0 0", b"2014 275 24 0 0 0", b"2014 275 0 -1 0 0", b"2014 1 0 0 59 1999",
])
def test_summary_times_carry_as_the_readers(fields, sts):
    path = sts(b"OBJECT\nEND_OBJECT\n" + fields + b" 0 1 2 3 4 5 6 7 8 9 10 11\n")
    times, _ = loxbar.read_sts(path)
    assert loxbar_pydata.summary(path) == (1, times[0], times[0])


def test_summary_of_a_header_only_day(sts):
    path = sts(b"OBJECT\nEND_OBJECT\n\n")
    with pytest.raises(loxbar_pydata.NoDataRowsError, match=f"^Invalid file {path}: no data rows found$"):
        loxbar_pydata.summary(path)
