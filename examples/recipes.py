"""Recipes: loxbar's arrays in pandas and xarray, many files, and Dask.

Each function is small enough to copy into a notebook; tests/test_recipes.py
runs them all, the Dask ones on a local cluster of worker processes.

To import this module, put examples/ on the path (`PYTHONPATH=examples`) or
copy the file beside your notebook. Dask workers import it by name too: on a
cluster, call `client.upload_file("examples/recipes.py")` once, or install it
on the workers' path.
"""

from __future__ import annotations

import os
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path
from typing import NamedTuple

import numpy as np

import loxbar

# Data lines: six time fields and field 7 (ignored by read_sts) come before
# the eleven values that read_sts returns.
FIELDS_BEFORE_VALUES = 7
VALUE_COLUMNS = 11


class Column(NamedTuple):
    name: str  # lower case, as used for DataFrame columns and Dataset variables
    unit: str | None  # None where the header gives no unit
    description: str | None


# Header ---------------------------------------------------------------------

def header_lines(path: str | os.PathLike) -> list[str]:
    """The header's lines, ended where read_sts ends it: at the first line
    after which the lines holding OBJECT and those holding END_OBJECT are as
    many (a line holding END_OBJECT only closes)."""
    return [raw.decode("utf-8", "replace").rstrip("\r\n") for raw in raw_header(path)]


def raw_header(path: str | os.PathLike) -> list[bytes]:
    """The header's lines as bytes, each with its line feed."""
    opened = closed = 0
    lines = []
    with open(path, "rb") as f:
        for raw in f:
            lines.append(raw)
            if b"END_OBJECT" in raw:
                closed += 1
            elif b"OBJECT" in raw:
                opened += 1
            if opened and opened == closed:
                return lines
    raise ValueError(f"{os.fspath(path)}: the header does not end")


def columns(path: str | os.PathLike) -> list[Column]:
    """Name, unit and description of the eleven value columns, read from the
    header's `OBJECT = COLUMN` blocks (`NAME`, `UNIT`, `DESCRIPTION`).

    The header must describe all eighteen fields of a data line in order; the
    last eleven are the columns of read_sts's value array."""
    described: list[dict[str, str]] = []
    block: dict[str, str] | None = None
    for line in header_lines(path):
        key, _, value = (part.strip() for part in line.partition("="))
        if key == "OBJECT" and value == "COLUMN":
            block = {}
        elif key == "END_OBJECT" and block is not None:
            described.append(block)
            block = None
        elif block is not None and key:
            block[key] = value.strip('"')
    if len(described) != FIELDS_BEFORE_VALUES + VALUE_COLUMNS:
        raise ValueError(f"{os.fspath(path)}: the header describes {len(described)} columns, not 18")
    return [Column(c["NAME"].lower(), c.get("UNIT"), c.get("DESCRIPTION"))
            for c in described[FIELDS_BEFORE_VALUES:]]


# One file -------------------------------------------------------------------

def to_dataframe(path: str | os.PathLike):
    """A pandas DataFrame indexed by time, columns named from the header.
    The values are not copied."""
    import pandas as pd

    names = [c.name for c in columns(path)]
    times, values = loxbar.read_sts(os.fspath(path))
    return pd.DataFrame(values, index=pd.DatetimeIndex(times, name="time"), columns=names, copy=False)


def to_dataset(path: str | os.PathLike):
    """An xarray Dataset with one variable per column along time, with the
    header's units and descriptions in each variable's attrs."""
    import xarray as xr

    times, values = loxbar.read_sts(os.fspath(path))
    return xr.Dataset({c.name: ("time", values[:, i], attributes(c)) for i, c in enumerate(columns(path))},
                      coords={"time": times})


def attributes(column: Column) -> dict[str, str]:
    """xarray attrs in the CF spelling: units and long_name."""
    return {k: v for k, v in (("units", column.unit), ("long_name", column.description)) if v is not None}


def float64_columns(path: str | os.PathLike, indices: list[int]) -> np.ndarray:
    """Value columns (0 to 10, as in read_sts's array) parsed again as float64,
    for the few columns that need more than float32's seven digits, such as
    positions. Slower than read_sts; parses the named columns only."""
    return np.loadtxt(path, skiprows=len(header_lines(path)), ndmin=2,
                      usecols=[FIELDS_BEFORE_VALUES + i for i in indices])


# Many files -----------------------------------------------------------------

def read_many(paths, progress: bool = False) -> tuple[np.ndarray, np.ndarray]:
    """Read files one after another and join them in the order given.

    A plain loop is the fastest way to get every row into this process: a
    process pool reads side by side but then pickles every array back to the
    parent, which costs more than the read. With progress=True and tqdm
    installed, shows a progress bar."""
    parts = [loxbar.read_sts(os.fspath(p)) for p in with_progress(paths, progress)]
    return np.concatenate([t for t, _ in parts]), np.concatenate([v for _, v in parts])


def means(path: str | os.PathLike, every: str = "1s"):
    """One file reduced to the means over intervals of `every` (a pandas
    frequency): what a process-pool worker should send back instead of rows."""
    return to_dataframe(path).resample(every).mean()


def means_of_many(paths, every: str = "1s", workers: int | None = None, progress: bool = False):
    """means() of each file in a pool of processes, joined in the order given.

    Worth it because each worker returns a few rows per second of data, not
    32; call it under `if __name__ == "__main__":` (process pools start their
    workers by importing the main module)."""
    import pandas as pd

    paths = [os.fspath(p) for p in paths]
    with ProcessPoolExecutor(max_workers=workers) as pool:
        parts = list(with_progress(pool.map(means, paths, [every] * len(paths)), progress, len(paths)))
    return pd.concat(parts)


def with_progress(items, progress: bool, total: int | None = None):
    """items, wrapped in a tqdm bar where asked for and where tqdm is installed."""
    if not progress:
        return items
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return items
    return tqdm(items, total=total, unit="file")


# Dask -----------------------------------------------------------------------

class Summary(NamedTuple):
    rows: int
    first: np.datetime64  # time of the first data row
    last: np.datetime64  # time of the last data row


def summary(path: str | os.PathLike) -> Summary:
    """Row count and first and last time of a file, without converting its
    values: rows are the non-empty lines after the header, counted at memory
    speed, and the two times come from the first and the last of them."""
    start = sum(len(line) for line in raw_header(path))
    with open(path, "rb") as f:
        f.seek(start)
        rows = count_rows(f)
        if rows == 0:
            raise ValueError(f"{os.fspath(path)}: no data rows")
        f.seek(start)
        first = f.read(4096).lstrip(b"\r\n").split(b"\n", 1)[0]
        f.seek(max(start, f.seek(0, os.SEEK_END) - 4096))
        last = f.read().rstrip(b"\r\n").rsplit(b"\n", 1)[-1]
    return Summary(rows, time_of(first), time_of(last))


BLOCK = 1 << 24


def count_rows(f) -> int:
    """Non-empty lines from f's position, a line's start, to its end. A line
    ends at a line feed or at the end; it is empty when nothing, or one CR,
    is left. Reads 16 MB at a time."""
    rows, context, tail = 0, b"\n\n", b""  # two line feeds stand for the line end before the start
    while block := f.read(BLOCK):
        data = np.frombuffer(context + block, np.uint8)
        ends = np.flatnonzero(data[2:] == 10) + 2
        before, two_before = data[ends - 1], data[ends - 2]
        empty = (before == 10) | ((before == 13) & (two_before == 10))
        rows += len(ends) - int(np.count_nonzero(empty))
        tail = block[int(ends[-1]) - 1:] if len(ends) else tail + block
        context = (context + block)[-2:]
    return rows + (len(tail) - tail.endswith(b"\r") > 0)


def time_of(line: bytes) -> np.datetime64:
    """A data line's time stamp, composed as read_sts composes it."""
    year, doy, hour, minute, second, ms = (int(f) for f in line.split()[:6])
    return (np.datetime64(f"{year:04d}-01-01", "ms") + np.timedelta64(doy - 1, "D") + np.timedelta64(hour, "h")
            + np.timedelta64(minute, "m") + np.timedelta64(second, "s") + np.timedelta64(ms, "ms"))


def summaries(paths) -> list[Summary]:
    """summary() of every file, computed where Dask runs tasks (under a
    distributed Client: on its workers, beside the files)."""
    import dask

    return list(dask.compute(*[dask.delayed(summary)(os.fspath(p)) for p in paths]))


def dask_frame(paths, spans: list[Summary] | None = None):
    """A lazy dask DataFrame, one partition per file, indexed by time.

    The divisions are known when the files follow each other in time (each
    file's first row later than the previous file's last), so time slicing
    and resample work without reading everything first; pass the files in
    time order. Otherwise the divisions are left unknown."""
    import dask.dataframe as dd
    import pandas as pd

    paths = [os.fspath(p) for p in paths]
    spans = spans or summaries(paths)
    meta = to_dataframe(paths[0]).iloc[:0]
    ordered = all(a.last < b.first for a, b in zip(spans, spans[1:]))
    divisions = tuple(pd.Timestamp(s.first) for s in spans) + (pd.Timestamp(spans[-1].last),)
    return dd.from_map(to_dataframe, paths, meta=meta, divisions=divisions if ordered else None,
                       enforce_metadata=False)


def dask_dataset(paths, spans: list[Summary] | None = None):
    """A lazy xarray Dataset over all files: dask arrays with one chunk per
    file, of known length, and the header's units in attrs.

    The time coordinate is lazy too, so it carries no index: select by
    position (`ds.isel(time=slice(0, 5))`), or call `ds.set_xindex("time")`,
    which reads the time of every row, for label-based selection and
    resample."""
    import dask
    import dask.array as da
    import xarray as xr

    paths = [os.fspath(p) for p in paths]
    spans = spans or summaries(paths)
    reads = [dask.delayed(loxbar.read_sts, pure=True)(p) for p in paths]
    times = da.concatenate([da.from_delayed(r[0], (s.rows,), dtype="datetime64[ms]") for r, s in zip(reads, spans)])
    values = da.concatenate([da.from_delayed(r[1], (s.rows, VALUE_COLUMNS), dtype=np.float32)
                             for r, s in zip(reads, spans)])
    variables = {c.name: ("time", values[:, i], attributes(c)) for i, c in enumerate(columns(paths[0]))}
    return xr.Dataset(variables, coords=xr.Coordinates({"time": ("time", times)}, indexes={}))


if __name__ == "__main__":
    sample = Path(__file__).with_name("sample.sts")
    print(to_dataframe(sample).head())
