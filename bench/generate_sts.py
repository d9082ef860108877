"""Generate STS files like the ones loxbar's users read.

Profiles:
  realistic  a nested header, then a day of 32 Hz magnetometer data like a
             real one: space-padded time fields (one- and two-digit hours,
             milliseconds of one to three digits), a decimal day of nine
             decimals (12 significant digits), and values whose digit counts
             change through the day as magnitudes change: the field is
             strongest at closest approach early in the day (the magnitude
             has 9 significant digits there, 7 or 8 later), and the
             spacecraft position climbs from four to five integer digits on
             a smooth outbound arc (9 significant digits in 90% of the rows,
             in 21% of the first tenth's);
  shortest   the same rows written the shortest way, as Python's repr,
             '%g' and numpy.savetxt(fmt='%g') write them: single spaces, no
             padding, no trailing zeros, so no two neighbouring rows need
             share a width;
  changing   the same rows with the decimals of each value changing every
             one to five rows (a digit more or up to two fewer than the
             realistic row's) and one to three spaces between fields, as
             writers that pick a precision per chunk produce;
  varied     the same content spelled in less common but valid ways: signs,
             exponents, tabs and CR LF line ends.

A day has 2,764,800 rows (about 412 MB); --rows N writes the first N rows of
it (more than a day runs on into the next days, whose spacecraft flies the
first day's arc back and forth), --first-row skips into the day.
Every row depends only on its index and the seed, so a partial day is exactly
the head of the full one.

    python bench/generate_sts.py out.sts [--rows 100000] [--first-row 0] [--profile NAME] [--seed 1]
"""

from __future__ import annotations

import argparse
import sys

import numpy as np

HEADER = """\
OBJECT = FILE
  DATA_SET_ID = "SYNTHETIC-MAG-32HZ"
  PRODUCT_DESCRIPTION = "Magnetic field vectors at 32 samples per second with the spacecraft position"
  TIME_SYSTEM = UTC
  COORDINATE_SYSTEM = "planet-centred, X toward the Sun, Z along the planet's spin axis"
  OBJECT = TABLE
    ROWS = {rows}
    COLUMNS = 18
    OBJECT = COLUMN
      NAME = YEAR
      DESCRIPTION = "Year of the sample time"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = DOY
      DESCRIPTION = "Day of year of the sample time, 1 = January 1"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = HOUR
      UNIT = "h"
      DESCRIPTION = "Hour of the sample time"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = MINUTE
      UNIT = "min"
      DESCRIPTION = "Minute of the sample time"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = SECOND
      UNIT = "s"
      DESCRIPTION = "Second of the sample time"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = MILLISECOND
      UNIT = "ms"
      DESCRIPTION = "Millisecond of the sample time"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = DECIMAL_DAY
      UNIT = "d"
      DESCRIPTION = "Sample time as day of year with the fraction of the day"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = BX
      UNIT = "nT"
      DESCRIPTION = "Magnetic field, X component"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = BY
      UNIT = "nT"
      DESCRIPTION = "Magnetic field, Y component"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = BZ
      UNIT = "nT"
      DESCRIPTION = "Magnetic field, Z component"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = RANGE
      DESCRIPTION = "Instrument range code, 0 (most sensitive) to 8; no unit"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = X
      UNIT = "km"
      DESCRIPTION = "Spacecraft position, X"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = Y
      UNIT = "km"
      DESCRIPTION = "Spacecraft position, Y"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = Z
      UNIT = "km"
      DESCRIPTION = "Spacecraft position, Z"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = SIGMA_BX
      UNIT = "nT"
      DESCRIPTION = "Standard deviation of BX within the sample interval"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = SIGMA_BY
      UNIT = "nT"
      DESCRIPTION = "Standard deviation of BY within the sample interval"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = SIGMA_BZ
      UNIT = "nT"
      DESCRIPTION = "Standard deviation of BZ within the sample interval"
    END_OBJECT = COLUMN
    OBJECT = COLUMN
      NAME = B_TOTAL
      UNIT = "nT"
      DESCRIPTION = "Magnitude of the magnetic field vector"
    END_OBJECT = COLUMN
  END_OBJECT = TABLE
END_OBJECT = FILE
"""

ROWS_PER_DAY = 86_400 * 32
START_YEAR, START_DOY = 2014, 275
# The first sample of the day is 22 ms after midnight (275.000000255).
FIRST_SAMPLE_MS = 22
# Rows are made in blocks of this many, each from its own random stream, so
# that any range of rows comes out the same whichever range is asked for.
BLOCK_ROWS = 1 << 16

# Fields of a realistic row: (column name, width including the separating
# space(s), decimals). Widths are those of the files this imitates; numbers
# are right-aligned and space-padded.
REALISTIC_FIELDS = [
    ("year", 6, 0), ("doy", 4, 0), ("hour", 3, 0), ("minute", 3, 0), ("second", 3, 0), ("ms", 4, 0),
    ("day", 16, 9),
    ("bx", 10, 3), ("by", 10, 3), ("bz", 10, 3), ("range", 3, 0),
    ("x", 12, 4), ("y", 12, 4), ("z", 12, 4),
    ("sigma_bx", 9, 4), ("sigma_by", 9, 4), ("sigma_bz", 9, 4), ("b_total", 13, 6),
]
DECIMALS = {name: decimals for name, _, decimals in REALISTIC_FIELDS}
REALISTIC_ROW_BYTES = sum(width for _, width, _ in REALISTIC_FIELDS) + 1


def day_columns(first: int, count: int, seed: int) -> dict[str, np.ndarray]:
    """Rows first .. first+count-1 of the day, each column as whole numbers
    in units of its last written decimal (so the text is exact)."""
    blocks = range(first // BLOCK_ROWS, (first + count - 1) // BLOCK_ROWS + 1)
    parts = [block_columns(b, seed) for b in blocks]
    start = first - blocks[0] * BLOCK_ROWS
    return {name: np.concatenate([p[name] for p in parts])[start:start + count] for name in parts[0]}


def block_columns(block: int, seed: int) -> dict[str, np.ndarray]:
    rng = np.random.default_rng([seed, block])
    index = np.arange(block * BLOCK_ROWS, (block + 1) * BLOCK_ROWS, dtype=np.int64)
    columns = time_columns(index)
    # The fraction of the first day; later days fly the day's arc back and
    # forth, so positions and fields stay continuous and within their widths.
    s = 1.0 - np.abs((index / ROWS_PER_DAY) % 2.0 - 1.0)
    position = trajectory(s)
    b = field(s, position, index, rng)
    columns.update(scaled(("bx", "by", "bz"), b.T))
    b_rounded = np.stack([columns[n] for n in ("bx", "by", "bz")]) / 1e3
    magnitude = np.sqrt((b_rounded ** 2).sum(axis=0))
    # The instrument switches to a coarser range as the field grows.
    instrument_range = np.digitize(magnitude, [32.0, 128.0, 512.0])
    sigma = 0.0105 * 4.0 ** instrument_range * (1 + 0.08 * rng.standard_normal((3, BLOCK_ROWS)))
    columns["range"] = instrument_range.astype(np.int64)
    columns.update(scaled(("x", "y", "z"), position))
    columns.update(scaled(("sigma_bx", "sigma_by", "sigma_bz"), np.abs(sigma)))
    columns.update(scaled(("b_total",), magnitude[None]))
    return columns


def scaled(names, values) -> dict[str, np.ndarray]:
    return {n: np.rint(v * 10.0 ** DECIMALS[n]).astype(np.int64) for n, v in zip(names, values)}


def time_columns(index: np.ndarray) -> dict[str, np.ndarray]:
    ms_total = FIRST_SAMPLE_MS + index * 125 // 4  # 32 samples a second, 31.25 ms apart
    day, ms_of_day = np.divmod(ms_total, 86_400_000)
    hour, rest = np.divmod(ms_of_day, 3_600_000)
    minute, rest = np.divmod(rest, 60_000)
    second, ms = np.divmod(rest, 1000)
    # Later days run on through the calendar, into the next year.
    date = np.datetime64(f"{START_YEAR}-01-01") + (START_DOY - 1 + day).astype("timedelta64[D]")
    year_start = date.astype("datetime64[Y]")
    doy = (date - year_start).astype(np.int64) + 1
    # The decimal day to nine decimals: doy + ms_of_day / 86,400,000, rounded.
    fraction = (ms_of_day * 1_000_000_000 + 43_200_000) // 86_400_000
    return {"year": year_start.astype(np.int64) + 1970, "doy": doy, "hour": hour, "minute": minute,
            "second": second, "ms": ms, "day": doy * 1_000_000_000 + fraction}


def trajectory(s: np.ndarray) -> np.ndarray:
    """Position in km on a smooth arc: from (-2478.8, -1963.1, -2475.0)
    through closest approach (3,415 km at s = 0.014) and zero crossings out to
    (80465.2, 31185.3, -24475.0) at the end of the day; from s = 0.12 on a
    coordinate has five integer digits."""
    x = -2478.8164 + 82943.99 * s * (1.3 - 0.3 * s)
    y = -1963.0651 + 41000.0 * np.sin(2.2 * s)
    z = -2475.0112 - 52000.0 * s + 30000.0 * s * s
    return np.stack([x, y, z])


def field(s: np.ndarray, position: np.ndarray, index: np.ndarray, rng) -> np.ndarray:
    """Field in nT: a dipole-like part that falls off with distance (about
    80 nT at the start, under 1 nT late in the day) turning as the spacecraft
    moves, a steady background, waves of a few seconds to minutes and noise."""
    r = np.sqrt((position ** 2).sum(axis=0))
    strength = 80.0 * (4030.0 / r) ** 3
    a, c = 2.0 + 6.0 * s, 0.7 + 9.0 * s
    direction = np.stack([np.cos(a), np.sin(a) * np.cos(c), np.sin(a) * np.sin(c)])
    seconds = index / 32.0
    waves = np.stack([
        0.9 * np.sin(2 * np.pi * seconds / 17.0 + phase) + 0.4 * np.sin(2 * np.pi * seconds / 311.0 + 2 * phase)
        for phase in (0.0, 1.9, 4.1)
    ])
    background = np.array([[-4.358], [6.284], [-9.022]])
    noise = 0.03 * rng.standard_normal((3, index.size))
    return (strength * direction + background + waves * (1 + 0.02 * strength) ** 0.5 + noise).T


def realistic_block(columns: dict[str, np.ndarray]) -> bytes:
    """The rows as fixed-width text: one byte matrix, filled a column at a time."""
    count = columns["year"].size
    out = np.full((count, REALISTIC_ROW_BYTES), ord(" "), dtype=np.uint8)
    start = 0
    for name, width, decimals in REALISTIC_FIELDS:
        put_number(out, start + width, width - 1, columns[name], decimals)
        start += width
    out[:, -1] = ord("\n")
    return out.tobytes()


POWERS_OF_TEN = 10 ** np.arange(19, dtype=np.int64)


def put_number(out: np.ndarray, end: int, width: int, scaled_value: np.ndarray, decimals: int) -> None:
    """Writes value / 10**decimals right-aligned in the `width` columns before
    `end`, with `decimals` digits after the point, like printf's %W.Df."""
    magnitude = np.abs(scaled_value)
    digits = np.maximum(np.searchsorted(POWERS_OF_TEN, magnitude, side="right"), decimals + 1)
    negative = scaled_value < 0
    chars = digits + (decimals > 0) + negative
    if chars.max(initial=0) > width:
        raise ValueError(f"a value needs {chars.max()} characters, more than the field's {width}")
    column = end - 1
    rest = magnitude.copy()
    for k in range(int(digits.max(initial=1))):
        if decimals and k == decimals:
            out[:, column] = ord(".")
            column -= 1
        rest, digit = np.divmod(rest, 10)
        out[:, column] = np.where(k < digits, digit + ord("0"), ord(" "))
        column -= 1
    rows = np.flatnonzero(negative)
    out[rows, end - chars[rows]] = ord("-")


# Each spelling gets the value and the value as a float32 widened to double,
# whose shortest repr runs to 16 or 17 digits.
VARIED_SPELLINGS = [
    lambda v, w: f"{v:.6e}", lambda v, w: f"{v:+.4f}", lambda v, w: f"{v:.3E}", lambda v, w: repr(w),
    lambda v, w: f"{v:.7g}", lambda v, w: f"{v:.2f}",
]
VALUE_NAMES = [name for name, _, _ in REALISTIC_FIELDS[7:]]


def varied_block(columns: dict[str, np.ndarray], first: int, seed: int) -> bytes:
    """The same rows with each value spelled one of several valid ways and
    fields separated by tabs and spaces, CR LF line ends."""
    count = columns["year"].size
    rng = np.random.default_rng([seed, 1, first])
    choice = rng.integers(0, len(VARIED_SPELLINGS), (len(VALUE_NAMES), count))
    texts = []
    for name, picks in zip(VALUE_NAMES, choice):
        values = columns[name] / 10.0 ** DECIMALS[name]
        widened = values.astype(np.float32).astype(np.float64).tolist()
        texts.append([VARIED_SPELLINGS[p](v, w) for p, v, w in zip(picks.tolist(), values.tolist(), widened)])
    c = {n: columns[n].tolist() for n in ("year", "doy", "hour", "minute", "second", "ms", "day")}
    lines = []
    for i in range(count):
        gap = ("\t", "  ", " \t ")[(first + i) % 3]
        day, fraction = divmod(c["day"][i], 1_000_000_000)
        lines.append(gap.join([
            str(c["year"][i]), f"{c['doy'][i]:03d}", f"+{c['hour'][i]}", str(c["minute"][i]), str(c["second"][i]),
            f"{c['ms'][i]:03d}", f"{day}.{fraction:09d}", *(t[i] for t in texts)]))
    lines.append("")
    return "\r\n".join(lines).encode()

HEAD_NAMES = ("year", "doy", "hour", "minute", "second", "ms")


def head_texts(columns: dict[str, np.ndarray]) -> list[list[str]]:
    """Each row's six time fields and its decimal day, unpadded."""
    c = [columns[n].tolist() for n in HEAD_NAMES]
    days = [f"{d // 1_000_000_000}.{d % 1_000_000_000:09d}" for d in columns["day"].tolist()]
    return [[str(v) for v in fields] for fields in zip(*c, days)]


def shortest_block(columns: dict[str, np.ndarray]) -> bytes:
    """The rows as repr writes their values: the shortest text that reads back
    as the same double, single spaces between fields."""
    c = [columns[n].tolist() for n in HEAD_NAMES]
    days = (columns["day"] / 1e9).tolist()
    # A column of whole numbers is written as integers, as scripts do.
    values = [(columns[n] / 10.0 ** DECIMALS[n] if DECIMALS[n] else columns[n]).tolist() for n in VALUE_NAMES]
    lines = [" ".join(map(repr, row)) for row in zip(*c, days, *values)]
    lines.append("")
    return "\n".join(lines).encode()


def changing_block(columns: dict[str, np.ndarray], first: int, seed: int) -> bytes:
    """The rows in runs of one to five: within a run each value keeps its
    number of decimals and each gap its width, between runs both change."""
    count = columns["year"].size
    rng = np.random.default_rng([seed, 2, first])
    runs = np.repeat(np.arange(count), rng.integers(1, 6, count))[:count]
    shift = rng.integers(-2, 2, (len(VALUE_NAMES), count))[:, runs]
    gaps = rng.integers(1, 4, (len(REALISTIC_FIELDS) - 1, count))[:, runs].T.tolist()
    texts = []
    for name, shifts in zip(VALUE_NAMES, shift):
        base = DECIMALS[name]
        values = (columns[name] / 10.0 ** base).tolist()
        texts.append([f"{v:.{max(0, base + k)}f}" for v, k in zip(values, shifts.tolist())])
    heads = head_texts(columns)
    lines = []
    for i in range(count):
        fields = heads[i] + [t[i] for t in texts]
        line = fields[0]
        for gap, field_text in zip(gaps[i], fields[1:]):
            line += " " * gap + field_text
        lines.append(line)
    lines.append("")
    return "\n".join(lines).encode()


PROFILES = ("realistic", "shortest", "changing", "varied")


def profile_block(profile: str, columns: dict[str, np.ndarray], first: int, seed: int) -> bytes:
    if profile == "realistic":
        return realistic_block(columns)
    if profile == "shortest":
        return shortest_block(columns)
    if profile == "changing":
        return changing_block(columns, first, seed)
    return varied_block(columns, first, seed)


def write(path: str, rows: int, profile: str = "realistic", seed: int = 1, first_row: int = 0) -> None:
    """Writes rows first_row .. first_row+rows-1 of the day under the header."""
    newline = "\r\n" if profile == "varied" else "\n"
    with open(path, "wb") as out:
        out.write(HEADER.format(rows=rows).replace("\n", newline).encode())
        step = BLOCK_ROWS * 4
        for first in range(first_row, first_row + rows, step):
            columns = day_columns(first, min(step, first_row + rows - first), seed)
            out.write(profile_block(profile, columns, first, seed))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path")
    parser.add_argument("--rows", type=int, default=100_000, help=f"rows to write (a day: {ROWS_PER_DAY})")
    parser.add_argument("--first-row", type=int, default=0, help="start this many rows into the day")
    parser.add_argument("--profile", choices=PROFILES, default="realistic")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    write(args.path, args.rows, args.profile, args.seed, args.first_row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
