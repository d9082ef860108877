"""Plot the magnetic field of an STS file into a PNG: Bx, By, Bz and |B| in
stacked panels over a common time axis.

    python examples/plot_field.py [FILE.sts] [OUT.png]

Defaults to the shipped sample and field.png. Files with more samples than
the plot has pixel columns (a day at 32 Hz has 2.76 million) are drawn from
the minimum and maximum of each pixel column, which looks the same as
drawing every sample and takes a fraction of the time.
"""

from __future__ import annotations

import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import loxbar  # noqa: E402

# Columns of read_sts's value array and how each panel names them.
PANELS = [(0, "Bx"), (1, "By"), (2, "Bz"), (10, "|B|")]
WIDTH_INCHES, HEIGHT_INCHES, DPI = 11, 7, 120


def main(argv: list[str]) -> int:
    path = argv[1] if len(argv) > 1 else str(Path(__file__).with_name("sample.sts"))
    out = argv[2] if len(argv) > 2 else "field.png"
    times, values = loxbar.read_sts(path)
    fig = plot(times, values, Path(path).name)
    fig.savefig(out, dpi=DPI)
    print(f"wrote {out}: {len(times)} samples")
    return 0


def plot(times: np.ndarray, values: np.ndarray, name: str):
    fig, axes = plt.subplots(len(PANELS), 1, sharex=True, figsize=(WIDTH_INCHES, HEIGHT_INCHES),
                             layout="constrained")
    columns = WIDTH_INCHES * DPI  # an upper bound on the pixel columns of one panel
    decimated = len(times) > 4 * columns
    for ax, (column, label), colour in zip(axes, PANELS, ["C0", "C1", "C2", "k"]):
        x, y = min_max(times, values[:, column], columns) if decimated else (times, values[:, column])
        ax.plot(x, y, color=colour, linewidth=0.6, label=label)
        ax.set_ylabel(f"{label} (nT)")
        ax.grid(True, linewidth=0.3, alpha=0.5)
    locator = mdates.AutoDateLocator()
    axes[-1].xaxis.set_major_locator(locator)
    axes[-1].xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
    axes[-1].set_xlabel("time (UTC)")
    axes[-1].set_xlim(times[0], times[-1])
    how = "min/max per pixel column" if decimated else "every sample"
    fig.legend(loc="outside right upper", title=f"{len(times):,} samples,\n{how}")
    fig.suptitle(f"{name}: magnetic field, {day_span(times)}")
    return fig


def day_span(times: np.ndarray) -> str:
    """'2014-10-02 (day 275)', or the first and last day of a longer file."""
    days = [np.datetime64(t, "D") for t in (times[0], times[-1])]
    text = [f"{d} (day {(d - d.astype('datetime64[Y]')).astype(int) + 1})" for d in days]
    return text[0] if days[0] == days[1] else f"{text[0]} to {text[1]}"


def min_max(times: np.ndarray, values: np.ndarray, columns: int) -> tuple[np.ndarray, np.ndarray]:
    """The minimum and maximum of the samples in each of `columns` equal
    spans of time, both at the span's middle; NaN where a span holds no
    sample, so data gaps stay gaps. Times must be ascending."""
    t = times.astype(np.int64)
    edges = np.linspace(t[0], t[-1] + 1, columns + 1)
    starts = np.searchsorted(t, edges[:-1])
    filled = np.searchsorted(t, edges[1:]) > starts
    low = np.full(columns, np.nan, dtype=np.float32)
    high = low.copy()
    # The filled spans are consecutive runs of samples, so one reduceat each.
    low[filled] = np.minimum.reduceat(values, starts[filled])
    high[filled] = np.maximum.reduceat(values, starts[filled])
    middle = ((edges[:-1] + edges[1:]) / 2).astype(np.int64).astype(times.dtype)
    return np.repeat(middle, 2), np.column_stack([low, high]).ravel()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
