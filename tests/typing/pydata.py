# Checked by mypy --strict in CI: what a typed caller of loxbar_pydata writes.
from pathlib import Path

import numpy as np
import pandas as pd
import xarray as xr

import loxbar_pydata
from loxbar_pydata import Column, NoDataRowsError, Summary

path = Path("day.sts.gz")
times, values = loxbar_pydata.read_sts(path)
first: np.datetime64 = times[0]
bx: np.ndarray[tuple[int], np.dtype[np.float32]] = values[:, 0]
described: list[Column] = loxbar_pydata.columns(path, names=[f"v{i}" for i in range(11)], units={"v0": "nT"})
unit: str | None = described[0].unit
frame: pd.DataFrame = loxbar_pydata.read_frame("day.sts", units=["nT"] * 11)
all_times, all_values = loxbar_pydata.read_many([path, "other.sts", b"third.sts"], progress=True, skip_empty=True)
means: pd.DataFrame = loxbar_pydata.means_of_many([path], every="1min", workers=4)
span: Summary = loxbar_pydata.summary(path)
rows: int = span.rows
positions: np.ndarray[tuple[int, ...], np.dtype[np.float64]] = loxbar_pydata.float64_columns(path, [4, 5, 6])
lazy = loxbar_pydata.dask_frame([path, Path("next.sts")])
dataset: xr.Dataset = loxbar_pydata.open_sts_dataset("day.sts", drop_variables=["range"])
try:
    loxbar_pydata.read_sts("empty.sts")
except NoDataRowsError as error:
    message: str = str(error)
names: list[str] = loxbar_pydata.__all__
