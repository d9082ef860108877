"""Recipes: loxbar's arrays in pandas and xarray, and many files at once.

Each function is small enough to copy into a notebook; tests/test_recipes.py
runs them all.
"""

from __future__ import annotations

from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np

import loxbar

# The eleven columns of the sample files; name yours after your instrument.
COLUMNS = ["bx", "by", "bz", "range", "x", "y", "z", "sigma_bx", "sigma_by", "sigma_bz", "b_total"]


def to_dataframe(path: str | Path, columns: list[str] = COLUMNS):
    """A pandas DataFrame indexed by time. The values are not copied."""
    import pandas as pd

    times, values = loxbar.read_sts(str(path))
    return pd.DataFrame(values, index=pd.DatetimeIndex(times, name="time"), columns=columns, copy=False)


def to_dataset(path: str | Path, columns: list[str] = COLUMNS):
    """An xarray Dataset with one variable per column along a time dimension."""
    import xarray as xr

    times, values = loxbar.read_sts(str(path))
    return xr.Dataset({name: ("time", values[:, i]) for i, name in enumerate(columns)}, coords={"time": times})


def read_many(paths: list[str | Path], workers: int | None = None) -> tuple[np.ndarray, np.ndarray]:
    """Read files in parallel processes and join them in the order given.

    read_sts holds the interpreter lock while it reads, so threads would run
    one at a time; processes read side by side.
    """
    with ProcessPoolExecutor(max_workers=workers) as pool:
        parts = list(pool.map(loxbar.read_sts, [str(p) for p in paths]))
    return np.concatenate([t for t, _ in parts]), np.concatenate([v for _, v in parts])


def read_many_dask(paths: list[str | Path]):
    """The same at cluster scale: a lazy Dask array of all values, one chunk per
    file, each read where Dask schedules it (under a distributed Client, on the
    cluster's workers). Row counts are unknown until a file is read.
    """
    import dask
    import dask.array as da

    def values_of(path: str) -> np.ndarray:
        return loxbar.read_sts(path)[1]

    chunks = [da.from_delayed(dask.delayed(values_of)(str(p)), shape=(np.nan, 11), dtype=np.float32)
              for p in paths]
    return da.concatenate(chunks)
