"""A FIFO is no file to map: it fails at the mapping, whether or not a writer
holds it open, and never blocks the interpreter while it waits for one.

The call runs in a child with a timeout, so that a call that blocks fails the
test rather than hanging the run.
"""

import os
import subprocess
import sys
import textwrap

import pytest

READ_FIFO = textwrap.dedent(
    """
    import os, sys, loxbar
    path, with_writer = sys.argv[1], sys.argv[2] == "1"
    if with_writer:
        reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)  # lets the writer open
        writer = os.open(path, os.O_WRONLY)
    before = len(os.listdir("/proc/self/fd"))
    try:
        loxbar.read_sts(path)
    except OSError as e:
        print(type(e).__name__, repr(e.args))
    print("descriptors left", len(os.listdir("/proc/self/fd")) - before)
    """
)


@pytest.mark.parametrize("with_writer", [False, True], ids=["no-writer", "writer"])
def test_fifo_fails_at_mapping_without_blocking(tmp_path, with_writer):
    path = tmp_path / "pipe.sts"
    os.mkfifo(path)
    out = subprocess.run([sys.executable, "-c", READ_FIFO, str(path), str(int(with_writer))],
                         capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "OSError ('No such device (os error 19)',)",
        "descriptors left 0",
    ]
