"""Without NumPy the module imports and validates files, and a call that gets
as far as building arrays raises the internal error, which an `except
Exception` does not catch.

This file imports no NumPy itself, so it also runs where NumPy is absent: there
it checks the real thing in this process; elsewhere it hides NumPy from a
child interpreter.
"""

import importlib.util
import subprocess
import sys
import textwrap

HEADER = b"OBJECT\nEND_OBJECT\n"
ROW = b"1970 1 0 0 0 0 x 1 2 3 4 5 6 7 8 9 10 11\n"

CHECK = textwrap.dedent(
    """
    import sys
    if {hide}:
        sys.modules["numpy"] = None  # any import of numpy now fails
    import loxbar
    assert "numpy" not in sys.modules or sys.modules["numpy"] is None
    try:
        loxbar.read_sts({bad!r})
    except ValueError as e:
        print("ValueError", e.args)
    try:
        try:
            loxbar.read_sts({good!r})
        except Exception:
            print("caught by Exception")
    except BaseException as e:
        print(type(e).__name__, [b.__name__ for b in type(e).__bases__], len(e.args),
              e.args[0].startswith("Failed to access NumPy array API capsule"))
    """
)


def test_without_numpy(tmp_path):
    bad, good = tmp_path / "bad.sts", tmp_path / "good.sts"
    bad.write_bytes(HEADER)
    good.write_bytes(HEADER + ROW)
    hide = importlib.util.find_spec("numpy") is not None
    code = CHECK.format(hide=hide, bad=str(bad), good=str(good))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.splitlines() == [
        f"ValueError ('Invalid file {bad}: no data rows found',)",
        "InternalError ['BaseException'] 1 True",
    ]
    assert "Failed to access NumPy array API capsule" in out.stderr
