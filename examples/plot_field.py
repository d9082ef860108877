"""Plot the field components of an STS file over time into a PNG.

    python examples/plot_field.py [FILE.sts] [OUT.png]

Defaults to the shipped sample and field.png.
"""

import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import loxbar  # noqa: E402


def main(argv: list[str]) -> int:
    path = argv[1] if len(argv) > 1 else str(Path(__file__).with_name("sample.sts"))
    out = argv[2] if len(argv) > 2 else "field.png"
    times, values = loxbar.read_sts(path)
    fig, ax = plt.subplots(figsize=(10, 4), layout="constrained")
    for column, name in zip(range(3), ["Bx", "By", "Bz"]):
        ax.plot(times, values[:, column], label=name, linewidth=0.8)
    ax.set_xlabel("time (UTC)")
    ax.set_ylabel("field (nT)")
    ax.set_title(Path(path).name)
    ax.legend()
    fig.savefig(out, dpi=120)
    print(f"wrote {out}: {len(times)} samples")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
