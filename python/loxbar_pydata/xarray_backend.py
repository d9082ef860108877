"""The xarray backend: ``xr.open_dataset(path, engine="loxbar")``.

Opening a file reads it once, for its time index. The value variables are
lazy: loading one reads the file again, unless the file is among the last
few this process read (a small cache, kept apart from the arrays handed
out). So ``xr.open_mfdataset(paths, engine="loxbar")`` gives one Dask chunk
per file, and on a cluster the files are read where the chunks are computed.
"""

from __future__ import annotations

import os
import threading
from collections import OrderedDict
from collections.abc import Iterable
from typing import TYPE_CHECKING, Any

import numpy as np

from ._columns import Names, Units, source_columns
from ._files import COMPRESSED_SUFFIXES, Path, Source, TimeArray, ValueArray, materialized, path_text, read_arrays
from ._header import Column

try:
    from xarray.backends import BackendArray, BackendEntrypoint
    from xarray.core import indexing
except ImportError:  # the package works without xarray; only this module needs it
    if not TYPE_CHECKING:
        BackendArray = BackendEntrypoint = object

if TYPE_CHECKING:
    import xarray as xr

# Files recently read in this process, whole. Enough for the eleven
# variables of a file, computed one after another or side by side by a
# worker's threads, to share one read.
CACHED_FILES = 2

_cache: OrderedDict[tuple[object, ...], tuple[TimeArray, ValueArray]] = OrderedDict()
_cache_lock = threading.Lock()


def _identity(name: str) -> tuple[object, ...]:
    """The file and its version: a file rewritten or grown is read anew."""
    status = os.stat(name)
    return name, status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns


def cached_read(name: str) -> tuple[TimeArray, ValueArray]:
    """read_sts of the file, from the cache where it holds this version.
    The arrays are shared: take copies of what leaves the package."""
    # read_sts holds the interpreter lock while it reads, so one read at a
    # time under this lock costs threads nothing.
    with _cache_lock:
        key = _identity(name)
        if key in _cache:
            _cache.move_to_end(key)
            return _cache[key]
        with materialized(name) as source:
            arrays = read_arrays(source)
        _cache[key] = arrays
        while len(_cache) > CACHED_FILES:
            _cache.popitem(last=False)
        return arrays


class ValueColumn(BackendArray):
    """One value column of a file, read when indexed."""

    def __init__(self, name: str, index: int, rows: int) -> None:
        self.name = name
        self.index = index
        self.shape = (rows,)
        self.dtype = np.dtype(np.float32)

    def __getitem__(self, key: Any) -> Any:
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key: tuple[Any, ...]) -> np.ndarray[Any, np.dtype[np.float32]]:
        values = cached_read(self.name)[1]
        if values.shape[0] != self.shape[0]:
            raise ValueError(f"{self.name}: the file changed since it was opened "
                             f"({values.shape[0]} rows, not {self.shape[0]})")
        return np.array(values[:, self.index][key])


def attributes(column: Column) -> dict[str, str]:
    """xarray attrs in the CF spelling: units and long_name."""
    return {k: v for k, v in (("units", column.unit), ("long_name", column.description)) if v is not None}


def open_sts_dataset(path: Path, drop_variables: str | Iterable[str] | None = None,
                     names: Names | None = None, units: Units | None = None) -> xr.Dataset:
    """What ``xr.open_dataset(path, engine="loxbar")`` returns: a Dataset
    with an indexed ``time`` coordinate (``datetime64[ms]``) and one lazy
    ``float32`` variable per value column, named as `columns` names them,
    with ``units`` and ``long_name`` from the header where it has them.
    ``path``: str, bytes or path-like, compressed files too; ``names`` and
    ``units`` as for `columns`; ``drop_variables``: names to leave out."""
    import xarray as xr

    name = path_text(path)
    dropped = {drop_variables} if isinstance(drop_variables, str) else set(drop_variables or ())
    times = cached_read(name)[0]
    described = source_columns(Source.of(name), names, units)  # a compressed file's start only
    variables = {c.name: xr.Variable("time", indexing.LazilyIndexedArray(ValueColumn(name, i, len(times))),
                                     attributes(c))
                 for i, c in enumerate(described) if c.name not in dropped}
    coords = {} if "time" in dropped else {"time": np.array(times)}
    return xr.Dataset(variables, coords=coords)


class LoxbarBackendEntrypoint(BackendEntrypoint):
    """Reads STS files (``.sts``, also compressed: ``.sts.gz``, ``.bz2``,
    ``.xz``, ``.zst``) with loxbar. Keywords: ``names`` and ``units`` as
    for loxbar_pydata.columns."""

    description = "STS magnetometer text files, read with loxbar"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "names", "units")

    def open_dataset(self, filename_or_obj: Any, *, drop_variables: str | Iterable[str] | None = None,
                     names: Names | None = None, units: Units | None = None) -> xr.Dataset:
        if not isinstance(filename_or_obj, (str, os.PathLike)):
            raise TypeError(f"engine 'loxbar' reads files by path, not {type(filename_or_obj).__name__}")
        return open_sts_dataset(filename_or_obj, drop_variables, names, units)

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        if not isinstance(filename_or_obj, (str, os.PathLike)):
            return False
        name = path_text(filename_or_obj).lower()
        return any(name.endswith(".sts" + s) for s in ("",) + COMPRESSED_SUFFIXES)
