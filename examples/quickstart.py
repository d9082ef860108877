"""Read the sample file shipped beside this script and show what came back."""

from pathlib import Path

import loxbar

path = Path(__file__).with_name("sample.sts")
times, values = loxbar.read_sts(str(path))

print(f"{path.name}: {len(times)} rows")
print(f"time array:  dtype {times.dtype}, shape {times.shape}, {times[0]} .. {times[-1]}")
print(f"value array: dtype {values.dtype}, shape {values.shape}")
print("first row:  ", " ".join(f"{v:.4f}" for v in values[0]))
