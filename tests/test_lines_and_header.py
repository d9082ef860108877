"""Lines, line numbers and where the header ends, seen through read_sts."""

import pytest

import loxbar
from conftest import ROW

BAD = b"x"  # a data line that fails with "bad year"
NOT_FOUND = "header END_OBJECT not found"
NO_ROWS = "no data rows found"


def message(sts, content):
    path = sts(content)
    with pytest.raises(ValueError) as caught:
        loxbar.read_sts(path)
    (text,) = caught.value.args
    return text.replace(f"Invalid file {path}", "F")


@pytest.mark.parametrize(
    "content, expected",
    [
        (b"", f"F: {NOT_FOUND}"),
        (b"\n\n\n", f"F: {NOT_FOUND}"),
        (b"\r\n\r\n", f"F: {NOT_FOUND}"),
        (b"OBJECT\rEND_OBJECT\r" + ROW + b"\r", f"F: {NOT_FOUND}"),  # CR alone ends no line
        (b"OBJECT\nEND_OBJECT", f"F: {NO_ROWS}"),
        (b"OBJECT\nEND_OBJECT\n", f"F: {NO_ROWS}"),
        (b"OBJECT\r\nEND_OBJECT\r\n\r\n\n", f"F: {NO_ROWS}"),
        (b"OBJECT\nEND_OBJECT\n" + BAD, "F at line 3: bad year"),
        (b"OBJECT\nEND_OBJECT\n" + BAD + b"\n", "F at line 3: bad year"),
        (b"OBJECT\r\nEND_OBJECT\r\n" + BAD + b"\r\n", "F at line 3: bad year"),
        (b"OBJECT\nEND_OBJECT\n\n" + BAD, "F at line 4: bad year"),
        (b"OBJECT\nEND_OBJECT\n\r\n\r\n" + BAD, "F at line 5: bad year"),
        (b"\n\nOBJECT\n\nEND_OBJECT\n" + ROW + b"\n\n" + BAD, "F at line 8: bad year"),
        # One CR is removed; a second one stays, leaving a line of separators.
        (b"OBJECT\nEND_OBJECT\n\r\r\n", "F at line 3: missing year"),
        (b"OBJECT\nEND_OBJECT\n \t \n", "F at line 3: missing year"),
        # Spaces-only lines in the header are kept and change nothing.
        (b"OBJECT\n   \n\t\nEND_OBJECT\n" + BAD, "F at line 5: bad year"),
        # NUL bytes and invalid UTF-8 split nothing.
        (b"OBJECT \x00\xff\xfe\nEND_OBJECT\x80\n" + BAD, "F at line 3: bad year"),
    ],
)
def test_line_rules(sts, content, expected):
    assert message(sts, content) == expected


def test_lf_and_crlf_give_the_same_rows(sts):
    lines = [b"OBJECT", b"END_OBJECT", ROW, b"", ROW.replace(b"2014", b"2015")]
    lf = loxbar.read_sts(sts(b"\n".join(lines)))
    crlf = loxbar.read_sts(sts(b"\r\n".join(lines) + b"\r\n"))
    for a, b in zip(lf, crlf):
        assert a.tobytes() == b.tobytes()
    assert lf[0].shape == (2,)


def test_last_line_without_line_feed_loses_its_carriage_return(sts):
    times, values = loxbar.read_sts(sts(b"OBJECT\nEND_OBJECT\n" + ROW + b"\r"))
    assert values[0, -1] == 11


def test_inner_carriage_return_is_a_separator_for_rows(sts):
    # "abc\r\r\n" reaches the row parser as "abc\r"; CR separates fields.
    times, values = loxbar.read_sts(sts(b"OBJECT\nEND_OBJECT\n" + ROW + b"\r\r\n"))
    assert values.shape == (1, 11)


@pytest.mark.parametrize(
    "header, first_data_line",
    [
        ([b"OBJECT = A", b"END_OBJECT = A"], 3),
        ([b"OBJECT", b"OBJECT", b"END_OBJECT", b"END_OBJECT"], 5),
        ([b"END_OBJECT", b"OBJECT"], 3),
        ([b"END_OBJECT", b"END_OBJECT", b"OBJECT", b"OBJECT"], 5),
        ([b"OBJECT END_OBJECT", b"OBJECT"], 3),  # both keywords count as closing only
        ([b"OBJECTEND_OBJECT", b"OBJECT"], 3),
        ([b"  OBJECT", b"xEND_OBJECTy"], 3),
        ([b"xxOBJECTyy", b"END_OBJECTz"], 3),
        ([b"OBJECT OBJECT", b"END_OBJECT END_OBJECT"], 3),  # a keyword twice counts once
        ([b"\xef\xbb\xbfOBJECT", b"END_OBJECT"], 3),  # a byte order mark stays part of line 1
        ([b"OBJEC", b"END_OBJEC", b"OBJECT", b"END_OBJECT"], 5),
        ([b"OBJECT", b"", b"   ", b"nothing", b"END_OBJECT"], 6),
    ],
)
def test_header_end(sts, header, first_data_line):
    content = b"\n".join(header) + b"\n" + BAD + b"\n"
    assert message(sts, content) == f"F at line {first_data_line}: bad year"


@pytest.mark.parametrize(
    "header",
    [
        [b"object", b"end_object"],
        [b"Object", b"End_Object"],
        [b"OBJECT"],
        [b"OBJECT", b"OBJECT", b"END_OBJECT"],
        [b"END_OBJECT"],
        ["OBJECT\nEND_OBJECT\n".encode("utf-16-le")],
    ],
)
def test_header_never_ends(sts, header):
    content = b"\n".join(header) + b"\n" + ROW + b"\n"
    assert message(sts, content) == f"F: {NOT_FOUND}"


def test_header_ends_with_first_balanced_block(sts):
    content = b"OBJECT = A\nEND_OBJECT = A\nOBJECT = B\nEND_OBJECT = B\n" + ROW
    assert message(sts, content) == "F at line 3: bad year"


def test_keywords_in_data_lines_are_data(sts):
    content = b"OBJECT\nEND_OBJECT\n" + ROW + b"\nEND_OBJECT\n"
    assert message(sts, content) == "F at line 4: bad year"
