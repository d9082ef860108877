"""Every Python snippet of README.md, run as written: as a script of its own,
from a folder laid out like the clone (examples/sample.sts), with nothing
but what the README's install command installs. A print line's trailing
comment is the output the README promises for it."""

import importlib.util
import os
import re
import shutil
import subprocess
import sys

import pytest
from conftest import ROOT

SNIPPETS = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)
# What a snippet needs beyond loxbar and NumPy, by the names it uses.
NEEDS = {"read_frame": ["pandas"], "xarray": ["xarray"], "means_of_many": ["pandas"],
         "dask": ["dask.dataframe", "distributed", "xarray"]}


def promised_output(snippet: str) -> list[str]:
    return [m.group(1) for m in re.finditer(r"^\s*print\(.*\)  # (.*)$", snippet, re.M)]


def test_the_readme_has_snippets():
    assert len(SNIPPETS) >= 5
    assert all(promised_output(s) for s in SNIPPETS)


@pytest.mark.parametrize("snippet", SNIPPETS, ids=[f"snippet{i}" for i in range(len(SNIPPETS))])
def test_snippet_runs_as_written(snippet, tmp_path):
    for word, modules in NEEDS.items():
        if word in snippet:
            for module in modules:
                if importlib.util.find_spec(module.split(".")[0]) is None:
                    pytest.skip(f"{module} is not installed")
    (tmp_path / "examples").mkdir()
    shutil.copy(ROOT / "examples" / "sample.sts", tmp_path / "examples" / "sample.sts")
    (tmp_path / "snippet.py").write_text(snippet)
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    done = subprocess.run([sys.executable, "snippet.py"], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == promised_output(snippet)


def test_the_stub_docstring_example_runs(monkeypatch):
    import ast
    import doctest

    import loxbar

    stub = ast.parse((ROOT / "src" / "loxbar.pyi").read_text())
    function = next(node for node in stub.body if isinstance(node, ast.FunctionDef) and node.name == "read_sts")
    test = doctest.DocTestParser().get_doctest(ast.get_docstring(function), {"read_sts": loxbar.read_sts},
                                                "read_sts", "loxbar.pyi", 0)
    assert test.examples
    monkeypatch.chdir(ROOT)
    runner = doctest.DocTestRunner()
    runner.run(test)
    assert runner.failures == 0
