"""Many files as one lazy dask DataFrame, with divisions from a first pass."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, NamedTuple, cast

import numpy as np

from ._columns import Names, Units, source_columns
from ._files import Path, Source, TimeArray, path_text, read_sts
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


def summary(path: Path) -> Summary:
    """Row count and first and last time of a file. The reader takes them:
    it reads a file faster than Python counts its lines."""
    times, _ = read_sts(path)
    return Summary(len(times), times[0], times[-1])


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
