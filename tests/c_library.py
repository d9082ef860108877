"""Builds a small C shared library for a test, with the system's compiler."""

import shutil
import subprocess

import pytest


def build_library(directory, name: str, source: str, *options: str) -> str:
    """Compiles `source` into `directory`/`name`.so and returns its path;
    skips the test when there is no C compiler."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip(f"no C compiler to build {name}")
    source_path = directory / f"{name}.c"
    source_path.write_text(source)
    library = directory / f"{name}.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", str(library), str(source_path), *options],
                   check=True)
    return str(library)
