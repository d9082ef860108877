"""Many files as one lazy dask DataFrame, with divisions from a cheap pass."""

from __future__ import annotations

import os
from collections.abc import Sequence
from typing import IO, TYPE_CHECKING, NamedTuple, cast

import numpy as np

from ._columns import Names, Units, raw_header, source_columns
from ._files import Path, Source, TimeArray, materialized, path_text, read_arrays
from ._frames import frame_of, read_frame

if TYPE_CHECKING:
    import dask.dataframe as dd


class Summary(NamedTuple):
    """What a file's partition needs to be placed in time."""

    rows: int
    first: np.datetime64
    """Time of the first data row."""
    last: np.datetime64
    """Time of the last data row."""


BLOCK = 1 << 24


def count_rows(f: IO[bytes]) -> int:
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
    """A data line's time stamp, composed as read_sts composes it: each
    field adds its multiple, so fields out of their usual range carry."""
    year, doy, hour, minute, second, ms = (int(f) for f in line.split()[:6])
    return (np.datetime64(f"{year:04d}-01-01", "ms") + np.timedelta64(doy - 1, "D") + np.timedelta64(hour, "h")
            + np.timedelta64(minute, "m") + np.timedelta64(second, "s") + np.timedelta64(ms, "ms"))


def _summary_of(source: Source) -> Summary:
    start = sum(len(line) for line in raw_header(source))
    with open(source.readable, "rb") as f:
        f.seek(start)
        rows = count_rows(f)
        if rows == 0:
            read_arrays(source)  # raises the reader's message for this file
        f.seek(start)
        first = f.read(4096).lstrip(b"\r\n").split(b"\n", 1)[0]
        f.seek(max(start, f.seek(0, os.SEEK_END) - 4096))
        last = f.read().rstrip(b"\r\n").rsplit(b"\n", 1)[-1]
    return Summary(rows, time_of(first), time_of(last))


def summary(path: Path) -> Summary:
    """Row count and first and last time of a file, without converting its
    values: rows are the non-empty lines after the header, counted at memory
    speed, and the two times come from the first and the last of them. The
    file is not checked; reading it does that."""
    with materialized(path) as source:
        return _summary_of(source)


def summaries(paths: Sequence[Path]) -> list[Summary]:
    """`summary` of every file, computed where Dask runs tasks (under a
    distributed Client: on its workers, beside the files)."""
    from dask.base import compute
    from dask.delayed import delayed

    computed = compute(*[delayed(summary)(path_text(p)) for p in paths])  # type: ignore[no-untyped-call]
    return list(cast(tuple[Summary, ...], computed))


def dask_frame(paths: Sequence[Path], names: Names | None = None, units: Units | None = None,
               spans: Sequence[Summary] | None = None) -> dd.DataFrame:
    """A lazy dask DataFrame of many files: one partition per file, each
    read by `read_frame` where Dask runs tasks, indexed by time.

    The divisions are known when the files follow each other in time (each
    file's first row later than the previous file's last), so time slices
    (``.loc``) and ``resample`` read only the files they need; pass the
    files in time order. Otherwise the divisions are left unknown. A first
    pass (`summaries`) reads each file's row count and first and last
    times; pass ``spans`` to reuse one. The column names come from the
    first file's header (or ``names``); each file is read with them.
    """
    import dask.dataframe as dd
    import pandas as pd

    texts = [path_text(p) for p in paths]
    if not texts:
        raise ValueError("dask_frame: no paths given")
    spans = list(spans) if spans is not None else summaries(texts)
    chosen = [c.name for c in source_columns(Source.of(texts[0]), names, units)]
    times, values = np.empty(0, "datetime64[ms]"), np.empty((0, len(chosen)), np.float32)
    meta = frame_of(cast(TimeArray, times), values, chosen)
    ordered = all(a.last < b.first for a, b in zip(spans, spans[1:]))
    divisions = tuple(pd.Timestamp(s.first) for s in spans) + (pd.Timestamp(spans[-1].last),)
    frame = dd.from_map(read_frame, texts, names=chosen, meta=meta,  # type: ignore[no-untyped-call]
                        divisions=divisions if ordered else None, enforce_metadata=False)
    return cast("dd.DataFrame", frame)
