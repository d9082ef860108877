"""Fast, exact reader of STS files into NumPy arrays."""

import numpy as np

__all__ = ["read_sts"]

def read_sts(
    path: str,
) -> tuple[
    np.ndarray[tuple[int], np.dtype[np.datetime64]],
    np.ndarray[tuple[int, int], np.dtype[np.float32]],
]:
    """Read a whole STS file and return its data rows as two arrays.

    A row is one data line after the header: six integer time fields (year,
    day of year, hour, minute, second, millisecond), one ignored field and
    eleven decimal values. Returns ``(times, values)``:

    - ``times``: ``datetime64[ms]``, shape ``(rows,)``, one time stamp per
      row, without time zone or leap seconds;
    - ``values``: ``float32``, shape ``(rows, 11)``; ``values[r, c]`` is the
      c-th value of the r-th row, rounded once to the nearest float32 (about
      seven significant digits).

    Both arrays are writeable and yours; neither owns its data in NumPy's
    sense (``flags.owndata`` is False): a capsule, each array's ``base``,
    keeps the reader's buffers alive. Nothing of the header
    and nothing of the seventh field is returned. The whole file is checked;
    the first fault ends the call and nothing is returned.

    Raises:
        TypeError: ``path`` is not a ``str`` (pass ``os.fspath(p)`` for a
            ``pathlib.Path``), or the arguments are wrong.
        OSError: the file cannot be opened or mapped; the subclass follows
            the error number (e.g. FileNotFoundError), the message is
            "... (os error N)" and does not name the path.
        ValueError: the file is malformed; the message names the path and,
            where one line is at fault, its line number.
        MemoryError: the row buffers cannot be reserved.

    Example::

        >>> times, values = read_sts("examples/sample.sts")
        >>> times.shape, values.shape
        ((1000,), (1000, 11))
        >>> str(times[0]), float(values[0, 0])
        ('2014-10-02T00:00:00.022', -38.00299835205078)
    """
