"""Rows read by learned layouts: the reader learns a row's byte layout and
reads later rows of the same byte classes without scanning them. Every such
row must come out exactly as the scanner, and the exact model, read it.

Each case repeats a row several times with its digits rotated (each digit d
becomes (d + k) mod 10), which keeps every byte's class and so the layout,
while the values change. Every case runs on each kernel set the processor
runs (in a test build; otherwise on the processor's choice), and the tests
that count paths see which path and which kernels read each row.
"""

import random

import numpy as np
import pytest

import loxbar
import reference
from conftest import (CLASS_SETS, HEADER, TEST_HOOKS, check_against_model, message_as_the_model_words_it,
                      needs_test_hooks, take_counts)

TIME = b"2014 275 9 59 59 968"
SEVENTH = b"275.414999630"
# Ten values: each case puts an eleventh among them.
OTHERS = [b"560.531", b"-135.089", b"977.136", b"7", b"80465.1717", b"-3681.8267", b"27524.9464",
          b"0.0110", b"0.0097", b"1134.565"]
ROW = b" ".join([TIME, SEVENTH, *OTHERS, b"0.0101"])

# Spellings at the edges of the fast paths: seven to nine and sixteen to
# nineteen digits, trailing and leading points, signs, zeros, significands
# beyond 2^53 and float halfway points.
SPELLINGS = [
    b"1234567", b"12345678", b"123456789", b"1234567.", b"12345678.", b"123456789.",
    b".1234567", b".12345678", b".123456789", b"-12345678.", b"+12345678.", b"-.5", b"+.25",
    b"1234567.1234567", b"12345678.1234567", b"1234567.12345678", b"12345678.12345678",
    b"9999999999999999", b"99999999.9999999", b"1234567890123456789", b"123456789.0123456789",
    b".1234567890123456789", b"9007199254740993", b"0.000000001", b"16777217", b"-0.0", b"0",
    b"1.000000059604644775390625"[:19],
]


def rotated(text: bytes, k: int) -> bytes:
    return bytes(48 + (c - 48 + k) % 10 if 48 <= c <= 57 else c for c in text)


@pytest.mark.parametrize("separator", [b" ", b"\t"])
@pytest.mark.parametrize("column", [0, 5, 10])  # the last one ends the line
@pytest.mark.parametrize("spelling", SPELLINGS)
def test_spellings_at_the_edges_of_the_fast_paths(sts, kernel_set, spelling, column, separator):
    values = list(OTHERS)
    values.insert(column, spelling)
    line = separator.join([*TIME.split(), SEVENTH, *values])
    rows = [rotated(line, 3 * k) for k in range(8)]
    check_against_model(sts, HEADER + b"\n".join(rows) + b"\n")


def near_halfway_texts() -> list[bytes]:
    """Decimals at, beside and a little way from float halfway points, where
    the fast step's error bound decides whether it may round them itself:
    fifteen digits and a point (exact in double precision), sixteen digits
    beyond 2^53 (one vector), and nineteen digits (beyond a vector)."""
    texts = [b"9999999.50000000", b"9999999.50000001", b"9999999.49999999", b"9999999.500000001",
             b"8388609.50000000", b"-8388608.50000001"]
    for digits, spacing in ((16, 2**30), (19, 2**39)):  # floats near 10^(digits-1) are this far apart
        base = int("95" + "0" * (digits - 2)) // spacing * spacing
        half = base + spacing // 2
        texts += [str(half + d).encode() for d in (-3, -2, -1, 0, 1, 2, 3, 2**24)]
    # Nineteen digits that two roundings carry one ulp of a double from the
    # exact value, across a halfway point: rounded as they are, they would
    # come out one float off.
    texts += [b"15.21781778335571290", b"232.4884109497070313", b"-3347.815551757812498",
              b"61.51244163513183594", b".4926171153783798218", b"23682.25488281250002"]
    # Decimals whose quotient by the exact power would be a halfway point but
    # whose product by the rounded negative power lies one ulp of a double
    # across it; the last has 21 fraction digits, 19 significant.
    texts += [b"0.455341175198554990", b"47.722517013549804", b"-1.7366951107978821",
              b"0.062344016507267950", b"0.008441669400781393052"]
    return texts


@pytest.mark.parametrize("column", [0, 5, 10])  # the first and second lane of a vector of values, and the last value
def test_values_near_float_halfway_points(sts, kernel_set, column):
    # The same row repeated, so that the layout reads exactly the texts the
    # scanner read first.
    lines = []
    for text in near_halfway_texts():
        values = list(OTHERS)
        values.insert(column, text)
        lines += [b" ".join([TIME, SEVENTH, *values])] * 3
    check_against_model(sts, HEADER + b"\n".join(lines) + b"\n")


@pytest.mark.parametrize(
    "time",
    [
        b"2014 275 10 0 0 31",
        b"+2014 -275 -9 59 -59 -968",  # signs
        b"002014 0275 09 059 059 0968",  # leading zeros
        b"2014 275 0 0 0 12345",  # five digits: beyond a vector lane
        b"20145 -275 -9 59 -59 -968",  # the same, with signs after it
        b"123456789 1 0 0 0 0",  # nine digits
        b"2014\t275\t23\t59\t59\t999",
    ],
)
def test_time_fields_read_by_layout(sts, kernel_set, time):
    line = b" ".join([time, SEVENTH, *OTHERS, b"1.5"])
    rows = [rotated(line, 3 * k) for k in range(8)]
    check_against_model(sts, HEADER + b"\n".join(rows) + b"\n")


def test_more_layouts_than_the_reader_keeps(sts, kernel_set):
    # Widths cycle through six shapes, more than the reader keeps per part,
    # so layouts are replaced while they are still in use.
    shapes = [b"1.5", b"12.5", b"123.5", b"1234.5", b"12345.5", b"-1.25"]
    rows = []
    for i in range(120):
        value = rotated(shapes[i % len(shapes)], i)
        ms = str(i * 31 % 1000).encode()
        rows.append(b" ".join([b"2014", b"275", b"0", b"0", str(i % 60).encode(), ms, SEVENTH, value, *OTHERS]))
    check_against_model(sts, HEADER + b"\n".join(rows) + b"\n")


def test_layouts_after_rows_that_never_repeat(sts, kernel_set):
    # Rows of changing shape use up what the reader may spend on learning;
    # the fixed-width rows after them must still be read, and read right.
    varied = [b" ".join([TIME, SEVENTH, *[b"%de%d" % (i + j, j % 3) for j in range(11)]]) for i in range(1500)]
    fixed = [rotated(ROW, k) for k in range(1500)]
    check_against_model(sts, HEADER + b"\n".join(varied + fixed) + b"\n")


def test_buffers_grow_while_rows_are_read_by_layout(sts, kernel_set):
    # Rotating digits repeats every ten rows; 20,000 rows of 69 bytes are
    # more than the one row per 96 bytes the buffers start with.
    short = b"2014 275 9 59 59 968 x 1.5 -2.25 3.125 4 5.5 6.75 -7 8.5 9.25 10.5 11"
    count = 20_000
    times, values = loxbar.read_sts(sts(HEADER + b"\n".join(rotated(short, k) for k in range(count)) + b"\n"))
    _, first_ten = reference.read(HEADER + b"\n".join(rotated(short, k) for k in range(10)) + b"\n", "p")
    expected = np.broadcast_to(np.array(first_ten, dtype=np.uint32), (count // 10, 10, 11))
    assert np.array_equal(values.view(np.uint32).reshape(-1, 10, 11), expected)


# ---- which path read the rows ----

# The kernels each set runs on rows whose layouts its vectors cover (time
# fields of at most four digits in the line's first 32 bytes, values of at
# most sixteen bytes, parts of 32 bytes or more).
KERNELS = {
    "avx2": {"matched_by_32", "head_by_ssse3", "tail_by_avx2"},
    "ssse3": {"matched_by_16", "head_by_ssse3", "tail_by_sse2"},
    "sse2": {"matched_by_16", "head_by_words", "tail_by_sse2"},
    "portable": {"matched_by_bytes", "head_by_words", "tail_by_words"},
}
ALL_KERNELS = set().union(*KERNELS.values())


def fixed_width_rows(count: int) -> list[bytes]:
    """A day's rows as a fixed-width writer spells them: time fields padded
    to their widths, values right-aligned in columns."""
    rows = []
    for i in range(count):
        ms = i * 31 % 1000
        values = [f"{500 + (i * 7919 % 100000) / 1000:9.3f}", f"{-1000 - (i * 104729 % 10**7) / 10**4:12.4f}",
                  *[f"{100 + (i * k * 13 % 10**5) / 10**3:10.3f}" for k in range(1, 10)]]
        rows.append(f" 2014 275 {i // 3600 % 24:2d} {i // 60 % 60:2d} {i % 60:2d} {ms:3d}  275.{i:09d} ".encode()
                    + " ".join(values).encode())
    return rows


def classes_of(line: bytes) -> bytes:
    return bytes(48 if 48 <= c <= 57 else c for c in line)


@needs_test_hooks
@pytest.mark.parametrize("line_end", [b"\n", b"\r\n"])
def test_repeated_rows_are_read_by_layouts(sts, kernel_set, line_end):
    rows = fixed_width_rows(400)
    check_against_model(sts, HEADER + line_end.join(rows) + line_end)
    counts = take_counts()
    # The walk guesses that a row ends where the one before it ended, and
    # the layouts that read that one confirm it: so are read all rows of
    # the same classes as the row before, but for the few after a row that
    # was scanned.
    same_as_before = sum(classes_of(rows[i]) == classes_of(rows[i - 1]) for i in range(1, len(rows)))
    assert same_as_before - counts["head_scanned"] <= counts["row_by_recent_layouts"] <= same_as_before
    # A handful of rows teach (one per width of the hour, minute, second and
    # millisecond fields); every other row is read by a layout, on this set's
    # kernels.
    assert counts["head_scanned"] + counts["head_by_layout"] == 400
    assert counts["head_by_layout"] >= 390 and counts["tail_by_layout"] >= 390
    assert counts["head_taught"] == counts["head_scanned"]
    assert counts["tail_taught"] == counts["tail_scanned"]
    assert {k for k in ALL_KERNELS if counts[k]} == KERNELS[kernel_set]


SHORT = b"2014 275 0 0 0 22 275.000000255 1 2 3 4 5 6 7 8 9 10 11"
# Two rows, the second padded with spaces, as long as ROW with the line feed
# between them.
TWO_ROWS = SHORT + b"\n" + SHORT + b" " * (len(ROW) - 2 * len(SHORT) - 1)
assert len(TWO_ROWS) == len(ROW)
# Lines after rows read by layouts that do not end where the walk guesses,
# at the row before's length: each must be read, or fail, as the model says.
AFTER_REPEATED_ROWS = {
    "a digit longer": ROW + b"1\n" + ROW + b"\n",
    "a digit shorter": ROW[:-1] + b"\n" + ROW + b"\n",
    "two rows where one was guessed": TWO_ROWS + b"\n" + ROW + b"\n",
    "an empty line": b"\n" + ROW + b"\n",
    "a carriage return where a digit was": ROW[:-1] + b"\r\n" + ROW + b"\n",
    "no final line feed": ROW,
    "a bad value of the same length": ROW[:-6] + b"0.0.01\n" + ROW + b"\n",
    "a bad year of the same length": b"2O14" + ROW[4:] + b"\n",
    "too many fields in the same length": ROW[:-4] + b"1 01\n",
}


def read_as_the_model_says(sts, content: bytes):
    """The file's rows as the model reads them, or the model's message."""
    try:
        reference.read(content, "model.sts")
    except reference.ReaderError:
        message_as_the_model_words_it(sts, content)
    else:
        check_against_model(sts, content)


@pytest.mark.parametrize("after", AFTER_REPEATED_ROWS.values(), ids=AFTER_REPEATED_ROWS.keys())
def test_lines_that_end_elsewhere_than_the_row_before(sts, kernel_set, after):
    content = HEADER + b"".join(rotated(ROW, 3 * k) + b"\n" for k in range(6)) + after
    read_as_the_model_says(sts, content)
    if TEST_HOOKS:
        # The first row teaches, the second is read by layouts, and the walk
        # guesses where each of the next four ends.
        assert take_counts()["row_by_recent_layouts"] >= 4


@needs_test_hooks
@pytest.mark.parametrize("time, in_pairs", [(b"2014 275 10 0 0 31", True), (b"-2014 +275 0010 0 -0 9999", True),
                                            (b"2014 275 0 0 0 12345", False), (b"12345678 1 0 0 0 0", False)])
def test_time_fields_by_words_in_pairs(sts, kernel_set, time, in_pairs):
    # The word kernel converts a layout's time fields two to a word when
    # none has more than four digits, else one by one; the vector kernels
    # read fields of up to four digits themselves.
    rows = [rotated(b" ".join([time, SEVENTH, *OTHERS, b"1.5"]), k) for k in range(10)]
    check_against_model(sts, HEADER + b"\n".join(rows) + b"\n")
    counts = take_counts()
    assert counts["head_by_layout"] == 9
    by_words = "head_by_words" in KERNELS[kernel_set] or not in_pairs
    assert counts["head_by_words"] == (9 if by_words else 0)
    assert counts["time_fields_in_pairs"] == (9 if by_words and in_pairs else 0)


@needs_test_hooks
def test_width_changes_keep_several_layouts_alive(sts, kernel_set):
    # Three widths of one value, in turn row by row: each is learned once and
    # stays while the others are used.
    shapes = [b"1.25", b"12.25", b"123.25"]
    lines = [b" ".join([TIME, SEVENTH, *OTHERS, rotated(shapes[i % 3], i)]) for i in range(300)]
    check_against_model(sts, HEADER + b"\n".join(lines) + b"\n")
    counts = take_counts()
    assert counts["tail_taught"] == 3
    assert counts["tail_by_layout"] == 297
    assert counts["head_taught"] == 1 and counts["head_by_layout"] == 299


@needs_test_hooks
def test_declined_values_are_rescanned(sts, kernel_set):
    # A value next to a float halfway point, repeated: the layout reads the
    # row and hands that value to the scanner.
    line = b" ".join([TIME, SEVENTH, *OTHERS, b"9999999.50000000"])
    check_against_model(sts, HEADER + b"\n".join([line] * 5) + b"\n")
    counts = take_counts()
    assert counts["tail_by_layout"] == 4
    assert counts["value_rescanned"] == 4
    assert counts["layout_read_abandoned"] == 0


# ---- what learning may spend ----

# Rows whose head and tail take their widths from `head_shape` and
# `tail_shape`: the head's year, doy, hour, minute, second and millisecond
# one digit wider where bits 0-5 of head_shape are set, and field 7 with
# 1 + head_shape // 64 decimals; value k with tail_shape[k] integer digits.
# Digits rotated by `k` vary the values but keep the layout.
def shaped_row(head_shape: int, tail_shape: list[int], k: int) -> bytes:
    narrow, wide = [b"2014", b"75", b"9", b"5", b"7", b"96"], [b"12014", b"275", b"12", b"59", b"34", b"968"]
    time = [(wide if head_shape >> bit & 1 else narrow)[bit] for bit in range(6)]
    seventh = b"275." + b"4" * (1 + head_shape // 64)
    values = [b"123456789"[:digits] + b".25" for digits in tail_shape]
    return rotated(b" ".join([*time, seventh, *values]), k)


def never_repeating(count: int) -> list[bytes]:
    # Each row's head and tail take one of 2,048 shapes in turn, so that no
    # shape comes back within 2,048 rows, in a slot or not.
    return [shaped_row(i % 2048, [2 + (i >> k & 1) for k in range(11)], i) for i in range(count)]


def repeated(count: int, head_shape: int, tail_shape: list[int]) -> list[bytes]:
    return [shaped_row(head_shape, tail_shape, i) for i in range(count)]


# With nothing left to learn with, one scanned row in RETRY_ROWS learns;
# FIRST_LEARNINGS is what a reader may learn before any row is read by a
# layout. Only the tests that count paths use them.
POLICY = loxbar._learning_policy() if hasattr(loxbar, "_learning_policy") else {}
RETRY_ROWS = POLICY.get("rows_per_retry", 0)
FIRST_LEARNINGS = POLICY.get("first_learnings", 0)


def counts_of(sts, lines: list[bytes]) -> dict[str, int]:
    check_against_model(sts, HEADER + b"\n".join(lines) + b"\n")
    return take_counts()


def counts_after(sts, before: list[bytes], lines: list[bytes]) -> dict[str, int]:
    """What the reader did on `lines`, read after `before`: the counts of
    both less those of `before` alone (the reader decides the same on the
    same rows)."""
    first = counts_of(sts, before)
    both = counts_of(sts, before + lines)
    return {name: both[name] - first[name] for name in both}


@needs_test_hooks
@pytest.mark.parametrize("repeats", [1, 2])  # each row once, or each row and one more of its layout
def test_learning_stops_where_it_does_not_pay(sts, kernel_set, repeats):
    # A learning costs more than one or two matches save: once the first
    # learnings are spent, only the rare retry learns, and what its match
    # saves pays for a learning or two more.
    rows = [line for line in never_repeating(2048) for _ in range(repeats)]
    counts = counts_of(sts, rows)
    most = FIRST_LEARNINGS + 3 * (len(rows) // RETRY_ROWS + 1)
    assert counts["head_taught"] <= most and counts["tail_taught"] <= most
    assert counts["tail_by_layout"] <= (repeats - 1) * most


@needs_test_hooks
def test_rows_that_repeat_late_are_read_by_layouts(sts, kernel_set):
    # After rows that used up the learning, a layout that many rows share is
    # still learned, at a retry, and reads them.
    late = repeated(3000, 0, [3] * 11)
    counts = counts_after(sts, never_repeating(500), late)
    assert counts["tail_taught"] == 1 and counts["head_taught"] == 1
    assert counts["tail_by_layout"] >= len(late) - RETRY_ROWS
    assert counts["head_by_layout"] >= len(late) - RETRY_ROWS


@needs_test_hooks
def test_width_change_after_many_repeated_rows_is_learned_at_once(sts, kernel_set):
    # The rows that a layout read paid for learning the next ones, even
    # after rows that used up the reader's first learnings: when the hour,
    # field 7 and the first value grow (to widths none of the earlier rows
    # had, so that no slot kept from them matches), the next row learns and
    # every row after it is read by layouts.
    before = never_repeating(500) + repeated(3000, 0, [3] * 11)
    wider = repeated(300, 4 + 8 * 64, [4] + [3] * 10)
    counts = counts_after(sts, before, wider)
    assert counts["head_taught"] == 1 and counts["head_by_layout"] == len(wider) - 1
    assert counts["tail_taught"] == 1 and counts["tail_by_layout"] == len(wider) - 1


def in_runs(count: int, run: int) -> list[bytes]:
    # Rows in runs of `run` that share a layout, each run of a new one: a
    # learning serves run - 1 rows.
    return [shaped_row(i // run % 2048, [2 + (i // run >> k & 1) for k in range(11)], i) for i in range(count)]


@needs_test_hooks
def test_parts_whose_layouts_keep_failing_are_not_tried(sts, kernel_set):
    # Runs of two rows: trying the slots on every row and learning at every
    # run costs more than the matches save, so once the first learnings are
    # spent the slots are no longer tried, save after a retry.
    rows = in_runs(4096, 2)
    counts = counts_of(sts, rows)
    most = FIRST_LEARNINGS + 3 * (len(rows) // RETRY_ROWS + 1)
    for part in ("head", "tail"):
        assert counts[f"{part}_untried"] >= len(rows) - 4 * most
        assert counts[f"{part}_taught"] <= most


@needs_test_hooks
def test_heads_whose_slots_take_turns_at_random(sts, kernel_set):
    # Field 7 of one to four decimals at random, as the shortest form writes
    # the decimal day: each row's head matches one of four slots, mostly not
    # the last one used. The failed tries cost more than a match saves
    # against the head classes, so there the heads close and read by their
    # classes; against the scan the layouts pay and read nearly every head.
    rng = random.Random(7)
    rows = [shaped_row(64 * rng.randrange(4), [3] * 11, i) for i in range(3000)]
    counts = counts_of(sts, rows)
    assert counts["tail_by_layout"] >= len(rows) - 10
    if kernel_set in CLASS_SETS:
        assert counts["head_by_classes"] >= 0.8 * len(rows)
        assert counts["head_by_layout"] <= 0.2 * len(rows)
    else:
        assert counts["head_by_layout"] >= len(rows) - 20


@needs_test_hooks
def test_tails_in_runs_of_five(sts, kernel_set):
    # A learning serves four rows: against the scan that pays, against the
    # tail classes it does not, and the tails close.
    rows = in_runs(4000, 5)
    counts = counts_of(sts, rows)
    if kernel_set in CLASS_SETS:
        assert counts["tail_untried"] >= 0.8 * len(rows)
        assert counts["tail_taught"] <= FIRST_LEARNINGS + 3 * (len(rows) // RETRY_ROWS + 1)
    else:
        assert counts["tail_by_layout"] >= 0.75 * len(rows)


def declined_now_and_then(count: int) -> list[bytes]:
    # Rows that never repeat, some of whose parts the classes decline: a
    # tail with an exponent every 8th row, one past their 128 bytes every
    # 16th, a head with a field of nine digits every 7th; and a carriage
    # return before every third line feed. The classes keep paying but for
    # a stretch of tails and then one of heads declined every other row,
    # where they stop, until their retry.
    rows = []
    for k, line in enumerate(never_repeating(count)):
        fields = line.split(b" ")
        if k % 8 == 1 or (1600 <= k < 1800 and k % 2):
            fields[-1] += b"e1"
        if k % 16 == 3:
            fields[-1] = b" " * 64 + fields[-1]
        if k % 7 == 2 or (2400 <= k < 2600 and k % 2):
            fields[5] = b"0" * 9
        rows.append(b" ".join(fields) + (b"\r" if k % 3 == 0 else b""))
    return rows


@needs_test_hooks
@pytest.mark.parametrize(
    "rows",
    [
        pytest.param(never_repeating(3500), id="never repeating"),
        pytest.param(declined_now_and_then(3500), id="declined now and then"),
        pytest.param(in_runs(3500, 2), id="runs of two"),
        pytest.param(in_runs(1500, 3) + repeated(2000, 4 + 8 * 64, [4] * 11), id="repeating late"),
        pytest.param(never_repeating(1200) + repeated(1500, 5, [2] * 11) + in_runs(2500, 1), id="repeating a while"),
    ],
)
def test_rests_change_nothing_but_the_work(sts, kernel_set, rows):
    # While both parts are closed, the rows until the next retry are read
    # without a look at the layouts; every decision is as without the rests.
    path = sts(HEADER + b"\n".join(rows) + b"\n")
    counts = counts_of(sts, rows)
    loxbar._allow_rests(False)
    try:
        times, values = loxbar.read_sts(path)
        without = take_counts()
    finally:
        loxbar._allow_rests(True)
    rested_times, rested_values = loxbar.read_sts(path)
    assert np.array_equal(times, rested_times) and np.array_equal(values.view(np.uint32), rested_values.view(np.uint32))
    assert without["row_at_rest"] == 0
    # The walk reads every resting row in its loop for them, many of them
    # whole by their classes where the kernel set has them; classes that
    # read a row whole, or a part of it, earn and pay as they would have
    # without the rests.
    assert counts["row_in_rest_loop"] == counts["row_at_rest"] > len(rows) // 3
    if kernel_set in CLASS_SETS:
        assert counts["row_by_classes"] > counts["row_at_rest"] // 4
    resting = ("row_at_rest", "row_in_rest_loop", "row_by_classes")
    assert {k: v for k, v in counts.items() if k not in resting} == {k: v for k, v in without.items() if k not in resting}


def resting_lines(ending: bytes, every: int) -> bytes:
    # Rows that never repeat, from the 1,500th on with `ending` after every
    # `every`-th row: by then both parts are closed and most rows rest.
    rows = never_repeating(3500)
    return b"".join(row + (ending if k >= 1500 and k % every == 0 else b"") + b"\n" for k, row in enumerate(rows))


# The lines the walk meets while the layouts rest, when it reads the rows
# in a loop of their own: each must be read, or fail, as the model says.
WHILE_AT_REST = {
    "carriage returns": resting_lines(b"\r", 3),
    "empty lines": resting_lines(b"\n", 7),
    "blank lines of carriage returns": resting_lines(b"\n\r\n\r", 11),
    "no final line feed": resting_lines(b"", 1)[:-1],
    "a bad value late": resting_lines(b"", 1)[:-1] + b"x\n",
    "a bad line at row 3,000": b"\n".join(never_repeating(3000) + [b"2014 275"] + never_repeating(10)) + b"\n",
}


@pytest.mark.parametrize("lines", WHILE_AT_REST.values(), ids=WHILE_AT_REST.keys())
def test_lines_read_while_the_layouts_rest(sts, kernel_set, lines):
    content = HEADER + lines
    read_as_the_model_says(sts, content)
    if TEST_HOOKS:
        counts = take_counts()
        assert counts["row_in_rest_loop"] == counts["row_at_rest"] > 1000


@needs_test_hooks
@pytest.mark.parametrize("run", [1, 2, 3])
def test_closed_parts_are_tried_again_when_rows_repeat(sts, kernel_set, run):
    # After rows that closed both parts, rows of one layout are learned at a
    # retry and then read by it: the parts are tried again.
    before = in_runs(1500, run)
    assert all(counts_of(sts, before)[f"{part}_untried"] > 1000 for part in ("head", "tail"))
    late = repeated(3000, 4 + 8 * 64, [4] * 11)
    counts = counts_after(sts, before, late)
    for part in ("head", "tail"):
        assert counts[f"{part}_taught"] == 1
        assert counts[f"{part}_by_layout"] >= len(late) - RETRY_ROWS
        assert counts[f"{part}_untried"] <= RETRY_ROWS
