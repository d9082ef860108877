"""The header of a file on disk: its lines, and its value columns named."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import TypeAlias

from ._files import Path, Source, materialized, open_stream, read_arrays, reading
from ._header import Column, chosen_columns, described_columns, read_header

Names: TypeAlias = Sequence[str]
Units: TypeAlias = Sequence[str | None] | Mapping[str, str | None]


def raw_header(source: Source) -> list[bytes]:
    """The header's lines as bytes, each with its line feed; a file whose
    header does not end fails with the reader's own message."""
    with open_stream(source.readable) as stream, reading(source.name):
        header = read_header(stream)
    if header is None:
        with materialized(source.name) as whole:
            read_arrays(whole)  # raises the reader's message for this file
        raise ValueError(f"Invalid file {source.name}: header END_OBJECT not found")
    return header


def header_lines(path: Path) -> list[str]:
    """The header's lines as text, without line ends, ended where
    loxbar.read_sts ends it: at the first line after which the lines holding
    OBJECT and those holding END_OBJECT are as many (a line holding
    END_OBJECT only closes). Compressed files are read through their
    decompressed stream."""
    lines = raw_header(Source.of(path))
    return [raw.decode("utf-8", "replace").rstrip("\r\n") for raw in lines]


def source_columns(source: Source, names: Names | None = None, units: Units | None = None) -> list[Column]:
    return chosen_columns(described_columns(raw_header(source)), names, units)


def columns(path: Path, names: Names | None = None, units: Units | None = None) -> list[Column]:
    """Name, unit and description of the eleven value columns.

    From the header where it describes all eighteen fields of a data line,
    in order, each by a block with a NAME and no blocks inside: the sample's
    ``OBJECT = COLUMN`` blocks (``NAME``, ``UNIT``, ``DESCRIPTION``), or a
    record's nested field blocks, where a vector block holds one block per
    component (a component without ``UNITS`` takes its vector's). The last
    eleven fields are the value columns. Names are lower-cased, other
    characters than letters, digits and ``_`` replaced by ``_``; components
    named alike in two vectors are prefixed with their vector's name.

    A header that describes more or fewer fields gives the names
    ``value_0`` ... ``value_10``, without units; this is not an error.

    ``names``: eleven names to use instead. ``units``: eleven units (str or
    None) to use instead, or a mapping from column name to unit for some.
    """
    return source_columns(Source.of(path), names, units)
