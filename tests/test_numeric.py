"""Integer time fields and decimal data values, bit for bit."""

import functools
import os
import random
from fractions import Fraction

import numpy as np
import pytest

import loxbar
import reference
from conftest import HEADER, TEST_HOOKS, row, take_counts

INF, NEG_INF, NEG_ZERO = 0x7F800000, 0xFF800000, 0x80000000


def read_hour(sts, text: bytes):
    return loxbar.read_sts(sts(HEADER + row(1970, 1, text, 0, 0, 0, "x", *[0] * 11)))


@pytest.mark.parametrize(
    "text, hour",
    [
        (b"+7", 7),
        (b"-0", 0),
        (b"007", 7),
        (b"2147483647", 2147483647),
        (b"-2147483648", -2147483648),
        (b"0000000000000000000000000012", 12),
        (b"-00000000000000000000002147483648", -2147483648),
    ],
)
def test_integer_fields(sts, text, hour):
    times, _ = read_hour(sts, text)
    assert times.view(np.int64)[0] == hour * 3_600_000


@pytest.mark.parametrize(
    "text",
    [b"2147483648", b"-2147483649", b"99999999999999999999999", b"+", b"-", b"+-1", b"--1", b"1.0",
     b"1e3", b"1_0", b"0x10", b"\xd9\xa3", b"1-", b"12a", b"\x0b1"],
)
def test_bad_integer_fields(sts, text):
    path = sts(HEADER + row(1970, 1, text, 0, 0, 0, "x", *[0] * 11))
    with pytest.raises(ValueError) as caught:
        loxbar.read_sts(path)
    assert caught.value.args == (f"Invalid file {path} at line 4: bad hour",)


HALFWAY_ABOVE_ONE = "1.000000059604644775390625"

DECIMALS = [
    *[(t, 0x3F800000) for t in ["1", "+1", "1.", "1.0", "1e0", "001"]],
    *[(t, 0x3F000000) for t in [".5", "+.5", "0.5", "5e-1", "5E-1"]],
    *[(t, 0x41200000) for t in ["1.e1", ".1e2", "1E+1", "1e0001"]],
    *[(t, NEG_ZERO) for t in ["-0", "-0.0", "-0e-99999", "-1e-50", "-.0e5"]],
    ("0e99999999999", 0),
    ("0" * 500 + "." + "0" * 500, 0),
    ("1e99999999999999999999", INF),
    ("1e-99999999999999999999", 0),
    ("-1e99999999999999999999", NEG_INF),
    ("0.1", 0x3DCCCCCD),
    ("16777217", 0x4B800000),  # a tie, to even: 16777216
    ("16777219", 0x4B800002),  # a tie, to even: 16777220
    ("3.4028235e38", 0x7F7FFFFF),
    ("3.4028236e38", INF),
    ("1e39", INF),
    ("340282356779733661637539395458142568448", INF),  # 2^128 - 2^103 itself
    ("340282356779733661637539395458142568447", 0x7F7FFFFF),
    ("1e-45", 0x00000001),
    ("7e-46", 0),
    ("1.17549435e-38", 0x00800000),
    ("1e-40", 0x000116C2),
    (HALFWAY_ABOVE_ONE, 0x3F800000),
    (HALFWAY_ABOVE_ONE + "000000000000001", 0x3F800001),
    (HALFWAY_ABOVE_ONE + "0" * 200 + "1", 0x3F800001),
    ("0." + "0" * 300 + "1e301", 0x3F800000),
    ("1" + "0" * 400 + "e-400", 0x3F800000),
    *[(t, 0x7FC00000) for t in ["nan", "NaN", "NAN", "+nan", "nAn"]],
    ("-nan", 0xFFC00000),
    *[(t, INF) for t in ["inf", "INF", "Infinity", "INFINITY", "+inf", "iNfInItY"]],
    *[(t, NEG_INF) for t in ["-inf", "-Infinity"]],
    # Twenty digits or more: 2^64 and 2^65 wrap a 64-bit significand to zero;
    # leading zeros leave few enough significant digits for the fast step.
    ("18446744073709551616", 0x5F800000),
    ("-36893488147419103232e-1", 0xDE4CCCCD),
    ("0.00000000000000000000123", 0x1CB9DF52),
    ("00000000000000000000000275.000000255", 0x43898000),
    ("275.000000255", 0x43898000),
    ("-2478.8164", 0xC51AED10),
]

INVALID_DECIMALS = [
    ".", "-", "+", "-.", ".e1", "e5", "E5", "1e", "1e+", "1e-", "1e+-5", "1.5f", "1d5", "1e5.5",
    "1..2", "1.2.3", "1ee5", "1,5", "1_000", "0x10", "0x1p3", "nan(1)", "snan", "in", "infinit",
    "infinityy", "nanx", "--1", "+-1", "+ 1", "1e5e5", "\u0661", "\x0b1", "1\x0b", "inf5", "-+1",
]


def test_decimal_table(sts):
    # One file holds the whole table, eleven cases to a row.
    texts = [t for t, _ in DECIMALS]
    texts += ["0"] * (-len(texts) % 11)
    lines = [row(1970, 1, 0, 0, 0, 0, "x", *texts[i:i + 11]) for i in range(0, len(texts), 11)]
    _, values = loxbar.read_sts(sts(HEADER + b"\n".join(lines)))
    got = values.view(np.uint32).ravel().tolist()
    for (text, bits), actual in zip(DECIMALS, got):
        assert (text[:60], actual) == (text[:60], bits)
        assert reference.decimal_bits(text.encode()) == bits  # the model agrees


# Bytes just outside the digits' range, next to digits: the scanner counts a
# word's leading fraction digits at once where eight bytes remain in the
# line, and the bytes of 0xFA and above carry when it does.
INVALID_DECIMAL_BYTES = [t.encode() for t in INVALID_DECIMALS] + [
    b"1/5", b"1:5", b"1.5:", b"1.5/", b"/1", b"12\xfa5", b"1.5\xff", b"12345678\xfb9", b"1.2345678\xfe",
    b"0.12345678\xfa9", b"1e5\xfa",
]


# Last in its row, a value is scanned with few bytes left; first, with more
# than a word of the row after it.
@pytest.mark.parametrize("first", [False, True], ids=["last", "first"])
@pytest.mark.parametrize("text", INVALID_DECIMAL_BYTES)
def test_invalid_decimals(sts, text, first):
    values = [text, *[b"0"] * 10] if first else [*[b"0"] * 10, text]
    path = sts(HEADER + row(1970, 1, 0, 0, 0, 0, "x", *values))
    with pytest.raises(ValueError) as caught:
        loxbar.read_sts(path)
    assert caught.value.args == (f"Invalid file {path} at line 4: bad data field",)
    assert reference.decimal_bits(text) is None


# ---- differential test against exact rational rounding ----

def exact_decimal(value: Fraction) -> str:
    """The finite decimal expansion of a dyadic rational, in scientific form."""
    k = 0
    while value.denominator != 1:
        value *= 10
        k += 1
    return f"{value.numerator}e-{k}" if k else str(value.numerator)


def float32_value(bits: int) -> Fraction:
    return Fraction(reference.bits_to_float32(bits))


def hard_cases(rng: random.Random, count: int) -> list[str]:
    """Decimals at, just below and just above halfway points, at the range
    limits, in the subnormals, and with long digit strings and odd spellings."""
    cases = []
    while len(cases) < count:
        kind = rng.randrange(8)
        if kind < 3:
            # A halfway point between neighbours, then nudged by a tiny amount.
            exponent_bits = rng.choice([0, 1, 2, 126, 127, 128, 200, 253, 254, rng.randrange(255)])
            bits = (exponent_bits << 23) | rng.randrange(1 << 23)
            low, high = float32_value(bits), float32_value(bits + 1)
            half = (low + high) / 2
            nudge = Fraction(1, 10 ** rng.randrange(30, 80)) * (high - low)
            point = [half, half + nudge, half - nudge][kind]
            cases.append(exact_decimal(point) if kind == 0 else f"{float(point):.{rng.randrange(9, 40)}e}")
            if kind != 0:
                # Exact digits of the nudged value, truncated far beyond 19 digits.
                digits = exact_decimal(point)
                cases.append(digits)
        elif kind == 3:
            # Short data-like decimals.
            digits = rng.randrange(1, 12)
            whole = rng.randrange(10 ** digits)
            point = rng.randrange(digits + 1)
            text = str(whole).rjust(digits, "0")
            cases.append(("-" if rng.random() < 0.5 else "") + text[:point] + "." + text[point:])
        elif kind == 4:
            # Around the overflow threshold and the largest finite value.
            base = Fraction(2**128 - 2**103) + rng.choice([-1, 0, 1]) * Fraction(2**80) * rng.random()
            cases.append(f"{float(base):.{rng.randrange(6, 30)}e}")
            cases.append(str(int(base)))
        elif kind == 5:
            # Around the underflow threshold and through the subnormals.
            scale = Fraction(1, 2**150) * Fraction(rng.randrange(1, 2**26), 2**rng.randrange(0, 25))
            cases.append(f"{float(scale):.{rng.randrange(1, 30)}e}")
        elif kind == 6:
            # Huge and tiny exponents, with leading zeros anywhere.
            mantissa = f"{rng.randrange(1, 10**rng.randrange(1, 25))}"
            exp = rng.choice([rng.randrange(-60, 60), rng.randrange(-10**6, 10**6), 10**rng.randrange(2, 25)])
            sign = "+" if exp >= 0 and rng.random() < 0.3 else ""
            cases.append("0" * rng.randrange(3) + mantissa + "e" + sign + str(exp))
        else:
            value = rng.uniform(-1e6, 1e6) * 10 ** rng.randrange(-40, 40)
            cases.append(repr(value).replace("e+", "E"))
    return cases[:count]


def test_differential_against_exact_rounding(sts):
    count = int(os.environ.get("LOXBAR_DIFFERENTIAL_CASES", "110000"))
    rng = random.Random(0x5EED)
    texts = hard_cases(rng, count)
    texts += ["0"] * (-len(texts) % 11)
    lines = [b" ".join([b"1970 1 0 0 0 0 x", *(t.encode() for t in texts[i:i + 11])]) for i in range(0, len(texts), 11)]
    _, values = loxbar.read_sts(sts(HEADER + b"\n".join(lines)))
    got = values.view(np.uint32).ravel().tolist()
    mismatches = [(t, hex(g), hex(reference.decimal_bits(t.encode()))) for t, g in zip(texts, got)
                  if g != reference.decimal_bits(t.encode())]
    assert mismatches == []


def layout_cases(rng: random.Random, count: int) -> list[str]:
    """Decimals as fixed-width writers spell them, which layouts read: no
    exponent, at most 19 digits, many of them at and beside float halfway
    points, rounded to 9 to 19 digits."""
    cases = []
    while len(cases) < count:
        kind = rng.randrange(4)
        sign = "-" if rng.random() < 0.3 else ""
        if kind < 3:
            exponent_bits = rng.randrange(114, 154)  # about 1e-4 to 1e8
            bits = (exponent_bits << 23) | rng.randrange(1 << 23)
            low, high = float32_value(bits), float32_value(bits + 1)
            half = (low + high) / 2
            integer_digits = len(str(int(half)))
            fraction_digits = rng.randrange(9, 20) - integer_digits
            if fraction_digits < 0:
                continue
            scaled = round(half * 10**fraction_digits) + rng.choice([0, 0, -1, 1, -2, 2])
            text = str(scaled).rjust(fraction_digits + 1, "0")
            cases.append(sign + (text[:-fraction_digits] + "." + text[-fraction_digits:] if fraction_digits else text))
        else:
            digits = rng.randrange(1, 12)
            text = str(rng.randrange(10**digits)).rjust(digits, "0")
            point = rng.randrange(digits + 1)
            cases.append(sign + text[:point] + "." + text[point:])
    return cases


@functools.cache
def layout_differential_cases() -> tuple[list[str], list[int]]:
    count = int(os.environ.get("LOXBAR_LAYOUT_DIFFERENTIAL_CASES", "22000"))
    texts = layout_cases(random.Random(0x1A70), count)
    texts += ["0"] * (-len(texts) % 11)
    return texts, [reference.decimal_bits(t.encode()) for t in texts]


def test_differential_against_exact_rounding_by_layouts(sts, kernel_set):
    # Every row ten times: the later copies are read by the layout the
    # first taught (which nine matches pay for, even where the kernel set
    # reads tails by their classes), so the layout kernels convert exactly
    # what the scanner did.
    copies = 10
    texts, expected = layout_differential_cases()
    lines = []
    for i in range(0, len(texts), 11):
        line = b" ".join([b"1970 1 0 0 0 0 x", *(t.encode() for t in texts[i:i + 11])])
        lines += [line] * copies
    _, values = loxbar.read_sts(sts(HEADER + b"\n".join(lines)))
    got = values.view(np.uint32).reshape(-1, copies, 11)
    for copy in range(copies):
        mismatches = [(t, hex(g), hex(e)) for t, g, e in zip(texts, got[:, copy].ravel().tolist(), expected) if g != e]
        assert mismatches == []
    if TEST_HOOKS:
        # All but the few rows longer than a layout takes (192 bytes).
        assert take_counts()["tail_by_layout"] >= 0.95 * len(lines) * (copies - 1) / copies
