"""Splitting and validating data rows, and the two result buffers."""

import struct

import numpy as np
import pytest

import loxbar
import reference
from conftest import HEADER, TEST_HOOKS, needs_test_hooks, row, take_counts

TIME = [2014, 275, 0, 0, 0, 22]
VALUES = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]
LINE = 4  # the first data line after HEADER


def message(sts, data: bytes) -> str:
    path = sts(HEADER + data + b"\n")
    with pytest.raises(ValueError) as caught:
        loxbar.read_sts(path)
    (text,) = caught.value.args
    prefix = f"Invalid file {path} at line {LINE}: "
    assert text.startswith(prefix), text
    return text[len(prefix):]


@pytest.mark.parametrize(
    "data, expected",
    [
        (row(*TIME, "x", *VALUES[:10]), "missing data field"),
        (row(*TIME, "x", *VALUES, 12), "too many fields"),
        (row(*TIME, "x", *VALUES, "garbage"), "too many fields"),
        (row(*TIME), "missing field 7"),
        (row(*TIME, "x"), "missing data field"),
        (row(*TIME[:5]), "missing millisecond"),
        (row(*TIME[:1]), "missing doy"),
        (b"  \t ", "missing year"),
        (row(2014, 275, "1x", 0, 0, 0, "x", *VALUES, 12), "bad hour"),  # first failure wins
        (row(*TIME, "x", 1, 2, "bad", 4, 5, 6, 7, 8, 9), "bad data field"),
        (row(*TIME, "x", *VALUES[:9], b"10\x0b11"), "bad data field"),  # vertical tab
        (row(*TIME, "x", *VALUES[:9], b"10\xc2\xa011"), "bad data field"),  # UTF-8 no-break space
        (row(*TIME, "x", *VALUES[:9], b"10,11"), "bad data field"),
        (row(*TIME, "x", *VALUES[:10], b"OBJECT"), "bad data field"),
        (row(2014, 275, 0, 0, 0, b"22\x0b", "x", *VALUES), "bad millisecond"),
        (row(2014, b"2\x00", 0, 0, 0, 0, "x", *VALUES), "bad doy"),
    ],
)
def test_row_errors(sts, data, expected):
    if TEST_HOOKS:
        take_counts()
    assert message(sts, data) == expected
    if TEST_HOOKS:
        # A head the in-place scan does not accept goes field by field,
        # which words the message; a bad tail never does.
        in_the_head = not expected.endswith(("data field", "too many fields"))
        assert take_counts()["head_by_fields"] == in_the_head


@needs_test_hooks
@pytest.mark.parametrize("head", [
    row(*TIME, "x"), row(2014, 1, 23, 59, 59, 999, "x"), b"\t+2014  -1 007 0\f0 0 x", row(*TIME, b"\xff")])
def test_valid_heads_are_scanned_in_place(sts, head):
    take_counts()
    loxbar.read_sts(sts(HEADER + head + b" " + row(*VALUES)))
    counts = take_counts()
    assert counts["head_scanned"] == 1 and counts["head_by_fields"] == 0


@pytest.mark.parametrize(
    "seventh",
    [b"x", b"-", b"99999999999999999999999999999", b"\xff\xfe\x80", b"nan(", b"OBJECT"],
)
def test_field_seven_is_ignored(sts, seventh):
    times, values = loxbar.read_sts(sts(HEADER + row(*TIME, seventh, *VALUES)))
    assert values.tolist() == [VALUES]


@pytest.mark.parametrize("gap", [b"  ", b"\t", b"\f", b"\r", b" \t\f\r \t"])
def test_separators_in_any_mix(sts, gap):
    fields = [str(f).encode() for f in (*TIME, "x", *VALUES)]
    spaced = gap + gap.join(fields) + gap
    plain = loxbar.read_sts(sts(HEADER + b" ".join(fields)))
    mixed = loxbar.read_sts(sts(HEADER + spaced))
    for a, b in zip(plain, mixed):
        assert a.tobytes() == b.tobytes()


def test_out_of_range_time_fields_are_accepted(sts):
    times, _ = loxbar.read_sts(sts(HEADER + row(2024, 0, 25, -1, 0, -1, "x", *VALUES)))
    assert times.view(np.int64).tolist() == [reference.epoch_ms(2024, 0, 25, -1, 0, -1)]


def test_rows_in_file_order(sts):
    lines = [row(2000, 1 + i, 0, 0, 0, i, "x", *[i * 11 + j for j in range(11)]) for i in range(3)]
    times, values = loxbar.read_sts(sts(HEADER + b"\n".join(lines)))
    assert values.shape == (3, 11)
    assert values.ravel().tolist() == list(range(33))
    assert times.view(np.int64).tolist() == [reference.epoch_ms(2000, 1 + i, 0, 0, 0, i) for i in range(3)]


def test_one_bad_row_fails_the_whole_file(sts):
    good = row(*TIME, "x", *VALUES)
    content = HEADER + (good + b"\n") * 1000 + row(*TIME, "x", *VALUES[:10], "1..2") + b"\n"
    with pytest.raises(ValueError, match=r"at line 1004: bad data field$"):
        loxbar.read_sts(sts(content))


def test_file_smaller_than_one_row_estimate(sts):
    content = b"OBJECT\nEND_OBJECT\n1 1 0 0 0 0 x 1 2 3 4 5 6 7 8 9 0 1\n"
    assert len(content) < 96
    times, values = loxbar.read_sts(sts(content))
    assert values.shape == (1, 11)


def test_buffers_grow_past_the_estimate(sts):
    # 42-byte rows: far more rows than one per 96 bytes.
    line = b"1 1 0 0 0 0 x 1 2 3 4 5 6 7 8 9 0 1\n"
    count = 50_000
    times, values = loxbar.read_sts(sts(b"OBJECT\nEND_OBJECT\n" + line * count))
    assert times.shape == (count,) and values.shape == (count, 11)
    assert np.all(values == np.array([1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1], dtype=np.float32))


def test_large_file_matches_the_reference_model(sts):
    rng = np.random.default_rng(20261218)
    count = 200_000
    lines = []
    ms = 0
    for i in range(count):
        ms += 31 + (i % 2)
        values = rng.normal(0, 3000, 11)
        decimals = rng.integers(0, 7, 11)
        text = " ".join(f"{v:.{d}f}" for v, d in zip(values, decimals))
        lines.append(f"  2014 {275 + ms // 86_400_000} 0 0 {(ms // 1000) % 60} {ms % 1000}  {i}.5  {text}")
    content = HEADER + "\n".join(lines).encode() + b"\n"
    times, values = loxbar.read_sts(sts(content))
    assert times.shape == (count,)
    # The first 2 MB are checked bit for bit against the exact model; the rest,
    # where exact rounding in Python would take minutes, to within half an
    # ulp of Python's own decimal parse.
    expected_times, expected_rows = reference.read(content[: content.index(b"\n", 2_000_000)] + b"\n", "p")
    n = len(expected_rows)
    assert times[:n].view(np.int64).tolist() == expected_times
    assert values[:n].view(np.uint32).tolist() == expected_rows
    parsed = np.array([[float(x) for x in line.split()[7:]] for line in lines], dtype=np.float64)
    close = values.astype(np.float64) - parsed
    assert np.all(np.abs(close) <= np.abs(parsed) * 2.0**-24 + 1e-45)


# Fixed-width rows repeat their layout, which the reader learns and reuses;
# a row that differs from the one before it in any byte's class must still be
# read, or rejected, exactly as on its own.
FIXED = b"  2014 275  0  0  0  22   275.000000255    -4.358     6.284    -9.022  3  -2478.8164  -1963.0651  -2475.0112   0.0105   0.0105   0.0105    11.845"
REPLACEMENTS = b" \t\x0b\r\x0c.-+0123456789eExn,"


def test_changed_rows_after_a_learned_layout(sts):
    rng = np.random.default_rng(5)
    cases = []
    for _ in range(600):
        line = bytearray(FIXED)
        for _ in range(rng.integers(1, 3)):
            line[rng.integers(0, len(line))] = REPLACEMENTS[rng.integers(0, len(REPLACEMENTS))]
        cases.append(bytes(line))
    for changed in cases:
        # Three rows teach the layout, then the changed row and a normal one.
        content = HEADER + b"\n".join([FIXED, FIXED.replace(b"6.284", b"7.391"), FIXED, changed, FIXED])
        path = sts(content)
        try:
            expected = reference.read(content, path)
        except reference.ReaderError as error:
            with pytest.raises(ValueError) as caught:
                loxbar.read_sts(path)
            assert caught.value.args == (str(error),), changed
            continue
        times, values = loxbar.read_sts(path)
        assert times.view(np.int64).tolist() == expected[0], changed
        assert values.view(np.uint32).tolist() == expected[1], changed
