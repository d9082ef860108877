"""The header of an STS file: where it ends, and what it says of the columns.

The end is decided exactly as the reader decides it, by counting lines: a
line holding END_OBJECT closes, any other line holding OBJECT opens, and the
first line after which both counts are equal (and not zero) ends the header.
The column names come from the blocks' syntax instead (`OBJECT = X` lines and
`KEY = value` lines, quoted values running over several lines): a block with
a NAME and no blocks inside it describes one field of a data line.
"""

from __future__ import annotations

import re
from collections.abc import Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from typing import IO, NamedTuple

# Data lines: six time fields and the seventh field, which read_sts reads
# past, come before the eleven values that read_sts returns.
FIELDS_BEFORE_VALUES = 7
VALUE_COLUMNS = 11
FIELDS_PER_LINE = FIELDS_BEFORE_VALUES + VALUE_COLUMNS


class Column(NamedTuple):
    """One column of read_sts's value array, as the header describes it."""

    name: str
    """Lower case; what DataFrame columns and Dataset variables are called."""
    unit: str | None
    """None where the header gives no unit."""
    description: str | None
    """None where the header gives no description."""


def read_header(stream: IO[bytes]) -> list[bytes] | None:
    """The header's lines, each with its line feed, read from a binary
    stream at the file's start; None if the stream ends inside the header.
    The stream is left at the first line after the header."""
    opened = closed = 0
    lines = []
    for raw in stream:
        lines.append(raw)
        if b"END_OBJECT" in raw:
            closed += 1
        elif b"OBJECT" in raw:
            opened += 1
        if opened and opened == closed:
            return lines
    return None


@dataclass
class _Block:
    kind: str
    keys: dict[str, str] = field(default_factory=dict)
    inner: list[_Block] = field(default_factory=list)
    outer: _Block | None = None


_BLOCK_LINE = re.compile(r"\s*(END_OBJECT|OBJECT)\s*(?:=\s*(.*?))?\s*$")
_KEY_LINE = re.compile(r"\s*([A-Za-z_][A-Za-z0-9_:^]*)\s*=\s*(.*?)\s*$")


def _statements(lines: Iterable[str]) -> Iterator[tuple[str, str]]:
    """(key, value) of each `KEY = value` line, a quoted value joined with
    the lines it runs over; other lines are left out."""
    pending: tuple[str, str] | None = None
    for line in lines:
        if pending is not None:
            key, value = pending
            value = f"{value} {line.strip()}"
            if '"' in line:
                yield key, value
                pending = None
            else:
                pending = key, value
            continue
        match = _BLOCK_LINE.match(line) or _KEY_LINE.match(line)
        if match is None:
            continue
        key, value = match.group(1), match.group(2) or ""
        if value.startswith('"') and value.count('"') % 2 == 1:
            pending = key, value
        else:
            yield key, value


def _unquote(value: str) -> str:
    return " ".join(value.strip().strip('"').split())


def _blocks(lines: Iterable[str]) -> list[_Block]:
    """The outermost blocks, each holding its keys and inner blocks."""
    top = _Block("")
    current = top
    for key, value in _statements(lines):
        if key == "OBJECT":
            block = _Block(_unquote(value), outer=current)
            current.inner.append(block)
            current = block
        elif key == "END_OBJECT":
            if current.outer is not None:
                current = current.outer
        else:
            current.keys.setdefault(key, _unquote(value))
    return top.inner


def _fields(blocks: list[_Block]) -> Iterator[_Block]:
    """Blocks with a NAME and no inner blocks, in file order: a column's
    block, a record's field, a vector's component."""
    for block in blocks:
        if block.inner:
            yield from _fields(block.inner)
        elif "NAME" in block.keys:
            yield block


def _unit(block: _Block | None) -> str | None:
    """The block's unit, or that of the field group around it: a vector
    block often gives the unit once for its components."""
    while block is not None and "NAME" in block.keys:
        unit = block.keys.get("UNITS", block.keys.get("UNIT"))
        if unit is not None:
            return unit
        block = block.outer
    return None


def _name(text: str) -> str:
    """Lower case; a run of anything but letters, digits and underscores
    becomes one underscore, so that names work as attributes."""
    return re.sub(r"\W+", "_", text.lower(), flags=re.ASCII).strip("_")


def _qualified(block: _Block) -> str:
    outer = block.outer
    prefix = "" if outer is None else _name(outer.keys.get("NAME", outer.kind))
    own = _name(block.keys["NAME"])
    return f"{prefix}_{own}" if prefix else own


def described_columns(header: Sequence[bytes]) -> list[Column] | None:
    """The value columns the header describes, or None unless it describes
    exactly the eighteen fields of a data line with distinct names."""
    text = [raw.decode("utf-8", "replace").rstrip("\r\n") for raw in header]
    fields = list(_fields(_blocks(text)))
    if len(fields) != FIELDS_PER_LINE:
        return None
    values = fields[FIELDS_BEFORE_VALUES:]
    names = [_name(f.keys["NAME"]) for f in values]
    if len(set(names)) < len(names):
        # Components of two vectors, such as two X, Y, Z: say whose.
        names = [_qualified(f) if names.count(n) > 1 else n for f, n in zip(values, names)]
    if len(set(names)) < len(names) or not all(names):
        return None
    return [Column(n, _unit(f), f.keys.get("DESCRIPTION")) for f, n in zip(values, names)]


def generic_columns() -> list[Column]:
    return [Column(f"value_{i}", None, None) for i in range(VALUE_COLUMNS)]


def chosen_columns(described: list[Column] | None, names: Sequence[str] | None,
                   units: Sequence[str | None] | Mapping[str, str | None] | None) -> list[Column]:
    """The header's columns (generic ones where it does not describe them)
    with the caller's names and units in place of the header's."""
    chosen = described or generic_columns()
    if names is not None:
        names = list(names)
        if len(names) != VALUE_COLUMNS or not all(isinstance(n, str) for n in names):
            raise ValueError(f"names: {VALUE_COLUMNS} str are needed, one per value column, not {names!r}")
        if len(set(names)) < len(names):
            raise ValueError(f"names: each name must be different, not {names!r}")
        chosen = [c._replace(name=n) for c, n in zip(chosen, names)]
    if isinstance(units, Mapping):
        unknown = set(units) - {c.name for c in chosen}
        if unknown:
            raise ValueError(f"units: no column is named {', '.join(sorted(map(repr, unknown)))}")
        chosen = [c._replace(unit=units.get(c.name, c.unit)) for c in chosen]
    elif units is not None:
        units = list(units)
        if len(units) != VALUE_COLUMNS:
            raise ValueError(f"units: {VALUE_COLUMNS} units (str or None) are needed, not {units!r}")
        chosen = [c._replace(unit=u) for c, u in zip(chosen, units)]
    return chosen
