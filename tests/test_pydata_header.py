"""loxbar_pydata's header: where it ends (the reader's rule) and the value
columns it names, for the sample's and for record-style headers."""

import sys

import pytest
from conftest import ROOT, ROW, SAMPLE, VALUE_NAMES

import loxbar
import loxbar_pydata
from loxbar_pydata import Column

GENERIC = [Column(f"value_{i}", None, None) for i in range(11)]


def block(kind: str, *lines: str, indent: int = 2) -> list[str]:
    pad = " " * indent
    return [f"OBJECT = {kind}", *(pad + line for line in lines), f"END_OBJECT = {kind}"]


def leaf(kind: str, name: str, units: str | None = None, description: str | None = None) -> list[str]:
    keys = [f"NAME = {name}"]
    keys += [f"UNITS = {units}"] if units else []
    keys += [f'DESCRIPTION = "{description}"'] if description else []
    return block(kind, *keys)


def vector(kind: str, name: str, units: str | None, *components: list[str]) -> list[str]:
    keys = [f"NAME = {name}"] + ([f"UNITS = {units}"] if units else [])
    return block(kind, *keys, *(line for c in components for line in c))


TIME = vector("TIME", "SAMPLE_TIME", None, *(leaf(n, n) for n in ("YEAR", "DOY", "HOUR", "MIN", "SEC", "MSEC")))


def record(*fields: list[str]) -> bytes:
    lines = block("FILE", 'DATA_SET_ID = "MAG-STS"', *block("RECORD", *(line for f in fields for line in f)))
    return ("\n".join(lines) + "\n").encode()


RECORD_STYLE = record(
    TIME,
    leaf("DDAY", "DECIMAL_DAY", "DAY"),
    vector("BVEC", "OB_B", "NT", leaf("X", "OB_BX", description="Field X"), leaf("Y", "OB_BY"),
           leaf("Z", "OB_BZ", "nT")),
    leaf("RANGE", "OB_BR"),  # no units
    vector("POSN", "POSN", "KM", leaf("X", "POSN_X"), leaf("Y", "POSN_Y"), leaf("Z", "POSN_Z")),
    vector("DELTA", "DELTA_B", "NT", leaf("X", "DBX"), leaf("Y", "DBY"), leaf("Z", "DBZ")),
    leaf("BMAG", "B_AMPL", "NT", "Field magnitude"),
)
RECORD_COLUMNS = [
    Column("ob_bx", "NT", "Field X"), Column("ob_by", "NT", None), Column("ob_bz", "nT", None),
    Column("ob_br", None, None),
    Column("posn_x", "KM", None), Column("posn_y", "KM", None), Column("posn_z", "KM", None),
    Column("dbx", "NT", None), Column("dby", "NT", None), Column("dbz", "NT", None),
    Column("b_ampl", "NT", "Field magnitude"),
]
# Components named only X, Y, Z in two vectors: each takes its vector's name.
ALIKE = record(
    TIME, leaf("DDAY", "DECIMAL_DAY"),
    vector("B", "B", "nT", leaf("X", "X"), leaf("Y", "Y"), leaf("Z", "Z")), leaf("R", "RANGE"),
    vector("P", "POS", "km", leaf("X", "X"), leaf("Y", "Y"), leaf("Z", "Z")),
    vector("S", "SIGMA", "nT", leaf("X", "SX"), leaf("Y", "SY"), leaf("Z", "SZ")), leaf("T", '"B TOTAL"', "nT"),
)
ALIKE_NAMES = ["b_x", "b_y", "b_z", "range", "pos_x", "pos_y", "pos_z", "sx", "sy", "sz", "b_total"]


def without(header: bytes, name: bytes) -> bytes:
    """The header without the field block holding NAME = name."""
    lines = header.split(b"\n")
    at = lines.index(next(line for line in lines if line.strip() == b"NAME = " + name))
    start = max(i for i in range(at) if b"OBJECT" in lines[i] and b"END_OBJECT" not in lines[i])
    end = next(i for i in range(at, len(lines)) if b"END_OBJECT" in lines[i])
    return b"\n".join(lines[:start] + lines[end + 1:])


MULTI_LINE = b"""OBJECT = TABLE
""" + b"".join(b"""  OBJECT = COLUMN
    NAME = C%d
    UNIT = "V"
    DESCRIPTION = "a description
      over two lines, NAME = NOT_A_NAME"
  END_OBJECT = COLUMN
""" % i for i in range(18)) + b"END_OBJECT = TABLE\n"


@pytest.mark.parametrize("header, expected", [
    pytest.param(RECORD_STYLE, RECORD_COLUMNS, id="record-with-vectors"),
    pytest.param(ALIKE, [Column(n, u, None) for n, u in zip(
        ALIKE_NAMES, ["nT"] * 3 + [None] + ["km"] * 3 + ["nT"] * 4)], id="components-named-alike"),
    pytest.param(MULTI_LINE, [Column(f"c{i}", "V", "a description over two lines, NAME = NOT_A_NAME")
                              for i in range(7, 18)], id="multi-line-descriptions"),
    pytest.param(without(RECORD_STYLE, b"OB_BR"), GENERIC, id="one-field-fewer"),
    pytest.param(record(leaf("EXTRA", "EXTRA")), GENERIC, id="one-field-only"),
    pytest.param(RECORD_STYLE.replace(b"  END_OBJECT = RECORD", b"\n".join(
        line.encode() for line in leaf("Q", "QUALITY")) + b"\n  END_OBJECT = RECORD"), GENERIC, id="one-field-more"),
    pytest.param(b"OBJECT = FILE\n  DATA = x\nEND_OBJECT = FILE\n", GENERIC, id="no-field-blocks"),
    pytest.param(RECORD_STYLE.replace(b"NAME = DBY", b"NAME = DBX"), GENERIC, id="names-still-alike"),
])
def test_header_columns(header, expected, sts):
    path = sts(header + ROW + b"\n")
    assert loxbar.read_sts(path)[1].shape == (1, 11)  # every case is a file the reader reads
    assert loxbar_pydata.columns(path) == expected


def test_sample_columns():
    described = loxbar_pydata.columns(SAMPLE)
    assert [c.name for c in described] == VALUE_NAMES
    units = {c.name: c.unit for c in described}
    assert units["bx"] == units["b_total"] == units["sigma_bz"] == "nT"
    assert units["x"] == units["z"] == "km" and units["range"] is None
    assert described[2].description == "Magnetic field, Z component"


NAMES = [f"n{i}" for i in range(11)]


@pytest.mark.parametrize("names, units, expected", [
    (NAMES, None, [c._replace(name=n) for c, n in zip(RECORD_COLUMNS, NAMES)]),
    (None, ["u"] * 11, [c._replace(unit="u") for c in RECORD_COLUMNS]),
    (None, {"ob_br": "code", "dbx": None}, [
        c._replace(unit={"ob_br": "code", "dbx": None}.get(c.name, c.unit)) for c in RECORD_COLUMNS]),
    (NAMES, {"n0": "nT"}, [c._replace(name=n, unit="nT" if n == "n0" else c.unit)
                           for c, n in zip(RECORD_COLUMNS, NAMES)]),
])
def test_callers_names_and_units(names, units, expected, sts):
    path = sts(RECORD_STYLE + ROW + b"\n")
    assert loxbar_pydata.columns(path, names=names, units=units) == expected


def test_callers_names_where_the_header_names_nothing(sts):
    path = sts(b"OBJECT\nEND_OBJECT\n" + ROW + b"\n")
    assert loxbar_pydata.columns(path, names=NAMES) == [Column(n, None, None) for n in NAMES]


@pytest.mark.parametrize("names, units, message", [
    (NAMES[:10], None, "names: 11 str are needed"),
    (NAMES[:10] + [3], None, "names: 11 str are needed"),
    (NAMES[:10] + ["n0"], None, "names: each name must be different"),
    (None, ["nT"] * 12, "units: 11 units"),
    (None, {"bx": "nT", "nope": "m"}, "units: no column is named 'nope'"),
])
def test_wrong_names_and_units(names, units, message):
    with pytest.raises(ValueError, match=message):
        loxbar_pydata.columns(SAMPLE, names=names, units=units)


@pytest.mark.parametrize("header, lines", [
    # The DESCRIPTION line holds OBJECT and so opens; a line holding both
    # keywords only closes.
    (b'OBJECT = A\n  OBJECT = B\n    DESCRIPTION = "an OBJECT"\n  END_OBJECT = B\n'
     b'  NOTE = "END_OBJECT OBJECT"\nEND_OBJECT = A\n', 6),
    (b"END_OBJECT\nOBJECT\n", 2),  # closing before opening
    (b"OBJECT = A\nEND_OBJECT = A\n\n\n", 2),  # empty lines after it are not the header's
    (b"OBJECT = A\r\n\r\nEND_OBJECT = A\r\n", 3),
])
def test_header_ends_where_the_reader_ends_it(header, lines, sts):
    path = sts(header + ROW + b"\n")
    assert len(loxbar_pydata.header_lines(path)) == lines
    assert loxbar.read_sts(path)[0].shape == (1,)


def test_generator_writes_the_sample_header():
    sys.path.insert(0, str(ROOT / "bench"))
    import generate_sts

    assert SAMPLE.read_text().startswith(generate_sts.HEADER.format(rows=1000))
    assert len(loxbar_pydata.header_lines(SAMPLE)) == generate_sts.HEADER.count("\n")


@pytest.mark.parametrize("content, message", [
    (b"OBJECT\n" + ROW + b"\n", "header END_OBJECT not found"),
    (b"", "header END_OBJECT not found"),
])
def test_a_header_that_does_not_end_fails_as_the_reader_fails(content, message, sts):
    path = sts(content)
    with pytest.raises(ValueError, match=message) as raised:
        loxbar_pydata.columns(path)
    with pytest.raises(ValueError) as by_reader:
        loxbar.read_sts(path)
    assert str(raised.value) == str(by_reader.value)
