"""loxbar_pydata.read_sts: path-likes, OS errors that name the file,
compressed files read from memory, and days without data rows."""

import bz2
import errno
import gzip
import lzma
import os
import tempfile
from pathlib import Path

import numpy as np
import pytest
from conftest import HEADER, ROW, SAMPLE

import loxbar
import loxbar_pydata
from loxbar_pydata import _files


def zstd_compress(data: bytes) -> bytes:
    try:
        from compression import zstd
    except ImportError:
        zstandard = pytest.importorskip("zstandard")
        return zstandard.ZstdCompressor().compress(data)
    return zstd.compress(data)


COMPRESSORS = {".gz": gzip.compress, ".bz2": bz2.compress, ".xz": lzma.compress, ".zst": zstd_compress}


def same(got, want):
    return all(g.dtype == w.dtype and np.array_equal(g, w) for g, w in zip(got, want, strict=True))


@pytest.mark.parametrize("kind", [str, Path, os.fsencode])
def test_path_likes(kind, sample_arrays):
    assert same(loxbar_pydata.read_sts(kind(str(SAMPLE))), sample_arrays)


@pytest.mark.parametrize("make, error, number", [
    (lambda tmp: tmp / "missing.sts", FileNotFoundError, errno.ENOENT),
    (lambda tmp: tmp, OSError, errno.ENODEV),  # a directory cannot be mapped
    (lambda tmp: tmp / "missing" / "day.sts.gz", FileNotFoundError, errno.ENOENT),
])
def test_os_errors_name_the_file(make, error, number, tmp_path):
    path = make(tmp_path)
    with pytest.raises(error) as raised:
        loxbar_pydata.read_sts(path)
    assert type(raised.value) is error
    assert (raised.value.errno, raised.value.strerror, raised.value.filename) == (
        number, os.strerror(number), str(path))


def test_permission_error(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    path = tmp_path / "closed.sts"
    path.write_bytes(SAMPLE.read_bytes())
    path.chmod(0)
    with pytest.raises(PermissionError) as raised:
        loxbar_pydata.read_sts(path)
    assert raised.value.filename == str(path)


@pytest.mark.parametrize("suffix", COMPRESSORS)
def test_compressed_files_read_as_the_plain_one(suffix, sample_arrays, tmp_path):
    path = tmp_path / f"sample.sts{suffix.upper() if suffix == '.gz' else suffix}"
    path.write_bytes(COMPRESSORS[suffix](SAMPLE.read_bytes()))
    assert same(loxbar_pydata.read_sts(path), sample_arrays)
    assert loxbar_pydata.header_lines(path) == loxbar_pydata.header_lines(SAMPLE)
    assert loxbar_pydata.columns(path) == loxbar_pydata.columns(SAMPLE)
    assert loxbar_pydata.summary(path) == loxbar_pydata.summary(SAMPLE)


def test_a_compressed_file_is_read_from_memory(sample_arrays, tmp_path, monkeypatch):
    # Decompressed into a memfd and mapped through /proc: no temporary file.
    path = tmp_path / "sample.sts.gz"
    path.write_bytes(gzip.compress(SAMPLE.read_bytes()))
    read, created = [], []
    real_read = loxbar.read_sts
    monkeypatch.setattr(_files.loxbar, "read_sts", lambda p: read.append(p) or real_read(p))
    real_memfd = os.memfd_create
    monkeypatch.setattr(os, "memfd_create", lambda *a: created.append(real_memfd(*a)) or created[-1])
    # A temporary folder of the test's own: other processes write to the
    # machine's while the test runs.
    private_temp = tmp_path / "temp"
    private_temp.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(private_temp))
    folders = {d: set(os.listdir(d)) for d in (tmp_path, private_temp)}
    assert same(loxbar_pydata.read_sts(path), sample_arrays)
    assert read == [f"/proc/self/fd/{created[0]}"]
    assert {d: set(os.listdir(d)) for d in folders} == folders
    with pytest.raises(OSError):
        os.fstat(created[0])  # closed again


@pytest.mark.parametrize("body, message", [
    (b"", "no data rows found"),
    (ROW + b"\n" + ROW.replace(b" 11", b""), "at line 5: missing data field"),
])
@pytest.mark.parametrize("suffix", ["", ".gz", ".xz"])
def test_messages_name_the_path_given(body, message, suffix, tmp_path):
    content = HEADER + body
    path = tmp_path / f"day.sts{suffix}"
    path.write_bytes(COMPRESSORS[suffix](content) if suffix else content)
    with pytest.raises(ValueError) as raised:
        loxbar_pydata.read_sts(path)
    assert str(raised.value) == f"Invalid file {path}{' ' if 'line' in message else ': '}{message}"
    assert isinstance(raised.value, loxbar_pydata.NoDataRowsError) == (body == b"")


@pytest.mark.parametrize("damage", [lambda d: d[:len(d) // 2], lambda d: d[:10] + b"\xff" * 20 + d[30:]])
@pytest.mark.parametrize("suffix", [".gz", ".bz2", ".xz"])
def test_broken_compressed_files(damage, suffix, tmp_path):
    path = tmp_path / f"day.sts{suffix}"
    path.write_bytes(damage(COMPRESSORS[suffix](SAMPLE.read_bytes())))
    with pytest.raises(ValueError, match=f"^Invalid file {path}: cannot decompress it: "):
        loxbar_pydata.read_sts(path)


def test_zst_without_a_decompressor(tmp_path, monkeypatch):
    import builtins

    real_import = builtins.__import__

    def without_zstd(name, *args, **kwargs):
        if name in ("compression", "zstandard"):
            raise ImportError(name)
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", without_zstd)
    path = tmp_path / "day.sts.zst"
    path.write_bytes(b"\x28\xb5\x2f\xfd")
    with pytest.raises(ModuleNotFoundError, match=f"^{path}: reading .zst files needs Python 3.14 or the zstandard"):
        loxbar_pydata.read_sts(path)


def test_read_many_skips_header_only_days_when_asked(sample_arrays, tmp_path):
    times, values = sample_arrays
    empty = tmp_path / "empty.sts"
    empty.write_bytes(HEADER + b"\n\n")
    broken = tmp_path / "broken.sts"
    broken.write_bytes(HEADER + b"1 2 3\n")
    got = loxbar_pydata.read_many([SAMPLE, empty, Path(SAMPLE)], skip_empty=True)
    assert same(got, (np.concatenate([times, times]), np.concatenate([values, values])))
    with pytest.raises(loxbar_pydata.NoDataRowsError, match=f"^Invalid file {empty}: no data rows found$"):
        loxbar_pydata.read_many([SAMPLE, empty])
    with pytest.raises(ValueError, match="at line 4: missing minute"):
        loxbar_pydata.read_many([empty, broken], skip_empty=True)
    assert same(loxbar_pydata.read_many([empty], skip_empty=True),
                (np.empty(0, "datetime64[ms]"), np.empty((0, 11), np.float32)))


@pytest.mark.parametrize("progress", [False, True])
def test_read_many_joins_in_order(progress, sample_arrays, tmp_path):
    times, values = sample_arrays
    second = tmp_path / "second.sts.gz"
    second.write_bytes(gzip.compress(SAMPLE.read_bytes()))
    got = loxbar_pydata.read_many(iter([SAMPLE, second]), progress=progress)
    assert same(got, (np.concatenate([times, times]), np.concatenate([values, values])))


def test_arrays_are_the_callers(tmp_path):
    path = tmp_path / "day.sts.gz"
    path.write_bytes(gzip.compress(SAMPLE.read_bytes()))
    times, values = loxbar_pydata.read_sts(path)
    assert values.flags.writeable and times.flags.writeable
    values[0, 0] = 1.0
    assert loxbar_pydata.read_sts(path)[1][0, 0] != 1.0
