"""loxbar_pydata on a local Dask cluster of worker processes: dask_frame
and xr.open_mfdataset over files that follow each other in time, with the
sample's header and with a record-style one. The workers import the
installed package; nothing is uploaded to them."""

import pickle
import subprocess
import sys

import numpy as np
import pytest
from test_pydata_header import RECORD_COLUMNS, RECORD_STYLE

import loxbar
import loxbar_pydata
from loxbar_pydata import _columns, _files
from conftest import ROOT, SAMPLE, VALUE_NAMES

HALF_HOUR = 57_600  # rows at 32 Hz


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    """Two hours of a generated day, as the header's and the data's bytes."""
    whole = tmp_path_factory.mktemp("day") / "whole.sts"
    subprocess.run([sys.executable, str(ROOT / "bench" / "generate_sts.py"), str(whole), "--rows", str(4 * HALF_HOUR)],
                   check=True)
    header = b"".join(_columns.raw_header(_files.Source.of(whole)))
    body = whole.read_bytes()[len(header):]
    whole.unlink()
    return header, body.splitlines(keepends=True)


@pytest.fixture(scope="module", params=["sample-header", "record-header"])
def hour_files(request, generated, tmp_path_factory):
    """Four files of half an hour each, following each other in time: the
    generated rows split at row boundaries, each part with the header."""
    header, lines = generated
    if request.param == "record-header":
        header = RECORD_STYLE
    folder = tmp_path_factory.mktemp(request.param)
    paths = []
    for i in range(4):
        path = folder / f"part{i}.sts"
        path.write_bytes(header + b"".join(lines[i * HALF_HOUR:(i + 1) * HALF_HOUR]))
        paths.append(path)
    names = VALUE_NAMES if request.param == "sample-header" else [c.name for c in RECORD_COLUMNS]
    return paths, names


@pytest.fixture(scope="module")
def client():
    pytest.importorskip("dask.dataframe")
    distributed = pytest.importorskip("distributed")
    with (distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0")
          as cluster, distributed.Client(cluster) as client):
        yield client


def eager_hourly(paths):
    import pandas as pd

    return pd.concat([loxbar_pydata.read_frame(p) for p in paths]).resample("1h").mean()


def test_dask_frame_per_hour_on_a_cluster(client, hour_files):
    import pandas as pd

    paths, names = hour_files
    frame = loxbar_pydata.dask_frame(paths)
    assert frame.npartitions == 4 and frame.known_divisions
    assert list(frame.columns) == names
    hourly = frame.resample("1h").mean().compute()
    assert len(hourly) == 2  # 230,400 samples 31.25 ms apart: two whole hours
    pd.testing.assert_frame_equal(hourly, eager_hourly(paths), check_exact=True)
    # Known divisions let a time slice read one file only.
    window = frame.loc["2014-10-02T00:40":"2014-10-02T00:41"]
    assert window.npartitions == 1
    pd.testing.assert_frame_equal(window.compute(),
                                  loxbar_pydata.read_frame(paths[1]).loc["2014-10-02T00:40":"2014-10-02T00:41"])


def test_dask_frame_with_the_callers_names(client, hour_files):
    paths, _ = hour_files
    names = [f"n{i}" for i in range(11)]
    frame = loxbar_pydata.dask_frame(paths[:2], names=names)
    assert list(frame.columns) == names
    assert np.array_equal(frame["n2"].compute().to_numpy(), np.concatenate(
        [loxbar.read_sts(str(p))[1][:, 2] for p in paths[:2]]))


@pytest.mark.parametrize("parallel", [False, True])  # opened here, or on the workers
def test_open_mfdataset_on_a_cluster(parallel, client, hour_files):
    xr = pytest.importorskip("xarray")
    paths, names = hour_files
    dataset = xr.open_mfdataset(paths, engine="loxbar", parallel=parallel)
    assert list(dataset.data_vars) == names
    assert list(dataset.indexes) == ["time"]
    for name in names:
        assert dataset[name].chunks == ((HALF_HOUR,) * 4,)
    # Lazy: the graph holds paths, not a file's values (57,600 float32 each).
    graph = dict(dataset[names[0]].data.__dask_graph__())
    assert len(pickle.dumps(graph)) < 20_000
    assert dataset[names[2]].attrs["units"] in ("nT", "NT")
    arrays = [loxbar.read_sts(str(p)) for p in paths]
    loaded = dataset.compute()
    assert np.array_equal(loaded["time"].values, np.concatenate([t for t, _ in arrays]))
    for i, name in enumerate(names):
        assert np.array_equal(loaded[name].values, np.concatenate([v[:, i] for _, v in arrays]))
    hourly = dataset.resample(time="1h").mean().compute()
    eager = eager_hourly(paths)
    assert np.array_equal(hourly["time"].values, eager.index.values)
    for name in names:
        # float32 sums taken chunk by chunk against pandas's float64 ones:
        # within float32's precision of the column's largest mean.
        expected_means = eager[name].to_numpy()
        scale = np.abs(expected_means).max()
        np.testing.assert_allclose(hourly[name].values, expected_means, rtol=1e-6, atol=1e-6 * scale)


def test_dask_frame_of_overlapping_files_has_unknown_divisions():
    pytest.importorskip("dask.dataframe")
    import dask

    with dask.config.set(scheduler="sync"):
        frame = loxbar_pydata.dask_frame([SAMPLE, SAMPLE])
        assert not frame.known_divisions
        assert np.array_equal(frame.compute().to_numpy(), np.concatenate([loxbar.read_sts(str(SAMPLE))[1]] * 2))
