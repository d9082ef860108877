"""pandas frames of one file, and many files read in a loop or a pool."""

from __future__ import annotations

from collections.abc import Iterable, Iterator, Sequence
from concurrent.futures import ProcessPoolExecutor
from typing import TYPE_CHECKING, TypeVar, cast

import numpy as np
import numpy.typing as npt

from ._columns import Names, Units, raw_header, source_columns
from ._files import (NoDataRowsError, Path, TimeArray, ValueArray, empty_arrays, materialized,
                     path_text, read_arrays)
from ._header import FIELDS_BEFORE_VALUES

if TYPE_CHECKING:
    import pandas as pd

T = TypeVar("T")


def frame_of(times: TimeArray, values: ValueArray, names: list[str]) -> pd.DataFrame:
    import pandas as pd

    return pd.DataFrame(values, index=pd.DatetimeIndex(times, name="time"), columns=names, copy=False)


def read_frame(path: Path, names: Names | None = None, units: Units | None = None) -> pd.DataFrame:
    """One file as a pandas DataFrame: a ``DatetimeIndex`` named ``time``
    (``datetime64[ms]``) and one ``float32`` column per value, named as
    `columns` names them (from the header, or ``value_0`` ...). The values
    are not copied: the frame holds read_sts's array.

    pandas keeps no units; `columns` gives them. ``names`` and ``units`` as
    for `columns`. Paths and errors as for `read_sts`.
    """
    with materialized(path) as source:
        described = source_columns(source, names, units)
        times, values = read_arrays(source)
    return frame_of(times, values, [c.name for c in described])


def with_progress(items: Iterable[T], progress: bool, total: int | None = None) -> Iterable[T]:
    """items, wrapped in a tqdm bar where asked for and where tqdm is installed."""
    if not progress:
        return items
    try:
        from tqdm.auto import tqdm  # type: ignore[import-untyped, unused-ignore]
    except ImportError:
        return items
    return cast(Iterable[T], tqdm(items, total=total, unit="file"))


def _reads(paths: Iterable[Path], skip_empty: bool) -> Iterator[tuple[TimeArray, ValueArray]]:
    for path in paths:
        try:
            with materialized(path) as source:
                yield read_arrays(source)
        except NoDataRowsError:
            if not skip_empty:
                raise


def read_many(paths: Iterable[Path], progress: bool = False,
              skip_empty: bool = False) -> tuple[TimeArray, ValueArray]:
    """Read files one after another and join their rows in the order given:
    ``(times, values)`` as read_sts returns them, for all files.

    A plain loop is the fastest way to get every row into this process (a
    process pool pickles every array back, which costs more than reading).
    ``progress=True`` shows a tqdm bar where tqdm is installed.
    ``skip_empty=True`` leaves out files whose header is followed by no data
    line (`NoDataRowsError`); other faults still end the call. The join
    copies: it needs twice the memory of the rows for a moment.
    """
    total = len(paths) if isinstance(paths, Sequence) else None
    parts = list(_reads(with_progress(paths, progress, total), skip_empty))
    if not parts:
        return empty_arrays()
    times: npt.NDArray[np.datetime64] = np.concatenate([t for t, _ in parts])
    values: npt.NDArray[np.float32] = np.concatenate([v for _, v in parts])
    return cast(TimeArray, times), cast(ValueArray, values)


def means(path: Path, every: str = "1s", names: Names | None = None) -> pd.DataFrame:
    """One file reduced to the means over intervals of ``every`` (a pandas
    frequency such as ``"1s"`` or ``"1min"``): what a worker of a pool
    should send back instead of every row."""
    return read_frame(path, names).resample(every).mean()


def means_of_many(paths: Iterable[Path], every: str = "1s", workers: int | None = None,
                  progress: bool = False, names: Names | None = None) -> pd.DataFrame:
    """`means` of each file, computed in a pool of processes and joined in
    the order given.

    Worth it because each worker returns a few rows per interval instead of
    every row. Call it under ``if __name__ == "__main__":`` (process pools
    start their workers by importing the main module). ``workers``: the
    pool's size, the number of processors by default.
    """
    import pandas as pd

    texts = [path_text(p) for p in paths]
    with ProcessPoolExecutor(max_workers=workers) as pool:
        parts = list(with_progress(pool.map(means, texts, [every] * len(texts), [names] * len(texts)),
                                   progress, len(texts)))
    return pd.concat(parts)


def float64_columns(path: Path, indices: Sequence[int]) -> npt.NDArray[np.float64]:
    """Value columns (0 to 10, as in read_sts's array) parsed again as
    ``float64``, of shape ``(rows, len(indices))``, for the few columns that
    need more than float32's seven digits, such as positions. Uses
    numpy.loadtxt: slower than read_sts, so name only the columns you need.
    """
    with materialized(path) as source:
        skip = len(raw_header(source))
        return np.loadtxt(source.readable, skiprows=skip, ndmin=2,
                          usecols=[FIELDS_BEFORE_VALUES + i for i in indices])
