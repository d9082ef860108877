"""loxbar_pydata as a module: its help texts, and what importing it costs."""

import inspect
import subprocess
import sys

import pytest

import loxbar_pydata
from conftest import ROOT



@pytest.mark.parametrize("name", loxbar_pydata.__all__)
def test_every_public_name_has_its_help_text(name):
    if name == "open_sts_dataset":
        pytest.importorskip("xarray")
    text = inspect.getdoc(getattr(loxbar_pydata, name))
    assert text and not text.startswith(f"{name}(")  # not the text Python makes up for a NamedTuple


def test_importing_it_imports_no_pandas_xarray_or_dask():
    code = ("import sys, loxbar_pydata; loxbar_pydata.read_sts('examples/sample.sts'); "
            "print(sorted({m.split('.')[0] for m in sys.modules} & {'pandas', 'xarray', 'dask', 'distributed'}))")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, cwd=ROOT)
    assert done.stdout == "[]\n"
