"""Opening STS files for the reader: any path-like, compressed files
decompressed into memory, and errors that name the file.

loxbar.read_sts takes a str and maps the file. A compressed file is
decompressed into an anonymous memory file (memfd_create), which the reader
maps through /proc/self/fd/N like any other file: nothing is written to disk,
and the memory is freed when the descriptor is closed.
"""

from __future__ import annotations

import bz2
import gzip
import io
import lzma
import os
import re
import shutil
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from typing import IO, TypeAlias, cast

import numpy as np
import numpy.typing as npt

import loxbar

Path: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]
"""What the package takes as a file's path: str, bytes or path-like."""

TimeArray: TypeAlias = np.ndarray[tuple[int], np.dtype[np.datetime64]]
ValueArray: TypeAlias = np.ndarray[tuple[int, int], np.dtype[np.float32]]

COMPRESSED_SUFFIXES = (".gz", ".bz2", ".xz", ".zst")

_COPY_BLOCK = 1 << 20


class NoDataRowsError(ValueError):
    """The file's header is complete but no data line follows it (a day
    without data, for example). A ValueError with the reader's message."""


def path_text(path: Path) -> str:
    """The path as the str that loxbar.read_sts takes."""
    return os.fsdecode(os.fspath(path))


def _zstd_open(path: str) -> IO[bytes]:
    try:
        from compression import zstd  # type: ignore[import-not-found, unused-ignore]  # 3.14
    except ImportError:
        try:
            import zstandard
        except ImportError:
            raise ModuleNotFoundError(
                f"{path}: reading .zst files needs Python 3.14 or the zstandard package"
                " (python -m pip install zstandard)", name="zstandard") from None
        source = open(path, "rb")
        try:
            # Buffered, for the line reads of the header.
            reader = zstandard.ZstdDecompressor().stream_reader(source, closefd=True)
            return io.BufferedReader(cast(io.RawIOBase, reader), _COPY_BLOCK)
        except BaseException:
            source.close()
            raise
    return cast(IO[bytes], zstd.open(path, "rb"))


_OPENERS: dict[str, Callable[[str], IO[bytes]]] = {
    ".gz": lambda p: cast(IO[bytes], gzip.open(p, "rb")),
    ".bz2": lambda p: cast(IO[bytes], bz2.open(p, "rb")),
    ".xz": lambda p: cast(IO[bytes], lzma.open(p, "rb")),
    ".zst": _zstd_open,
}


def compression_of(path: str) -> str | None:
    """The compression suffix the path ends with (case aside), or None."""
    lower = path.lower()
    return next((s for s in COMPRESSED_SUFFIXES if lower.endswith(s)), None)


def open_stream(path: str) -> IO[bytes]:
    """The file's bytes, decompressed as its suffix says; read it inside
    `reading(path)`."""
    with reading(path):
        suffix = compression_of(path)
        return open(path, "rb") if suffix is None else _OPENERS[suffix](path)


@contextmanager
def reading(name: str) -> Iterator[None]:
    """Errors of reading or decompressing the file, as the package raises
    them: OSError naming the file, ValueError for data that does not
    decompress (each decompressor has exceptions of its own)."""
    try:
        yield
    except OSError as error:
        if error.errno is None and compression_of(name) is not None:
            raise ValueError(f"Invalid file {name}: cannot decompress it: {error}") from error
        raise _named(error, name) from None
    except (MemoryError, ImportError):
        raise
    except Exception as error:
        if compression_of(name) is None:
            raise
        raise ValueError(f"Invalid file {name}: cannot decompress it: {error}") from error


@dataclass(frozen=True)
class Source:
    """A file as the reader sees it: `name` is the caller's path, shown in
    messages; `readable` is what to open or map (the path itself, or
    /proc/self/fd/N of the decompressed copy)."""

    name: str
    readable: str

    @classmethod
    def of(cls, path: Path) -> Source:
        """The file as it is, to be streamed (open_stream decompresses)."""
        name = path_text(path)
        return cls(name, name)


@contextmanager
def materialized(path: Path) -> Iterator[Source]:
    """The file, readable by path and mappable: a plain file as it is, a
    compressed one decompressed into memory for as long as the block runs."""
    name = path_text(path)
    if compression_of(name) is None:
        yield Source(name, name)
        return
    with open_stream(name) as stream:
        fd = os.memfd_create(os.path.basename(name) or "sts", os.MFD_CLOEXEC)
        try:
            with open(fd, "wb", closefd=False) as copy, reading(name):
                shutil.copyfileobj(stream, copy, _COPY_BLOCK)
        except BaseException:
            os.close(fd)
            raise
    try:
        yield Source(name, f"/proc/self/fd/{fd}")
    finally:
        os.close(fd)


_OS_ERROR_NUMBER = re.compile(r"\(os error (\d+)\)$")


def _named(error: OSError, name: str) -> OSError:
    """The OSError as the standard subclass for its number, with errno,
    strerror and filename set."""
    number = error.errno
    if number is None:
        match = _OS_ERROR_NUMBER.search(str(error))
        if match is None:
            return error
        number = int(match.group(1))
    if error.filename == name:
        return error
    return OSError(number, os.strerror(number), name)


def _renamed(text: str, source: Source) -> str:
    return text.replace(source.readable, source.name, 1) if source.readable != source.name else text


def read_arrays(source: Source) -> tuple[TimeArray, ValueArray]:
    """loxbar.read_sts of the source, its messages naming the caller's path."""
    try:
        return loxbar.read_sts(source.readable)
    except OSError as error:
        raised = _named(error, source.name)
        if raised is error:
            raised = type(error)(_renamed(str(error), source))
        raise raised from None
    except ValueError as error:
        text = _renamed(str(error), source)
        if text.endswith(": no data rows found"):
            raise NoDataRowsError(text) from None
        if source.readable != source.name:
            raise ValueError(text) from None
        raise


def read_sts(path: Path) -> tuple[TimeArray, ValueArray]:
    """loxbar.read_sts for any path, compressed files too.

    Takes a str, bytes or path-like (pathlib.Path); a path ending in .gz,
    .bz2, .xz or .zst is decompressed into memory first (.zst needs
    Python 3.14 or the zstandard package). Returns ``(times, values)`` as
    loxbar.read_sts does: ``datetime64[ms]`` of shape ``(rows,)`` and
    ``float32`` of shape ``(rows, 11)``, writeable and not shared with
    anything else.

    Raises:
        OSError: the file cannot be opened or mapped: the standard subclass
            for the error number (FileNotFoundError, PermissionError, ...)
            with ``errno``, ``strerror`` and ``filename`` set.
        NoDataRowsError: the header is complete but no data line follows
            (a ValueError).
        ValueError: the file is malformed; the message names the path as
            given and, where one line is at fault, its line number.
    """
    with materialized(path) as source:
        return read_arrays(source)


def empty_arrays() -> tuple[TimeArray, ValueArray]:
    times: npt.NDArray[np.datetime64] = np.empty(0, "datetime64[ms]")
    values: npt.NDArray[np.float32] = np.empty((0, 11), np.float32)
    return cast(TimeArray, times), cast(ValueArray, values)
