import subprocess
import sys

import pytest

import loxbar


def test_module_attributes():
    assert loxbar.__all__ == ["read_sts"]
    assert type(loxbar.__all__) is list
    assert loxbar.__doc__ == ""
    assert loxbar.read_sts.__doc__ is None
    assert loxbar.read_sts.__text_signature__ == "(path)"
    assert loxbar.read_sts.__module__ == "loxbar"
    assert loxbar.read_sts.__name__ == "read_sts"
    assert loxbar.read_sts.__self__ is loxbar
    assert type(loxbar.read_sts).__name__ == "builtin_function_or_method"


def test_import_does_not_import_numpy():
    code = "import sys, loxbar; print('numpy' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "read_sts() missing 1 required positional argument: 'path'"),
        (("a", "b"), {}, "read_sts() takes 1 positional arguments but 2 were given"),
        (("a", "b", "c"), {}, "read_sts() takes 1 positional arguments but 3 were given"),
        (("a",), {"path": "a"}, "read_sts() got multiple values for argument 'path'"),
        ((), {"file": "a"}, "read_sts() got an unexpected keyword argument 'file'"),
        ((), {"path": "a", "mode": "r"}, "read_sts() got an unexpected keyword argument 'mode'"),
        # The count is checked before any keyword, and keywords in their order.
        (("a", "b"), {"file": "a"}, "read_sts() takes 1 positional arguments but 2 were given"),
        (("a",), {"file": "a", "path": "b"}, "read_sts() got an unexpected keyword argument 'file'"),
        # Binding comes before the type test.
        ((b"a",), {"x": 1}, "read_sts() got an unexpected keyword argument 'x'"),
        ((b"a",), {}, "argument 'path': 'bytes' object is not an instance of 'str'"),
        ((None,), {}, "argument 'path': 'None' is not an instance of 'str'"),
        ((7,), {}, "argument 'path': 'int' object is not an instance of 'str'"),
        ((), {"path": 7.5}, "argument 'path': 'float' object is not an instance of 'str'"),
    ],
)
def test_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        loxbar.read_sts(*args, **kwargs)
    assert caught.value.args == (message,)
    assert caught.value.__cause__ is None


def test_pathlib_path_is_rejected(tmp_path):
    with pytest.raises(TypeError) as caught:
        loxbar.read_sts(tmp_path / "a.sts")
    assert caught.value.args == ("argument 'path': 'PosixPath' object is not an instance of 'str'",)


def test_nested_class_uses_qualified_name():
    class Outer:
        class Inner:
            pass

    with pytest.raises(TypeError, match=r"'test_nested_class_uses_qualified_name\.<locals>\.Outer\.Inner' object"):
        loxbar.read_sts(Outer.Inner())


def test_keyword_path_equals_positional(sts):
    from conftest import HEADER, ROW

    path = sts(HEADER + ROW + b"\n")
    by_position = loxbar.read_sts(path)
    by_keyword = loxbar.read_sts(path=path)
    for a, b in zip(by_position, by_keyword):
        assert a.tobytes() == b.tobytes()


def test_str_subclass_is_accepted(sts):
    from conftest import HEADER, ROW

    class Name(str):
        pass

    times, _ = loxbar.read_sts(Name(sts(HEADER + ROW)))
    assert times.shape == (1,)


def test_lone_surrogate_raises_encoder_error():
    with pytest.raises(UnicodeEncodeError) as caught:
        loxbar.read_sts("bad\udc80name")
    assert "argument 'path'" not in str(caught.value)
