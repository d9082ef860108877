"""The CPUs a benchmark process should run on, on a machine shared with others.

Pinning every tool to the first allowed CPU puts it where every other
benchmark on the machine pins too; taking the CPUs that were idlest just
before the run keeps a measurement off the busiest ones. The choice is made
again for each fresh process, so that tools taking turns meet the same
conditions.
"""

from __future__ import annotations

import os
import time


def busy_times() -> dict[int, tuple[int, int]]:
    """Per CPU, the (busy, total) jiffies since boot from /proc/stat."""
    times = {}
    with open("/proc/stat") as stat:
        for line in stat:
            name, *fields = line.split()
            if not name.startswith("cpu") or name == "cpu":
                continue
            values = [int(v) for v in fields]
            idle = values[3] + (values[4] if len(values) > 4 else 0)  # idle and iowait
            times[int(name[3:])] = (sum(values) - idle, sum(values))
    return times


def idlest_cpus(count: int, sample: float = 0.1) -> list[int]:
    """The `count` allowed CPUs that were busy least over `sample` seconds."""
    allowed = sorted(os.sched_getaffinity(0))
    if count <= 0 or count >= len(allowed):
        return allowed
    try:
        before = busy_times()
        time.sleep(sample)
        after = busy_times()
    except OSError:
        return allowed[:count]

    def load(cpu: int) -> float:
        busy = after[cpu][0] - before[cpu][0]
        total = after[cpu][1] - before[cpu][1]
        return busy / total if total else 1.0

    return sorted(sorted((cpu for cpu in allowed if cpu in before and cpu in after), key=load)[:count])
