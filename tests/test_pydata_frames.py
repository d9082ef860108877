"""loxbar_pydata with pandas: frames of one file, means in a pool, float64
columns, and the row count and time span that place a file in time."""

import gzip
from pathlib import Path

import numpy as np
import pytest
from conftest import ROW, SAMPLE, VALUE_NAMES
from test_pydata_header import RECORD_COLUMNS, RECORD_STYLE

import loxbar
import loxbar_pydata



@pytest.mark.parametrize("kind", [str, Path])
def test_read_frame(kind, sample_arrays):
    pytest.importorskip("pandas")
    frame = loxbar_pydata.read_frame(kind(str(SAMPLE)))
    times, values = sample_arrays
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


def test_read_frame_of_a_gz(sample_arrays, tmp_path):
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


def test_summary_matches_the_reader(sample_arrays):
    times, _ = sample_arrays
    assert loxbar_pydata.summary(SAMPLE) == (len(times), times[0], times[-1])


def test_summary_of_a_header_only_day(sts):
    path = sts(b"OBJECT\nEND_OBJECT\n\n")
    with pytest.raises(loxbar_pydata.NoDataRowsError, match=f"^Invalid file {path}: no data rows found$"):
        loxbar_pydata.summary(path)
