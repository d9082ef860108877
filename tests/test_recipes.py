"""examples/recipes.py: header metadata, pandas and xarray, many files, and
Dask on a local cluster of worker processes."""

import io
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import loxbar

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
SAMPLE = EXAMPLES / "sample.sts"
sys.path.insert(0, str(EXAMPLES))

import recipes  # noqa: E402

VALUE_NAMES = ["bx", "by", "bz", "range", "x", "y", "z", "sigma_bx", "sigma_by", "sigma_bz", "b_total"]
HALF_HOUR = 57_600  # rows at 32 Hz


@pytest.fixture(scope="module")
def expected():
    return loxbar.read_sts(str(SAMPLE))


@pytest.fixture(scope="module")
def hour_files(tmp_path_factory):
    """Four files of half an hour each, following each other in time: one
    generated file split at row boundaries, each part with the header."""
    folder = tmp_path_factory.mktemp("hours")
    whole = folder / "whole.sts"
    subprocess.run([sys.executable, str(ROOT / "bench" / "generate_sts.py"), str(whole), "--rows", str(4 * HALF_HOUR)],
                   check=True)
    header = b"".join(recipes.raw_header(whole))
    lines = whole.read_bytes()[len(header):].splitlines(keepends=True)
    whole.unlink()
    paths = []
    for i in range(4):
        path = folder / f"part{i}.sts"
        path.write_bytes(header + b"".join(lines[i * HALF_HOUR:(i + 1) * HALF_HOUR]))
        paths.append(str(path))
    return paths


def test_columns_come_from_the_header():
    described = recipes.columns(SAMPLE)
    assert [c.name for c in described] == VALUE_NAMES
    units = {c.name: c.unit for c in described}
    assert units["bx"] == units["b_total"] == units["sigma_bz"] == "nT"
    assert units["x"] == units["z"] == "km" and units["range"] is None
    assert all(c.description for c in described)


def test_header_ends_where_the_reader_ends_it(sts):
    # The reader's rule, not the block structure: the DESCRIPTION line holds
    # OBJECT and so opens, and a line holding both keywords only closes.
    header = (b"OBJECT = A\n  OBJECT = B\n    DESCRIPTION = \"an OBJECT\"\n  END_OBJECT = B\n"
              b"  NOTE = \"END_OBJECT OBJECT\"\nEND_OBJECT = A\n")
    path = sts(header + ROW + b"\n")
    assert len(recipes.header_lines(path)) == 6
    assert loxbar.read_sts(path)[0].shape == (1,)


def test_generator_writes_the_sample_header():
    sys.path.insert(0, str(ROOT / "bench"))
    import generate_sts

    assert SAMPLE.read_text().startswith(generate_sts.HEADER.format(rows=1000))
    assert len(recipes.header_lines(SAMPLE)) == generate_sts.HEADER.count("\n")


def test_dataframe_recipe(expected):
    pytest.importorskip("pandas")
    frame = recipes.to_dataframe(SAMPLE)
    times, values = expected
    assert list(frame.columns) == VALUE_NAMES
    assert frame.index.name == "time" and np.array_equal(frame.index.values, times)
    assert np.array_equal(frame.to_numpy(), values)


def test_dataset_recipe(expected):
    pytest.importorskip("xarray")
    dataset = recipes.to_dataset(SAMPLE)
    times, values = expected
    assert np.array_equal(dataset["time"].values, times)
    assert np.array_equal(dataset["bz"].values, values[:, 2])
    assert dataset["bz"].attrs == {"units": "nT", "long_name": "Magnetic field, Z component"}
    assert "units" not in dataset["range"].attrs


def test_float64_columns_keep_the_written_digits():
    positions = recipes.float64_columns(SAMPLE, [4, 5, 6])
    first = SAMPLE.read_text().splitlines()[len(recipes.header_lines(SAMPLE))].split()
    assert positions.dtype == np.float64
    assert positions[0].tolist() == [float(f) for f in first[11:14]]


def test_read_many_joins_in_order(expected, tmp_path):
    times, values = expected
    second = tmp_path / "second.sts"
    second.write_bytes(SAMPLE.read_bytes())
    for progress in (False, True):
        all_times, all_values = recipes.read_many([SAMPLE, second], progress=progress)
        assert np.array_equal(all_times, np.concatenate([times, times]))
        assert np.array_equal(all_values, np.concatenate([values, values]))


def test_means_of_many_in_a_pool_equals_the_loop(tmp_path):
    pd = pytest.importorskip("pandas")
    second = tmp_path / "second.sts"
    second.write_bytes(SAMPLE.read_bytes())
    pooled = recipes.means_of_many([SAMPLE, second], workers=2)
    one = recipes.to_dataframe(SAMPLE).resample("1s").mean()
    pd.testing.assert_frame_equal(pooled, pd.concat([one, one]), check_exact=True)
    assert len(one) == 32


# Row counting without the reader: every case against a model and the reader,
# with blocks small enough that line ends fall on block boundaries.
ROW = b"2014 275 0 0 0 0 275.0 1 2 3 4 5 6 7 8 9 10 11"


@pytest.mark.parametrize("body", [
    ROW + b"\n",
    ROW,  # no line feed at the end
    ROW + b"\r\n" + ROW + b"\r\n",
    b"\n\n" + ROW + b"\n\n\n" + ROW + b"\n\n",  # empty lines before, between and after
    b"\r\n\r\n" + ROW + b"\r\n\r" ,  # lines of one CR are empty, also at the end
    ROW + b"\n" + ROW + b"\r",
])
@pytest.mark.parametrize("block", [1, 2, 3, 7, 1 << 24])
def test_count_rows(body, block, monkeypatch, sts):
    monkeypatch.setattr(recipes, "BLOCK", block)
    model = sum(1 for line in body.split(b"\n") if line.removesuffix(b"\r"))
    assert recipes.count_rows(io.BytesIO(body)) == model
    path = sts(b"OBJECT\nEND_OBJECT\n" + body)
    assert len(loxbar.read_sts(path)[0]) == model
    assert recipes.summary(path).rows == model


def test_summary_matches_the_reader(expected):
    times, _ = expected
    assert recipes.summary(SAMPLE) == (len(times), times[0], times[-1])


# Dask ----------------------------------------------------------------------

@pytest.fixture(scope="module")
def client():
    pytest.importorskip("dask.dataframe")
    distributed = pytest.importorskip("distributed")
    with (distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0")
          as cluster, distributed.Client(cluster) as client):
        # The workers are fresh processes: they import recipes by name.
        client.upload_file(str(EXAMPLES / "recipes.py"))
        yield client


def eager_hourly(paths):
    import pandas as pd

    return pd.concat([recipes.to_dataframe(p) for p in paths]).resample("1h").mean()


def test_dask_frame_per_hour_on_a_cluster(client, hour_files):
    import pandas as pd

    frame = recipes.dask_frame(hour_files)
    assert frame.npartitions == 4 and frame.known_divisions
    assert list(frame.columns) == VALUE_NAMES
    hourly = frame.resample("1h").mean().compute()
    assert len(hourly) == 2  # 230,400 samples 31.25 ms apart: two whole hours
    pd.testing.assert_frame_equal(hourly, eager_hourly(hour_files), check_exact=True)
    # Known divisions let a time slice read one file only.
    window = frame.loc["2014-10-02T00:40":"2014-10-02T00:41"]
    assert window.npartitions == 1
    pd.testing.assert_frame_equal(window.compute(), recipes.to_dataframe(hour_files[1]).loc["2014-10-02T00:40":"2014-10-02T00:41"])


def test_dask_dataset_on_a_cluster(client, hour_files):
    pytest.importorskip("xarray")
    dataset = recipes.dask_dataset(hour_files)
    assert dataset["bx"].chunks == ((HALF_HOUR,) * 4,)
    assert dataset["b_total"].attrs["units"] == "nT"
    times, values = loxbar.read_sts(hour_files[1])
    part = dataset.isel(time=slice(HALF_HOUR - 2, HALF_HOUR + 3)).compute()
    assert np.array_equal(part["time"].values[2:], times[:3])
    assert np.array_equal(part["bz"].values[2:], values[:3, 2])
    hourly = dataset.set_xindex("time").resample(time="1h").mean().compute()
    eager = eager_hourly(hour_files)
    assert np.array_equal(hourly["time"].values, eager.index.values)
    for name in VALUE_NAMES:
        # float32 sums taken chunk by chunk against pandas's float64 ones:
        # within float32's precision of the column's largest mean.
        expected_means = eager[name].to_numpy()
        scale = np.abs(expected_means).max()
        np.testing.assert_allclose(hourly[name].values, expected_means, rtol=1e-6, atol=1e-6 * scale)


def test_dask_frame_of_overlapping_files_has_unknown_divisions(expected):
    pytest.importorskip("dask.dataframe")
    import dask

    with dask.config.set(scheduler="sync"):
        frame = recipes.dask_frame([SAMPLE, SAMPLE])
        assert not frame.known_divisions
        assert np.array_equal(frame.compute().to_numpy(), np.concatenate([expected[1]] * 2))
