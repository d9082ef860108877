"""The xarray backend, engine "loxbar", on one file at a time."""

import gzip
import io
import os
from pathlib import Path

import numpy as np
import pytest
from conftest import ROW, SAMPLE, VALUE_NAMES
from test_pydata_header import RECORD_COLUMNS, RECORD_STYLE

import loxbar
from loxbar_pydata import _files, xarray_backend

xr = pytest.importorskip("xarray")



@pytest.fixture
def reads(monkeypatch):
    """The paths read_sts is called with, from an empty cache on."""
    monkeypatch.setattr(xarray_backend, "_cache", type(xarray_backend._cache)())
    called = []
    real_read = loxbar.read_sts
    monkeypatch.setattr(_files.loxbar, "read_sts", lambda p: called.append(p) or real_read(p))
    return called


@pytest.mark.parametrize("engine", ["loxbar", None])  # None: guessed from the name
@pytest.mark.parametrize("kind", [str, Path])
def test_open_dataset(engine, kind, sample_arrays, reads):
    times, values = sample_arrays
    with xr.open_dataset(kind(str(SAMPLE)), engine=engine) as dataset:
        assert list(dataset.data_vars) == VALUE_NAMES
        assert list(dataset.indexes) == ["time"] and dataset.indexes["time"].dtype == "datetime64[ms]"
        assert np.array_equal(dataset["time"].values, times)
        for i, name in enumerate(VALUE_NAMES):
            assert dataset[name].dtype == np.float32
            assert np.array_equal(dataset[name].values, values[:, i])
        assert dataset["bz"].attrs == {"units": "nT", "long_name": "Magnetic field, Z component"}
        assert dataset["range"].attrs == {"long_name": "Instrument range code, 0 (most sensitive) to 8; no unit"}
        start, end = np.datetime64("2014-10-02T00:00:10"), np.datetime64("2014-10-02T00:00:10.100")
        window = dataset.sel(time=slice(start, end))
        assert np.array_equal(window["bx"].values, values[(times >= start) & (times <= end), 0])
    assert reads == [str(SAMPLE)]  # one read for the index and every variable


def test_variables_are_read_when_used(sample_arrays, reads):
    times, values = sample_arrays
    dataset = xr.open_dataset(SAMPLE, engine="loxbar")
    xarray_backend._cache.clear()
    assert np.array_equal(dataset["by"][10:20].values, values[10:20, 1])
    assert np.array_equal(dataset["bx"].values[::-1], values[::-1, 0])
    assert reads == [str(SAMPLE)] * 2


def test_a_variable_is_a_copy(sample_arrays):
    dataset = xr.open_dataset(SAMPLE, engine="loxbar").load()
    dataset["bx"].values[0] = 1e6
    again = xr.open_dataset(SAMPLE, engine="loxbar")
    assert again["bx"].values[0] == sample_arrays[1][0, 0]


@pytest.mark.parametrize("dropped, left", [
    ("bx", VALUE_NAMES[1:]),
    (["b_total", "range"], [n for n in VALUE_NAMES if n not in ("b_total", "range")]),
    (["time"], VALUE_NAMES),
])
def test_drop_variables(dropped, left):
    dataset = xr.open_dataset(SAMPLE, engine="loxbar", drop_variables=dropped)
    assert list(dataset.data_vars) == left
    assert ("time" in dataset.coords) == ("time" not in dropped)


def test_record_style_names_units_and_the_callers(sts):
    path = sts(RECORD_STYLE + ROW + b"\n")
    dataset = xr.open_dataset(path, engine="loxbar")
    assert list(dataset.data_vars) == [c.name for c in RECORD_COLUMNS]
    assert dataset["ob_bz"].attrs == {"units": "nT"} and dataset["ob_bx"].attrs["long_name"] == "Field X"
    assert "units" not in dataset["ob_br"].attrs
    named = xr.open_dataset(path, engine="loxbar", names=[f"n{i}" for i in range(11)], units={"n3": "code"})
    assert named["n3"].attrs == {"units": "code"} and named["n2"].attrs == {"units": "nT"}


def test_compressed(sample_arrays, tmp_path):
    path = tmp_path / "sample.sts.gz"
    path.write_bytes(gzip.compress(SAMPLE.read_bytes()))
    xr.testing.assert_identical(xr.open_dataset(path).load(), xr.open_dataset(SAMPLE).load())


@pytest.mark.parametrize("name, guessed", [
    ("day.sts", True), ("DAY.STS", True), ("day.sts.gz", True), ("day.sts.bz2", True), ("day.sts.xz", True),
    ("day.sts.zst", True), ("day.nc", False), ("day.gz", False), ("day.sts.zip", False), ("sts", False),
])
def test_guess_can_open(name, guessed):
    backend = xarray_backend.LoxbarBackendEntrypoint()
    assert backend.guess_can_open(name) is guessed
    assert backend.guess_can_open(Path(name)) is guessed
    assert backend.guess_can_open(io.BytesIO(b"")) is False


def test_the_backend_is_registered():
    assert isinstance(xr.backends.list_engines()["loxbar"], xarray_backend.LoxbarBackendEntrypoint)


def test_file_objects_are_refused():
    with pytest.raises(TypeError, match="engine 'loxbar' reads files by path, not BytesIO"):
        xr.open_dataset(io.BytesIO(SAMPLE.read_bytes()), engine="loxbar")


def test_a_file_that_changed_since_opening(tmp_path):
    path = tmp_path / "day.sts"
    path.write_bytes(SAMPLE.read_bytes())
    dataset = xr.open_dataset(path, engine="loxbar")
    path.write_bytes(SAMPLE.read_bytes() + ROW + b"\n")
    os.utime(path, ns=(1, 1))
    with pytest.raises(ValueError, match=f"^{path}: the file changed since it was opened"):
        dataset["bx"].values
