"""The first call's import of NumPy, with stand-ins for NumPy.

Ctrl-C or an exit request while NumPy is imported reaches the caller as it
is; any other failure of that import, and a C-API table that does not fit
the build, is the internal error. A stand-in `numpy` package placed first on
the child's path raises from its own import or from the import of its C-API
module, or offers a table of its own; the call after it, with the real NumPy
back, must work.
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
    def held():  # descriptors and mappings of the file read (ctypes may open others)
        fds = [os.path.join("/proc/self/fd", fd) for fd in os.listdir("/proc/self/fd")]
        with open("/proc/self/maps") as maps:
            return sum(os.path.realpath(fd) == os.path.realpath(good) for fd in fds), sum(good in line for line in maps)
    before = held()
    try:
        try:
            loxbar.read_sts(good)
            print("returned")
        except Exception as e:
            print("caught by Exception", type(e).__name__)
    except BaseException as e:
        print(type(e).__name__, repr(e.args))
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
    assert first_call_with(tmp_path, files) == [expected, "held after [0, 0]", "then (1, 11)"]


def first_call_with(tmp_path, files) -> list[str]:
    """The lines a child prints whose first call meets the stand-in NumPy
    made of `files`."""
    for name, text in files.items():
        path = tmp_path / "fake" / "numpy" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    good = tmp_path / "good.sts"
    good.write_bytes(HEADER + ROW + b"\n")
    out = subprocess.run([sys.executable, "-c", CALL, str(tmp_path / "fake"), str(good)],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


# A C-API table whose two version getters (slots 0 and 211) answer the given
# numbers, made with ctypes.
TABLE = textwrap.dedent(
    """
    import ctypes
    getter = ctypes.CFUNCTYPE(ctypes.c_uint)
    _abi, _feature = getter(lambda: {abi}), getter(lambda: {feature})
    _table = (ctypes.c_void_p * 212)()
    _table[0] = ctypes.cast(_abi, ctypes.c_void_p)
    _table[211] = ctypes.cast(_feature, ctypes.c_void_p)
    new_capsule = ctypes.pythonapi.PyCapsule_New
    new_capsule.restype = ctypes.py_object
    new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    _ARRAY_API = new_capsule(ctypes.addressof(_table), None, None)
    """
)


@pytest.mark.parametrize(
    "abi, feature",
    [
        pytest.param(0x3000000, 0x14, id="newer-abi"),
        pytest.param(0x1000009, 0x10, id="older-features"),
        pytest.param(0x2abcdef, 0x14, id="abi-with-hex-letters"),
    ],
)
def test_table_that_does_not_fit(tmp_path, abi, feature):
    files = {"__init__.py": FAKE_VERSION, "_core/__init__.py": "",
             "_core/multiarray.py": TABLE.format(abi=abi, feature=feature)}
    text = ("Failed to access NumPy array API capsule: the running NumPy's C API "
            f"(ABI 0x{abi:x}, feature version {feature}) does not fit this build")
    assert first_call_with(tmp_path, files) == [
        f"InternalError {(text,)!r}", "held after [0, 0]", "then (1, 11)"]
