import mmap
import os
import subprocess
import sys
import textwrap

import pytest

import loxbar
from conftest import HEADER, ROW, mapped_regions, open_descriptors


def descriptor_target(fd):
    try:
        return os.readlink(f"/proc/self/fd/{fd}")
    except OSError:
        return None


def raised(path):
    with pytest.raises(BaseException) as caught:
        loxbar.read_sts(path)
    return caught.value


@pytest.mark.parametrize(
    "name, exception, text",
    [
        ("missing.sts", FileNotFoundError, "No such file or directory (os error 2)"),
        ("", FileNotFoundError, "No such file or directory (os error 2)"),
        ("dir/missing.sts", FileNotFoundError, "No such file or directory (os error 2)"),
        ("plain/below.sts", NotADirectoryError, "Not a directory (os error 20)"),
    ],
)
def test_open_failures(tmp_path, monkeypatch, name, exception, text):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "dir").mkdir()
    (tmp_path / "plain").write_bytes(b"")
    error = raised(name)
    assert type(error) is exception
    assert error.args == (text,)
    assert error.errno is None and error.strerror is None and error.filename is None


def test_nul_in_path_fails_before_opening(sts):
    existing = sts(HEADER + ROW)
    error = raised(existing + "\0tail")
    assert type(error) is OSError
    assert error.args == ("file name contained an unexpected NUL byte",)
    assert error.errno is None


def test_directory_fails_at_mapping(tmp_path):
    error = raised(str(tmp_path))
    assert type(error) is OSError
    assert error.args == ("No such device (os error 19)",)
    assert error.errno is None


def test_permission_denied(sts):
    path = sts(HEADER + ROW)
    os.chmod(path, 0)
    # Root reads anything, so the call runs after dropping to an unprivileged
    # user; the module is imported first, while everything is readable.
    code = textwrap.dedent(
        f"""
        import os, loxbar
        if os.geteuid() == 0:
            os.setgid(65534)
            os.setuid(65534)
        try:
            loxbar.read_sts({path!r})
        except PermissionError as e:
            print(repr(e.args), e.errno)
        """
    )
    # LeakSanitizer, where the suite runs under it, cannot inspect a process
    # that has changed its user.
    env = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env)
    assert out.stdout.strip() == "('Permission denied (os error 13)',) None"


def test_reader_error_quotes_relative_path(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "a.sts").write_bytes(b"OBJECT\n")
    with pytest.raises(ValueError) as caught:
        loxbar.read_sts("sub/../sub/a.sts")
    assert caught.value.args == ("Invalid file sub/../sub/a.sts: header END_OBJECT not found",)


def test_no_descriptor_or_mapping_outlives_a_call(sts, tmp_path):
    good = sts(HEADER + ROW)
    bad_row = sts(HEADER + ROW + b"\n1 2 3\n")
    bad_value = sts(HEADER + ROW + b" x\n")
    no_rows = sts(HEADER)
    no_header = sts(b"x\n" * 1000)
    calls = [good, bad_row, bad_value, no_rows, no_header, str(tmp_path),
             str(tmp_path / "missing.sts"), good + "/below", "a\0b"]
    before_fds, before_maps = open_descriptors(), mapped_regions()
    for _ in range(500):
        for path in calls:
            try:
                loxbar.read_sts(path)
            except (OSError, ValueError):
                pass
    assert open_descriptors() == before_fds
    assert mapped_regions() == before_maps


def test_success_releases_descriptor_and_mapping(sts):
    # Results keep no reference to the mapping or the descriptor.
    path = sts(HEADER + ROW)
    before = open_descriptors()
    result = loxbar.read_sts(path)
    assert open_descriptors() == before
    assert mapped_regions() == []
    del result


def test_buffers_that_cannot_be_reserved(tmp_path):
    # A sparse 16 TB file maps fine, but its row estimate asks for terabytes
    # of buffers, which the system refuses unless it overcommits without
    # limit (then the test would scan the whole file, so it is skipped).
    with open("/proc/sys/vm/overcommit_memory") as f:
        if f.read().strip() == "1":
            pytest.skip("the system grants any allocation")
    path = tmp_path / "sparse.sts"
    path.write_bytes(b"")
    try:
        os.truncate(path, 2**44 - 4096)
    except OSError:
        pytest.skip("the file system refuses a sparse 16 TB file")
    # Where the address space is smaller (a `ulimit -v`, a 39-bit virtual
    # address space, an emulator) the mapping fails first, with ENOMEM.
    try:
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ):
            pass
    except OSError as e:
        pytest.skip(f"the sparse 16 TB file cannot be mapped here: {e}")
    with pytest.raises(MemoryError) as caught:
        loxbar.read_sts(str(path))
    assert caught.value.args == ("could not reserve the row buffers for 183251937920 rows",)
    # (Under AddressSanitizer the refused request opens its log file, so the
    # check is on this file's descriptors rather than on their number.)
    assert [fd for fd in open_descriptors() if descriptor_target(fd) == str(path)] == []
    assert mapped_regions() == []
