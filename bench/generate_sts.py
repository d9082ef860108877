"""Generate STS files like the ones loxbar's users read.

Profiles:
  realistic  a nested header, then fixed-width rows of about 150 bytes sampled
             at 32 Hz (millisecond steps of 31 and 32), like a day of
             magnetometer data;
  varied     the same content spelled in less common but valid ways: signs,
             exponents, tabs and CR LF line ends.

    python bench/generate_sts.py out.sts --rows 100000 [--profile varied] [--seed 1]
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


def rows_of(count: int, seed: int, start_year: int = 2014, start_doy: int = 275):
    """Columns of `count` samples: time fields and eleven values."""
    rng = np.random.default_rng(seed)
    steps = np.where(np.arange(count) % 2 == 0, 31, 32)
    ms_total = np.cumsum(steps) - steps[0]
    day, ms_of_day = np.divmod(ms_total, 86_400_000)
    hour, rest = np.divmod(ms_of_day, 3_600_000)
    minute, rest = np.divmod(rest, 60_000)
    second, ms = np.divmod(rest, 1000)
    doy = start_doy + day
    fraction_of_day = doy + ms_of_day / 86_400_000
    walk = np.cumsum(rng.normal(0, 0.05, (count, 3)), axis=0)
    b = walk + np.array([-4.358, 6.284, -9.022])
    position = np.array([-2478.8164, -1963.0651, -2475.0112]) + np.cumsum(rng.normal(0, 1e-3, (count, 3)), axis=0)
    return {
        "year": np.full(count, start_year), "doy": doy, "hour": hour, "minute": minute, "second": second, "ms": ms,
        "day": fraction_of_day, "b": b, "range": rng.integers(0, 9, count), "position": position,
        "sigma": np.abs(rng.normal(0.0105, 0.001, (count, 3))), "magnitude": np.linalg.norm(b, axis=1),
    }


def realistic_lines(columns, count: int):
    c = columns
    for i in range(count):
        b, p, s = c["b"][i], c["position"][i], c["sigma"][i]
        yield (
            f"  {c['year'][i]:4d} {c['doy'][i]:3d} {c['hour'][i]:2d} {c['minute'][i]:2d} {c['second'][i]:2d} {c['ms'][i]:3d}"
            f" {c['day'][i]:15.9f} {b[0]:9.3f} {b[1]:9.3f} {b[2]:9.3f} {c['range'][i]:2d}"
            f" {p[0]:11.4f} {p[1]:11.4f} {p[2]:11.4f} {s[0]:8.4f} {s[1]:8.4f} {s[2]:8.4f} {c['magnitude'][i]:9.3f}"
        )


def varied_lines(columns, count: int, seed: int):
    rng = np.random.default_rng(seed + 1)
    c = columns
    spellings = [
        lambda v: f"{v:.6e}", lambda v: f"{v:+.4f}", lambda v: f"{v:.3E}", lambda v: repr(float(v)),
        lambda v: f"{v:.7g}", lambda v: f"{v:.2f}",
    ]
    for i in range(count):
        values = [*c["b"][i], c["range"][i], *c["position"][i], *c["sigma"][i], c["magnitude"][i]]
        texts = [spellings[k](float(v)) for k, v in zip(rng.integers(0, len(spellings), 11), values)]
        gap = ["\t", "  ", " \t "][i % 3]
        fields = [str(c["year"][i]), f"{c['doy'][i]:03d}", f"+{c['hour'][i]}", str(c["minute"][i]),
                  str(c["second"][i]), f"{c['ms'][i]:03d}", f"{c['day'][i]:.9f}", *texts]
        yield gap.join(fields)


def write(path: str, rows: int, profile: str = "realistic", seed: int = 1) -> None:
    columns = rows_of(rows, seed)
    newline = "\r\n" if profile == "varied" else "\n"
    lines = realistic_lines(columns, rows) if profile == "realistic" else varied_lines(columns, rows, seed)
    with open(path, "w", newline=newline, buffering=1 << 20) as out:
        out.write(HEADER.format(rows=rows))
        for line in lines:
            out.write(line)
            out.write("\n")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path")
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--profile", choices=["realistic", "varied"], default="realistic")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    write(args.path, args.rows, args.profile, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
