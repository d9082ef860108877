"""A slow, obviously correct model of the STS reader, for use as a test oracle.

It shares no code with the extension: numbers are matched by regular
expressions and rounded to binary32 with exact rational arithmetic, and time
stamps come from the integer rules written out plainly (and are checked
against datetime elsewhere).
"""

from __future__ import annotations

import re
import struct
from fractions import Fraction

SEPARATORS = b" \t\n\f\r"
TIME_NAMES = ("year", "doy", "hour", "minute", "second", "millisecond")

_INT = re.compile(rb"[+-]?[0-9]+\Z")
_DECIMAL = re.compile(
    rb"(?P<sign>[+-]?)(?:(?P<int>[0-9]+)(?:\.(?P<frac>[0-9]*))?|\.(?P<frac2>[0-9]+))"
    rb"(?:[eE](?P<exp>[+-]?[0-9]+))?\Z"
)
_SPECIAL = re.compile(rb"(?P<sign>[+-]?)(?P<word>nan|inf|infinity)\Z", re.IGNORECASE)

FLOAT32_MAX = Fraction(2**128 - 2**104)
OVERFLOW_THRESHOLD = Fraction(2**128 - 2**103)  # halfway from the largest float to 2^128
SMALLEST_SUBNORMAL = Fraction(1, 2**149)


def float32_bits_of_fraction(value: Fraction, negative: bool = False) -> int:
    """Round a non-negative rational once to the nearest binary32, ties to even."""
    sign = 0x80000000 if negative else 0
    if value == 0:
        return sign
    if value >= OVERFLOW_THRESHOLD:
        return sign | 0x7F800000
    # 2^e <= value < 2^(e+1)
    e = value.numerator.bit_length() - value.denominator.bit_length()
    if Fraction(2) ** e > value:
        e -= 1
    quantum = SMALLEST_SUBNORMAL if e < -126 else Fraction(2) ** (e - 23)
    scaled = value / quantum
    whole = scaled.numerator // scaled.denominator
    rest = scaled - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2 == 1):
        whole += 1
    exact = float(whole * quantum)  # representable in binary32, so exact in double
    return sign | struct.unpack("<I", struct.pack("<f", exact))[0]


def bits_to_float32(bits: int) -> float:
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def decimal_bits(text: bytes) -> int | None:
    """The binary32 bit pattern that a data field denotes, or None if invalid."""
    special = _SPECIAL.match(text)
    if special:
        sign = 0x80000000 if special["sign"] == b"-" else 0
        word = special["word"].lower()
        return sign | (0x7FC00000 if word == b"nan" else 0x7F800000)
    match = _DECIMAL.match(text)
    if not match:
        return None
    integer = match["int"] or b""
    fraction = match["frac"] if match["frac"] is not None else (match["frac2"] or b"")
    digits = (integer + fraction).lstrip(b"0")
    exponent = int(match["exp"] or b"0") - len(fraction)
    negative = match["sign"] == b"-"
    if not digits:
        return 0x80000000 if negative else 0
    # Far out of range the exact power would be astronomically large; the
    # order of magnitude alone decides.
    magnitude = len(digits) + exponent
    if magnitude > 40:
        return (0x80000000 if negative else 0) | 0x7F800000
    if magnitude < -47:
        return 0x80000000 if negative else 0
    value = Fraction(int(digits)) * Fraction(10) ** exponent
    return float32_bits_of_fraction(value, negative)


def int32_field(text: bytes | None) -> int | None:
    if text is None or not _INT.match(text):
        return None
    value = int(text)
    return value if -(2**31) <= value < 2**31 else None


def _wrap32(value: int) -> int:
    return (value + 2**31) % 2**32 - 2**31


def _div_trunc(a: int, b: int) -> int:
    q = abs(a) // b
    return -q if a < 0 else q


def epoch_ms(year: int, doy: int, hour: int, minute: int, second: int, ms: int) -> int:
    p = _wrap32(year - 1)
    day = _wrap32(year * 365 + _div_trunc(p, 4) - _div_trunc(p, 100) + _div_trunc(p, 400) + doy - 719528)
    return day * 86400000 + hour * 3600000 + minute * 60000 + second * 1000 + ms


def split_fields(line: bytes) -> list[bytes]:
    fields, current = [], bytearray()
    for byte in line:
        if byte in SEPARATORS:
            if current:
                fields.append(bytes(current))
                current = bytearray()
        else:
            current.append(byte)
    if current:
        fields.append(bytes(current))
    return fields


class ReaderError(Exception):
    pass


def read(content: bytes, path: str) -> tuple[list[int], list[list[int]]]:
    """Times (int64 ms) and value bit patterns, or ReaderError with the message."""
    lines = content.split(b"\n")
    if content.endswith(b"\n"):
        lines.pop()
    opened = closed = 0
    in_header = True
    times: list[int] = []
    rows: list[list[int]] = []
    for number, line in enumerate(lines if content else [], start=1):
        if line.endswith(b"\r"):
            line = line[:-1]
        if not line:
            continue
        if in_header:
            if b"END_OBJECT" in line:
                closed += 1
            elif b"OBJECT" in line:
                opened += 1
            in_header = not (opened and opened == closed)
            continue
        where = f"Invalid file {path} at line {number}: "
        fields = split_fields(line)
        stamp = []
        for i, name in enumerate(TIME_NAMES):
            field = fields[i] if i < len(fields) else None
            if field is None:
                raise ReaderError(where + f"missing {name}")
            value = int32_field(field)
            if value is None:
                raise ReaderError(where + f"bad {name}")
            stamp.append(value)
        if len(fields) < 7:
            raise ReaderError(where + "missing field 7")
        values = []
        for i in range(7, 18):
            if i >= len(fields):
                raise ReaderError(where + "missing data field")
            bits = decimal_bits(fields[i])
            if bits is None:
                raise ReaderError(where + "bad data field")
            values.append(bits)
        if len(fields) > 18:
            raise ReaderError(where + "too many fields")
        times.append(epoch_ms(*stamp))
        rows.append(values)
    if in_header:
        raise ReaderError(f"Invalid file {path}: header END_OBJECT not found")
    if not times:
        raise ReaderError(f"Invalid file {path}: no data rows found")
    return times, rows
