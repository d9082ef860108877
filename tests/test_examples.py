"""The example scripts, run as a user would; the README's snippets are in
test_readme.py."""

import re
import subprocess
import sys

import numpy as np
import pytest
from conftest import ROOT, SAMPLE

EXAMPLES = ROOT / "examples"
PNG = b"\x89PNG\r\n\x1a\n"


def test_quickstart_prints_what_the_readme_shows():
    out = subprocess.run([sys.executable, str(EXAMPLES / "quickstart.py")], capture_output=True, text=True,
                         check=True)
    shown = re.search(r"```text\n(sample\.sts: .*?)```", (ROOT / "README.md").read_text(), re.S)
    assert shown and out.stdout == shown.group(1)


@pytest.mark.parametrize("rows", [None, 20_000])  # the sample, and a file drawn decimated
def test_plot_writes_a_png_without_warnings(rows, tmp_path):
    pytest.importorskip("matplotlib")
    source = SAMPLE
    if rows:
        source = tmp_path / "long.sts"
        subprocess.run([sys.executable, str(ROOT / "bench" / "generate_sts.py"), str(source), "--rows", str(rows)],
                       check=True)
    out = tmp_path / "field.png"
    done = subprocess.run([sys.executable, "-W", "error", str(EXAMPLES / "plot_field.py"), str(source), str(out)],
                          check=True, capture_output=True, text=True)
    assert done.stderr == ""
    assert out.read_bytes()[:8] == PNG


@pytest.fixture
def plot_field():
    pytest.importorskip("matplotlib")
    sys.path.insert(0, str(EXAMPLES))
    import plot_field

    return plot_field


def test_min_max_against_every_span(plot_field):
    # Irregular steps and a gap: spans without a sample must stay NaN.
    rng = np.random.default_rng(3)
    steps = rng.integers(20, 45, 5000)
    steps[2000] = 40_000
    times = np.cumsum(steps).astype("datetime64[ms]")
    values = rng.normal(size=5000).astype(np.float32)
    columns = 300
    x, y = plot_field.min_max(times, values, columns)
    t = times.astype(np.int64)
    edges = np.linspace(t[0], t[-1] + 1, columns + 1)
    for i in range(columns):
        inside = values[(t >= edges[i]) & (t < edges[i + 1])]
        expected = [inside.min(), inside.max()] if len(inside) else [np.nan, np.nan]
        np.testing.assert_array_equal(y[2 * i:2 * i + 2], expected)
    assert np.all(np.diff(x.astype(np.int64)) >= 0)
    assert np.isnan(y).any()


@pytest.mark.parametrize("first, last, text", [
    ("2014-10-02T00:00", "2014-10-02T23:59", "2014-10-02 (day 275)"),
    ("2024-12-31T12:00", "2025-01-01T00:10", "2024-12-31 (day 366) to 2025-01-01 (day 1)"),
])
def test_title_names_date_and_day_of_year(plot_field, first, last, text):
    assert plot_field.day_span(np.array([first, last], dtype="datetime64[ms]")) == text
