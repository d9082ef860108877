"""loxbar for pandas, xarray and Dask users.

loxbar.read_sts is the core: one file into a datetime64[ms] array and a
float32 array of eleven columns. This package builds on it:

- `read_sts`: the same for any path-like and for compressed files (.gz,
  .bz2, .xz, .zst), with OS errors naming the file;
- `columns`: the value columns' names, units and descriptions from the
  header, for the sample's and archive-style headers;
- `read_frame`: a pandas DataFrame indexed by time;
- ``xr.open_dataset(path, engine="loxbar")`` and
  ``xr.open_mfdataset(paths, engine="loxbar")``: xarray Datasets, lazy;
- `read_many`, `means`, `means_of_many`, `dask_frame`: many files, in a
  loop, in a pool of processes, or as one lazy dask DataFrame.

pandas, xarray and Dask are imported only by the functions that need them.
"""

from typing import TYPE_CHECKING, Any

from ._columns import columns, header_lines
from ._dask import Summary, dask_frame, summaries, summary
from ._files import NoDataRowsError, read_sts
from ._frames import float64_columns, means, means_of_many, read_frame, read_many
from ._header import Column

if TYPE_CHECKING:
    from .xarray_backend import open_sts_dataset
else:
    def __getattr__(name: str) -> Any:
        # The backend's module imports xarray: only when it is asked for.
        if name == "open_sts_dataset":
            from .xarray_backend import open_sts_dataset

            return open_sts_dataset
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

    def __dir__() -> list[str]:
        return sorted({*globals(), "open_sts_dataset"})

__all__ = [
    "Column",
    "NoDataRowsError",
    "Summary",
    "columns",
    "dask_frame",
    "float64_columns",
    "header_lines",
    "means",
    "means_of_many",
    "open_sts_dataset",
    "read_frame",
    "read_many",
    "read_sts",
    "summaries",
    "summary",
]
