"""Time stamps: six fields folded into milliseconds since 1970-01-01."""

import random
from datetime import datetime, timedelta

import numpy as np
import pytest

import loxbar
import reference
from conftest import HEADER

I32_MAX, I32_MIN = 2**31 - 1, -(2**31)

TABLE = [
    ((1970, 1, 0, 0, 0, 0), 0),
    ((1970, 1, 0, 0, 0, -1), -1),
    ((1969, 365, 0, 0, 0, 0), -86400000),
    ((1970, 1, 24, 0, 0, 0), 86400000),
    ((2000, 1, 0, 0, 0, 0), 946684800000),
    ((2000, 60, 12, 30, 15, 250), 951827415250),
    ((1900, 59, 0, 0, 0, 0), -2203977600000),
    ((1900, 60, 0, 0, 0, 0), -2203891200000),
    ((2024, 366, 23, 59, 59, 999), 1735689599999),
    ((2024, 367, 0, 0, 0, 0), 1735689600000),
    ((2024, 0, -1, 61, -5, 1000), 1703980856000),
    ((1, 1, 0, 0, 0, 0), -62135596800000),
    ((0, 1, 0, 0, 0, 0), -62167132800000),
    ((0, 0, 0, 0, 0, 0), -62167219200000),
    ((5881580, 1, 0, 0, 0, 0), 185542570512000000),
    ((5881581, 1, 0, 0, 0, 0), -185542572240000000),
    ((-5877641, 1, 0, 0, 0, 0), 185542572326400000),
    ((I32_MIN, 1, 0, 0, 0, 0), -140610676982400000),
    ((I32_MAX,) * 6, 52793818275150647),
    ((I32_MIN,) * 6, 37069970335588352),
]


def read_times(sts, stamps):
    lines = [" ".join(map(str, s)) + " x 0 0 0 0 0 0 0 0 0 0 0" for s in stamps]
    times, _ = loxbar.read_sts(sts(HEADER + "\n".join(lines).encode()))
    assert times.dtype == np.dtype("datetime64[ms]")
    return times.view(np.int64).tolist()


def test_time_table(sts):
    assert read_times(sts, [fields for fields, _ in TABLE]) == [t for _, t in TABLE]
    assert [reference.epoch_ms(*fields) for fields, _ in TABLE] == [t for _, t in TABLE]


@pytest.mark.parametrize("fields, expected", TABLE)
def test_first_row_of_a_file(sts, fields, expected):
    # The reader keeps the start of the day of the rows before; the first
    # row has none before it, whatever its day.
    assert read_times(sts, [fields, fields[:2] + (0, 0, 0, 1)]) == [expected, reference.epoch_ms(*fields[:2], 0, 0, 0, 1)]


def calendar_ms(year, doy, hour, minute, second, ms):
    moment = datetime(year, 1, 1) + timedelta(days=doy - 1, hours=hour, minutes=minute, seconds=second, milliseconds=ms)
    return (moment - datetime(1970, 1, 1)) // timedelta(milliseconds=1)


def test_against_the_calendar():
    # The model agrees with datetime over the whole proleptic Gregorian range.
    rng = random.Random(7)
    for _ in range(20_000):
        year = rng.randrange(1, 10000)
        leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
        fields = (year, rng.randrange(1, 366 + leap), rng.randrange(24), rng.randrange(60), rng.randrange(60), rng.randrange(1000))
        assert reference.epoch_ms(*fields) == calendar_ms(*fields)


def test_random_rows_against_the_calendar_and_the_model(sts):
    rng = random.Random(11)
    in_range = []
    for _ in range(20_000):
        year = rng.randrange(1, 10000)
        in_range.append((year, rng.randrange(1, 366), rng.randrange(24), rng.randrange(60), rng.randrange(60), rng.randrange(1000)))
    assert read_times(sts, in_range) == [calendar_ms(*f) for f in in_range]

    extremes = [tuple(rng.choice([I32_MIN, I32_MAX, 0, -1, 1, rng.randrange(I32_MIN, I32_MAX + 1)]) for _ in range(6))
                for _ in range(20_000)]
    assert read_times(sts, extremes) == [reference.epoch_ms(*f) for f in extremes]


@pytest.mark.parametrize("fields, iso", [
    ((2000, 60, 12, 30, 15, 250), "2000-02-29T12:30:15.250"),
    ((1900, 60, 0, 0, 0, 0), "1900-03-01T00:00:00.000"),
    ((2024, 0, -1, 61, -5, 1000), "2023-12-31T00:00:56.000"),
])
def test_datetime64_meaning(sts, fields, iso):
    line = " ".join(map(str, fields)) + " x 0 0 0 0 0 0 0 0 0 0 0"
    times, _ = loxbar.read_sts(sts(HEADER + line.encode()))
    assert str(times[0]) == iso
