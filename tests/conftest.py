import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

HEADER = b"OBJECT = FILE\n  DATA = x\nEND_OBJECT = FILE\n"
# Eighteen fields: six time fields, field 7, eleven values.
ROW = b"2014 275 0 0 0 22 275.000000255 1 2 3 4 5 6 7 8 9 10 11"


def row(*fields) -> bytes:
    return b" ".join(f if isinstance(f, bytes) else str(f).encode() for f in fields)


@pytest.fixture
def sts(tmp_path):
    """Writes bytes to a fresh file and returns its path as a str."""
    counter = iter(range(1_000_000))

    def write(content: bytes, name: str | None = None) -> str:
        path = tmp_path / (name or f"f{next(counter)}.sts")
        path.write_bytes(content)
        return str(path)

    return write


def open_descriptors() -> set[str]:
    return set(os.listdir("/proc/self/fd"))


def mapped_regions() -> list[str]:
    with open("/proc/self/maps") as maps:
        return [line for line in maps if ".sts" in line]
