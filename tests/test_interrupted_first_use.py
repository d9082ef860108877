"""Ctrl-C or an exit request while the first call imports NumPy reaches the
caller as it is; any other failure of that import is the internal error.

A stand-in `numpy` package placed first on the child's path raises from its
own import or from the import of its C-API module; the call after it, with
the real NumPy back, must work.
"""

import subprocess
import sys
import textwrap

import pytest

from conftest import HEADER, ROW

FAKE_VERSION = textwrap.dedent(
    """
    __version__ = "2.0.0"
    class lib:
        class NumpyVersion:
            def __init__(self, text):
                self.major = int(text.split(".")[0])
    """
)

CALL = textwrap.dedent(
    """
    import os, sys
    fake, good = sys.argv[1:]
    sys.path.insert(0, fake)
    import loxbar
    def held():
        with open("/proc/self/maps") as maps:
            return len(os.listdir("/proc/self/fd")), sum(good in line for line in maps)
    before = held()
    try:
        try:
            loxbar.read_sts(good)
            print("returned")
        except Exception as e:
            print("caught by Exception", type(e).__name__)
    except BaseException as e:
        print(type(e).__name__, repr(e.args[:1])[:80])
    print("held after", [a - b for a, b in zip(held(), before)])
    sys.path.remove(fake)
    for name in [m for m in sys.modules if m == "numpy" or m.startswith("numpy.")]:
        del sys.modules[name]
    print("then", loxbar.read_sts(good)[1].shape)
    """
)


@pytest.mark.parametrize(
    "files, expected",
    [
        pytest.param({"__init__.py": "raise KeyboardInterrupt"}, "KeyboardInterrupt ()",
                     id="interrupt-in-numpy"),
        pytest.param({"__init__.py": "raise SystemExit(3)"}, "SystemExit (3,)", id="exit-in-numpy"),
        pytest.param({"__init__.py": FAKE_VERSION, "_core/__init__.py": "",
                      "_core/multiarray.py": "raise KeyboardInterrupt"},
                     "KeyboardInterrupt ()", id="interrupt-in-multiarray"),
        pytest.param({"__init__.py": "class Interrupt(KeyboardInterrupt): pass\nraise Interrupt"},
                     "Interrupt ()", id="interrupt-subclass"),
        pytest.param({"__init__.py": "raise RuntimeError('broken')"},
                     "InternalError ('Failed to access NumPy array API capsule: RuntimeError: broken',)",
                     id="other-failure"),
    ],
)
def test_exceptions_while_numpy_is_imported(tmp_path, files, expected):
    for name, text in files.items():
        path = tmp_path / "fake" / "numpy" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    good = tmp_path / "good.sts"
    good.write_bytes(HEADER + ROW + b"\n")
    out = subprocess.run([sys.executable, "-c", CALL, str(tmp_path / "fake"), str(good)],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [expected, "held after [0, 0]", "then (1, 11)"]
