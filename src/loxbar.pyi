"""Fast, exact reader of STS files into NumPy arrays."""

import numpy as np

__all__ = ["read_sts"]

def read_sts(
    path: str,
) -> tuple[
    np.ndarray[tuple[int], np.dtype[np.datetime64]],
    np.ndarray[tuple[int, int], np.dtype[np.float32]],
]:
    """Read an STS file: (datetime64[ms] times of shape (rows,), float32 values of shape (rows, 11))."""
