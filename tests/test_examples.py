"""The README's recipes and example scripts, run as a user would."""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import loxbar

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
SAMPLE = EXAMPLES / "sample.sts"
sys.path.insert(0, str(EXAMPLES))

import recipes  # noqa: E402


@pytest.fixture(scope="module")
def expected():
    return loxbar.read_sts(str(SAMPLE))


def test_quickstart_reads_the_sample():
    out = subprocess.run([sys.executable, str(EXAMPLES / "quickstart.py")], capture_output=True, text=True, check=True)
    assert out.stdout.startswith("sample.sts: 1000 rows\n")


def test_plot_writes_a_png(tmp_path):
    pytest.importorskip("matplotlib")
    out = tmp_path / "field.png"
    subprocess.run([sys.executable, str(EXAMPLES / "plot_field.py"), str(SAMPLE), str(out)], check=True,
                   capture_output=True)
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_dataframe_recipe(expected):
    pytest.importorskip("pandas")
    frame = recipes.to_dataframe(SAMPLE)
    times, values = expected
    assert list(frame.columns) == recipes.COLUMNS
    assert frame.index.name == "time" and np.array_equal(frame.index.values, times)
    assert np.array_equal(frame.to_numpy(), values)


def test_dataset_recipe(expected):
    pytest.importorskip("xarray")
    dataset = recipes.to_dataset(SAMPLE)
    times, values = expected
    assert np.array_equal(dataset["time"].values, times)
    assert np.array_equal(dataset["bz"].values, values[:, 2])


def test_process_pool_recipe(expected, tmp_path):
    times, values = expected
    second = tmp_path / "second.sts"
    second.write_bytes(SAMPLE.read_bytes())
    all_times, all_values = recipes.read_many([SAMPLE, second], workers=2)
    assert np.array_equal(all_times, np.concatenate([times, times]))
    assert np.array_equal(all_values, np.concatenate([values, values]))


def test_dask_recipe(expected):
    pytest.importorskip("dask.array")
    _, values = expected
    lazy = recipes.read_many_dask([SAMPLE, SAMPLE])
    assert np.array_equal(lazy.compute(scheduler="sync"), np.concatenate([values, values]))
