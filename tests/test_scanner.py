"""Rows that no layout reads go to the scanner, or first to their byte
classes where the kernel set reads them so: every spelling of a value or
a time field at every position of such a row, in lines as short as a row
can be (where no vector of the line's bytes fits before a value) and in
lines of the usual length, with every separator, and the message of a
failing field wherever it lies. Every case runs on each kernel set and is
checked against the exact model."""

import re

import loxbar
import numpy as np
import pytest
import reference

from conftest import (
    CLASS_SETS,
    HEADER,
    TEST_HOOKS,
    check_against_model,
    message_as_the_model_words_it,
    needs_test_hooks,
    row,
    take_counts,
)

# The shortest time fields and field 7 a row can have, so that the first
# values lie within sixteen bytes of the line's start.
SHORT_HEAD = [1, 1, 0, 0, 0, 0, "x"]
FILLER = b"1"

# Spellings the scanner reads: the usual shortest forms, and every shape a
# fast path must leave to the general one (signs where none are usual,
# leading and trailing zeros, trailing and leading points, exponents, more
# than 19 digits, words, magnitudes that overflow or underflow).
SPELLINGS = [
    b"1", b"-1", b"+1", b"0", b"-0", b"00", b"007.50", b"0.0393", b"-38.003", b"-2478.8164", b"83.152995",
    b"5.", b"-5.", b".5", b"-.5", b"+.5", b"1e5", b"1E-5", b"-2.5e+3", b"7e0", b"1.5e-0003",
    b"1234567890123456789", b"12345678901234567890", b"0.00000000000000000001234", b"99999999.99999999999",
    b"0.03929999843239784", b"-0.003929999843239784e1", b"nan", b"-inf", b"+Infinity", b"NaN", b"INF",
    b"3.4028236e38", b"-3.5e38", b"1e-46", b"1.4e-45", b"16777217", b"9999999.50000001",
]
# Separators between fields, and after the last one.
GAPS = [b" ", b"\t", b"  \t ", b"\r", b"\f", b" \r\t"]


def row_apart_by(gap: bytes, *fields) -> bytes:
    """A row as `row` writes it, with `gap` between its fields."""
    return gap.join(row(*fields).split(b" "))


def rows_with_spelling_at_each_position(spelling: bytes, gap: bytes, trailing: bytes = b"") -> list[bytes]:
    rows = []
    for position in range(11):
        values = [FILLER] * 11
        values[position] = spelling
        rows.append(row_apart_by(gap, *SHORT_HEAD, *values) + trailing)
    return rows


@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("spelling", SPELLINGS)
def test_every_spelling_at_every_position(sts, kernel_set, spelling, gap):
    rows = rows_with_spelling_at_each_position(spelling, gap)
    check_against_model(sts, HEADER + b"\n".join(rows) + b"\n")
    if TEST_HOOKS:
        assert take_counts()["tail_scanned"] > 0


@pytest.mark.parametrize("trailing", [b" ", b"\t", b"   ", b"\r\r", b" \f"])
@pytest.mark.parametrize("spelling", [b"83.152995", b"-1", b"5.", b"1e5", b"12345678901234567890", b"nan"])
def test_values_before_trailing_separators(sts, kernel_set, spelling, trailing):
    # The row's last value does not end the line: the separators after it do.
    rows = rows_with_spelling_at_each_position(spelling, b" ", trailing)
    check_against_model(sts, HEADER + b"\n".join(rows) + b"\n")


# Fields no value may be spelled as.
BAD_VALUES = [
    b"-", b"+", b".", b"-.", b"+-1", b"--1", b"1-2", b"1+2", b"1.2.3", b"1..2", b"1e", b"e5", b"1e+", b"1e-",
    b"1e5.0", b"1.5e", b"infinit", b"infinityy", b"nan1", b"nanq", b"0x1p3", b"1_0", b"1,0", b"1f", b"5\x0b",
    b"\xc2\xa05", b"1\x00", b"12345678901234567890x", b"0.0393-",
]


@pytest.mark.parametrize("position", [0, 1, 5, 9, 10])
@pytest.mark.parametrize("bad", BAD_VALUES)
def test_failing_value_at_any_position(sts, kernel_set, bad, position):
    values = [FILLER] * 11
    values[position] = bad
    assert message_as_the_model_words_it(sts, HEADER + row(*SHORT_HEAD, *values) + b"\n").endswith("bad data field")


@pytest.mark.parametrize(
    "tail, expected",
    [
        (b"1 1 1 1 1 1 1 1 1 1", "missing data field"),
        (b"1 1 1 1 1 1 1 1 1 1   \t", "missing data field"),
        (b"1 1 1 1 1 1 1 1 1 bad", "bad data field"),  # the bad tenth value before the missing eleventh
        (b"1 1 1 1 1 1 1 1 1 1 1 1", "too many fields"),
        (b"1 1 1 1 1 1 1 1 1 1 1 \t x", "too many fields"),
        (b"1 1 1 1 1 1 1 1 1 1 1e5 -", "too many fields"),
        (b"1 1 1 1 1 1 1 1 1 1 nan 5.", "too many fields"),
        (b"1 1 1 1 x 1 1 1 1 1 1 1", "bad data field"),  # a bad value before too many fields
        (b"", "missing data field"),
        (b"   ", "missing data field"),
    ],
)
def test_row_messages_at_the_end_of_the_line(sts, kernel_set, tail, expected):
    assert message_as_the_model_words_it(sts, HEADER + row(*SHORT_HEAD) + b" " + tail + b"\n").endswith(expected)


def test_rows_of_changing_shapes_read_as_on_their_own(sts, kernel_set):
    # Shortest-form rows whose spellings change from row to row, as scripts
    # write them: every row is read by the scanner or by a layout learned
    # from an earlier one, and each must come out as it would alone.
    rng = np.random.default_rng(21)
    rows = []
    for _ in range(400):
        values = [SPELLINGS[i] for i in rng.integers(0, len(SPELLINGS), 11)]
        gap = GAPS[rng.integers(0, len(GAPS))]
        rows.append(row_apart_by(gap, *SHORT_HEAD, *values))
    check_against_model(sts, HEADER + b"\n".join(rows) + b"\n")
    if TEST_HOOKS:
        assert take_counts()["tail_scanned"] > 0


# Whether the usual shape's fast path decides a spelling: a sign, digits
# with at most one point among them, at most 19 digits, no exponent, and a
# value the fast step decides (16777217 lies halfway between two floats).
PLAIN_OR_NOT = [
    *[(s, True) for s in [b"1", b"-1", b"+1", b"0", b"-0", b"00", b"007.50", b"0.0393", b"-38.003", b"-2478.8164",
                          b"83.152995", b"5.", b"-5.", b".5", b"-.5", b"+.5", b"1234567890123456789",
                          b"99999999.99999999999", b"0.03929999843239784"]],
    *[(s, False) for s in [b"1e5", b"1E-5", b"-2.5e+3", b"7e0", b"12345678901234567890",
                           b"0.00000000000000000001234", b"nan", b"-inf", b"+Infinity", b"16777217"]],
]


@needs_test_hooks
@pytest.mark.parametrize("spelling, plain", PLAIN_OR_NOT)
def test_which_values_the_usual_shapes_path_decides(sts, kernel_set, spelling, plain):
    # Tails too long for a layout to learn are all scanned, and each value
    # is decided either by the usual shape's path or, out of line, by the
    # general scan; both must give the model's value.
    gap = b" " * 20
    rows = [gap.join([row(*SHORT_HEAD), *[spelling] * 11]) + trailing for trailing in [b"", b" ", b"\t\r"]]
    check_against_model(sts, HEADER + b"\n".join(rows) + b"\n")
    counts = take_counts()
    assert counts["tail_taught"] == 0 and counts["tail_scanned"] == len(rows)
    assert counts["value_by_plain_scan"] == (11 * len(rows) if plain else 0)


# ---- tails read by their byte classes ----

# CLASS_SETS read by their byte classes the tails of eleven plain values of
# at most 15 bytes apart by spaces and tabs, in tails of 32 to 128 bytes.
POLICY = loxbar._learning_policy() if TEST_HOOKS else {"first_learnings": 0}
# A head of the usual length, so that every value's window lies within the
# line, and values of the shortest form beside the one a case places.
LONG_HEAD = [2014, 275, 0, 0, 0, 22, b"275.000000255"]
FILLERS = [b"-38.003", b"63.552", b"37.833", b"1", b"-2478.8164", b"-1963.0651", b"-2475.0112", b"0.0393",
           b"0.0409", b"0.0442", b"83.152995"]


# Rows that spend what the reader may learn with, so that the rows after
# them are read by their classes or scanned, as most rows of such files
# are: heads of a layout each, which no later row has, and tails with
# exponents, which no layout learns; the classes leave both to the scanner
# (a millisecond of nine digits, the exponents).
SPENDING_ROWS = [row(*LONG_HEAD[:5], b"0" * 9, b"x" * (k + 1), *[b"9" * (k + 1) + b"e1"] * 11)
                 for k in range(POLICY["first_learnings"])]


def after_the_first_learnings(rows: list[bytes]) -> bytes:
    return HEADER + b"\n".join(SPENDING_ROWS + rows) + b"\n"


def classes_read_it(spelling: bytes) -> bool:
    # A sign, digits with one point at most, at most 15 bytes; 16777217 lies
    # halfway between two floats, which the fast step leaves to the scanner.
    plain = re.fullmatch(rb"[+-]?(\d+\.?\d*|\.\d+)", spelling) is not None
    return plain and len(spelling) <= 15 and spelling != b"16777217"


CLASS_SPELLINGS = [*SPELLINGS, b"123456789012345", b"-12345678901234", b"1.2345678901234", b"-.12345678901234",
                   b"1234567890123456", b"-123456789012345", b"1.23456789012345"]


@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("spelling", CLASS_SPELLINGS)
def test_which_tails_their_classes_read(sts, kernel_set, spelling, gap):
    rows = []
    for position in range(11):
        values = list(FILLERS)
        values[position] = spelling
        rows.append(row_apart_by(gap, *LONG_HEAD, *values))
    check_against_model(sts, after_the_first_learnings(rows))
    if TEST_HOOKS:
        counts = take_counts()
        head = len(row_apart_by(gap, *LONG_HEAD))
        fits = sum(32 <= len(r) - head <= 128 for r in rows)
        read = kernel_set in CLASS_SETS and classes_read_it(spelling) and gap in (b" ", b"\t", b"  \t ")
        assert counts["tail_by_classes"] == (fits if read else 0)
        assert counts["tail_by_classes"] + counts["tail_scanned"] == len(rows) + len(SPENDING_ROWS)


def value_of_width(width: int, k: int) -> bytes:
    """A plain value of `width` bytes: a sign on every other one, a point
    somewhere within the digits of the longer ones."""
    sign = b"-" if k % 2 and width >= 3 else b""
    digits = b"9876543210123456"[: width - len(sign)]
    if len(digits) >= 3:
        at = 1 + k % (len(digits) - 2)
        digits = digits[:at] + b"." + digits[at : len(digits) - 1]
    return sign + digits


def tail_of_length(length: int, trailing: bytes) -> bytes:
    """Eleven values after field 7 in `length` bytes, each after one space
    and `trailing` (part of the length) after them."""
    widths = length - len(trailing) - 11
    return b"".join(b" " + value_of_width(widths // 11 + (k < widths % 11), k) for k in range(11)) + trailing


@pytest.mark.parametrize("trailing", [b"", b" \t"])
@pytest.mark.parametrize("length", [31, 32, 33, 47, 48, 63, 64, 65, 80, 95, 96, 97, 112, 127, 128, 129])
def test_tails_at_the_edges_of_their_pieces(sts, kernel_set, length, trailing):
    # The classes are taken 32 bytes at a time, the last piece ending with
    # the tail: every length from the shortest to the longest they read.
    tail = tail_of_length(length, trailing)
    assert len(tail) == length
    rows = [row(*LONG_HEAD) + tail, row(2014, 275, 1, 2, 3, 4, b"x") + tail]
    check_against_model(sts, after_the_first_learnings(rows))
    if TEST_HOOKS:
        read = kernel_set in CLASS_SETS and 32 <= length <= 128
        assert take_counts()["tail_by_classes"] == (len(rows) if read else 0)


# Short values, so that all eleven fit the tail's first 64 bytes.
SHORT_VALUES = [b"-38.003", b"63.5", b"1", b"-2478.8", b"0.0393", b"83.15", b"-1.5", b"7", b"12.25", b"-0.5", b"9.75"]


def tail_with_ends_before_64(count: int, past: int) -> bytes:
    """SHORT_VALUES after field 7 in more than 64 bytes, the first `count`
    ending within the first 64 and the next at byte 64 + `past` (with all
    eleven within them, separators run to there)."""
    first = b"".join(b" " + v for v in SHORT_VALUES[:count])
    if count == len(SHORT_VALUES):
        return first + b" " * (65 + past - len(first))
    rest = SHORT_VALUES[count:]
    gap = b" " * (64 + past - len(first) - len(rest[0]) + 1)
    tail = first + gap + rest[0] + b"".join(b" " + v for v in rest[1:])
    ends = [m.end() - 1 for m in re.finditer(rb"\S+", tail)]
    assert sum(e < 64 for e in ends) == count and len(tail) <= 128
    return tail


@pytest.mark.parametrize("past", [0, 9])
@pytest.mark.parametrize("count", range(12))
def test_tails_by_how_many_values_end_in_their_first_word(sts, kernel_set, count, past):
    # The classes hold the tail's bytes in two 64-bit words and list each
    # word's value ends by as many as it may hold, a number that depends on
    # how many ends the first word has: every count from none to eleven.
    rows = [row(*LONG_HEAD) + tail_with_ends_before_64(count, past)]
    check_against_model(sts, after_the_first_learnings(rows))
    if TEST_HOOKS:
        counts = take_counts()
        assert counts["tail_by_classes"] == (len(rows) if kernel_set in CLASS_SETS else 0)
        nine_and_six = kernel_set in CLASS_SETS and 5 <= count <= 9
        assert counts["tail_ends_nine_and_six"] == (len(rows) if nine_and_six else 0)


# Field 7 of every other row: points, signs and bytes no value holds,
# which the classes of the row before see past its line's end.
NOISY_SEVENTH = b"2..7+-5e.x"


@pytest.mark.parametrize("last_reach", [127, 128])
@pytest.mark.parametrize("ending", [b"\n", b"\r\n"])
def test_rows_at_rest_read_with_their_line_end(sts, kernel_set, ending, last_reach):
    # While the layouts rest, the classes read a row whole and find where
    # its line ends: the head in the line's first 64 bytes, the line feed in
    # the 128 from the tail's start, which must lie in the file. Tails of
    # every length from the shortest to the longest the classes read, in
    # lines shorter and longer than 64 bytes, tails too short after a long
    # field 7, and a last row whose tail lies `last_reach` bytes from the
    # file's end. Every tail is read by the classes as before, its line
    # found by memchr where the line feed lies further on.
    parts = [(row(*LONG_HEAD[:-1], seventh), tail_of_length(length, b""))
             for length in range(31, 130) for seventh in (LONG_HEAD[-1], NOISY_SEVENTH)]
    parts += [(row(*LONG_HEAD[:-1], b"7" * 40), tail_of_length(length, b"")) for length in range(22, 33)]
    parts.append((row(*LONG_HEAD), tail_of_length(last_reach - len(ending), b"")))
    lead = row(*LONG_HEAD, *FILLERS)
    content = HEADER + b"\n".join(SPENDING_ROWS + [lead]) + b"\n" + b"".join(h + t + ending for h, t in parts)
    check_against_model(sts, content)
    if TEST_HOOKS:
        counts = take_counts()
        read = kernel_set in CLASS_SETS
        assert counts["row_in_rest_loop"] == len(parts)
        with_line_end = 0
        start = len(content) - sum(len(h + t + ending) for h, t in parts)
        for head, tail in parts:
            feed = start + len(head + tail + ending) - 1
            tail_start = start + len(head)
            with_line_end += (feed - start >= 64 and feed - tail_start < 128 and len(content) - tail_start >= 128
                              and len(tail) >= 32)
            start = feed + 1
        assert 0 < with_line_end < len(parts)
        assert counts["row_by_classes"] == (with_line_end if read else 0)
        # Every tail of 32 to 128 bytes, and the lead row's.
        assert counts["tail_by_classes"] == (sum(32 <= len(t) <= 128 for _, t in parts) + 1 if read else 0)


@pytest.mark.parametrize("first", [b"1", b"-1", b"22"])
def test_first_window_within_the_line(sts, kernel_set, first):
    # The shortest head and a short first value: the first value's sixteen
    # bytes would begin before the line, so the scanner reads the row.
    rows = [row(*SHORT_HEAD, first, *FILLERS[1:]), row(*SHORT_HEAD, b"-38.003", *FILLERS[1:])]
    check_against_model(sts, after_the_first_learnings(rows))
    if TEST_HOOKS:
        counts = take_counts()
        reaches_before = len(row(*SHORT_HEAD)) + 1 + len(first) < 16
        assert counts["tail_by_classes"] == (0 if kernel_set not in CLASS_SETS else 1 if reaches_before else 2)


@pytest.mark.parametrize("position", [0, 5, 10])
@pytest.mark.parametrize("bad", BAD_VALUES)
def test_failing_value_in_a_long_tail(sts, kernel_set, bad, position):
    # As above, in tails the classes would read: the scanner words the message.
    values = list(FILLERS)
    values[position] = bad
    content = after_the_first_learnings([row(*LONG_HEAD, *values)])
    assert message_as_the_model_words_it(sts, content).endswith("bad data field")


def tail_with_field_at(field: bytes, start: int) -> bytes:
    """Eleven values after field 7, the sixth `field` from byte `start` of
    the tail, the five before it of the widths that put it there."""
    before = start - 6  # the widths of the five values before it
    widths = [before // 5 + (k < before % 5) for k in range(5)]
    tail = b"".join(b" " + value_of_width(w, k) for k, w in enumerate(widths)) + b" " + field
    assert len(tail) == start + len(field)
    return tail + b" " + b" ".join(FILLERS[6:])


@pytest.mark.parametrize("last", [62, 63, 64, 65])
@pytest.mark.parametrize("bad", [b"-", b"+", b".", b"-.", b"+."])
def test_value_without_digits_across_the_words(sts, kernel_set, bad, last):
    # The classes hold the tail's bytes in two 64-bit words: a field with
    # no digit is found from its last byte and the one before it, which
    # may lie in the other word.
    content = after_the_first_learnings([row(*LONG_HEAD) + tail_with_field_at(bad, last + 1 - len(bad))])
    assert message_as_the_model_words_it(sts, content).endswith("bad data field")


# Fields across the tail's two words, from the first byte of the second
# word's as far as their length allows. The classes take no field longer
# than a value's window, nor one with two points, tested over the whole
# tail: a 16-byte run, and a point after a point with no separator
# between, found wherever they cross from one word into the other.
@pytest.mark.parametrize("field, start, read", [
    (b"1234567890.12345", 49, False), (b"1234567890.12345", 56, False), (b"1234567890.12345", 63, False),
    (b"-12345678901234", 49, True), (b"-12345678901234", 56, True), (b"1.234567890123", 63, True),
    (b"1.2.3", 61, None), (b"1.2.3", 62, None), (b"1..2", 62, None), (b"12.3456.7", 60, None),
    (b"1.234.5", 58, None),
])
def test_fields_the_windows_cannot_take_across_the_words(sts, kernel_set, field, start, read):
    content = after_the_first_learnings([row(*LONG_HEAD) + tail_with_field_at(field, start)])
    if read is None:
        assert message_as_the_model_words_it(sts, content).endswith("bad data field")
        return
    check_against_model(sts, content)
    if TEST_HOOKS:
        assert take_counts()["tail_by_classes"] == (1 if read and kernel_set in CLASS_SETS else 0)


# ---- heads read by their byte classes ----

# Time fields spelled every way the scanner reads them: signs, leading
# zeros, one to thirteen digits, the limits of int32.
TIME_SPELLINGS = [b"0", b"7", b"00", b"0007", b"2014", b"+5", b"-5", b"+0", b"-0", b"12345678", b"-12345678",
                  b"+12345678", b"123456789", b"-123456789", b"0000000000001", b"2147483647", b"-2147483648"]
BAD_TIME_SPELLINGS = [b"2147483648", b"-2147483649", b"+", b"-", b"5-", b"+-5", b"--5", b"1.5", b"1e3", b"x",
                      b"5x", b"\x0b5", b"\xb55"]
SEPARATOR = rb"[ \t\n\f\r]"


def head_classes_read_it(line: bytes) -> bool:
    """Whether the kernel sets with classes read the head of `line`: seven
    fields in its first 64 bytes with a separator after the seventh there,
    and each time field a sign and one to eight digits."""
    field = rb"([^ \t\n\f\r]+)"
    head = re.match(SEPARATOR + b"*" + (field + SEPARATOR + b"+") * 6 + field + SEPARATOR, line[:64])
    return len(line) >= 64 and head is not None and all(
        re.fullmatch(rb"[+-]?\d{1,8}", time) for time in head.groups()[:6])


def time_fields_of_four_digits(line: bytes) -> bool:
    """Whether none of the line's time fields has more than four digits,
    so that they are converted together."""
    return all(len(field.lstrip(b"+-")) <= 4 for field in line.split()[:6])


def check_heads_by_classes(sts, kernel_set, rows: list[bytes]):
    check_against_model(sts, after_the_first_learnings(rows))
    if TEST_HOOKS:
        counts = take_counts()
        read = [r for r in rows if head_classes_read_it(r)] if kernel_set in CLASS_SETS else []
        assert counts["head_by_classes"] == len(read)
        assert counts["head_by_classes"] + counts["head_scanned"] == len(rows) + len(SPENDING_ROWS)
        # No layout reads a head here: the classes convert fields of up to
        # four digits four to a vector, and longer ones each from a word.
        assert counts["head_by_layout"] == 0
        assert counts["time_fields_in_fours"] == sum(map(time_fields_of_four_digits, read))
        assert counts["time_fields_in_pairs"] == 0


@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("spelling", TIME_SPELLINGS)
def test_which_heads_their_classes_read(sts, kernel_set, spelling, gap):
    rows = []
    for position in range(6):
        head = list(LONG_HEAD)
        head[position] = spelling
        rows.append(row_apart_by(gap, *head, *FILLERS))
        rows.append(gap + rows[-1])  # separators before the year too
    check_heads_by_classes(sts, kernel_set, rows)


def head_ending_at(last: int, lead: bytes, seventh: bytes) -> bytes:
    """A head whose field 7, `seventh` repeated, ends at byte `last`."""
    start = lead + row(*LONG_HEAD[:6]) + b" "
    return start + (seventh * 64)[: last + 1 - len(start)]


@pytest.mark.parametrize("seventh", [b"275.000000255", b"x", b"\x00", b"\x0b", b"\x80\x89\x8a\x8c\x8d\xa0\xff", b"+-.e"])
@pytest.mark.parametrize("last", [40, 41, 60, 61, 62, 63, 64, 65])
def test_heads_at_the_edge_of_their_window(sts, kernel_set, last, seventh):
    # Field 7 is any bytes but separators (bytes of 0x80 and above among
    # them, whose low nibbles are those of separators), and the classes read
    # a head whose field 7 is followed by a separator within 64 bytes; the
    # line must be as long, or the scanner reads it.
    rows = []
    for lead in [b"", b" \t"]:
        head = head_ending_at(last, lead, seventh)
        rows += [head + b" " + b" ".join(FILLERS), head + b" 1" * 11, head + b"\t1" * 11 + b"   "]
    check_heads_by_classes(sts, kernel_set, rows)


@pytest.mark.parametrize("position", range(6))
@pytest.mark.parametrize("bad", BAD_TIME_SPELLINGS)
def test_failing_time_field_in_a_long_line(sts, kernel_set, bad, position):
    # In heads the classes would read but for the field: the scanner words
    # the message.
    head = list(LONG_HEAD)
    head[position] = bad
    content = after_the_first_learnings([row(*head, *FILLERS)])
    assert message_as_the_model_words_it(sts, content).endswith("bad " + reference.TIME_NAMES[position])


def test_long_line_missing_field_7(sts, kernel_set):
    line = row(*LONG_HEAD[:6]) + b" " * 70
    assert message_as_the_model_words_it(sts, after_the_first_learnings([line])).endswith("missing field 7")
