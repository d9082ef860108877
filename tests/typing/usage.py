# Checked by mypy in CI: what a typed caller of loxbar writes.
import numpy as np

import loxbar

times, values = loxbar.read_sts("day.sts")
first: np.datetime64 = times[0]
bx: np.ndarray[tuple[int], np.dtype[np.float32]] = values[:, 0]
shape: tuple[int, int] = values.shape
names: list[str] = loxbar.__all__
