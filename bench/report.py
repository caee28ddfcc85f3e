#!/usr/bin/env python3
"""Turns the benchmark program's JSON output into the results table.

usage: report.py RESULTS.json [TABLE.txt]

Each line: name, measured value, target, ratio to target, PASS or MISS.
Where a benchmark ran repeatedly its median is used; times are wall-clock.
"""
import json
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6}


def runs_by_name(data):
    """run name -> the entry to report: the median of repetitions, else the
    single run."""
    picked = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                picked[name] = b
        elif name not in picked or picked[name].get("run_type") != "aggregate":
            picked.setdefault(name, b)
    return picked


def find(runs, prefix):
    for name, b in runs.items():
        if name == prefix or name.startswith(prefix + "/"):
            return b
    return None


class Missing(Exception):
    pass


def need(runs, bench):
    b = find(runs, bench)
    if b is None:
        raise Missing("not run")
    if b.get("error_occurred"):
        raise Missing("error: " + b.get("error_message", "?"))
    return b


def time_in(runs, bench, unit):
    b = need(runs, bench)
    return b["real_time"] * TO_NS[b["time_unit"]] / UNIT_NS[unit]


def counter(runs, bench, key):
    b = need(runs, bench)
    if key not in b:
        raise Missing("no counter " + key)
    return float(b[key])


# (name, measure(runs) -> value, unit, comparison, target); comparison None
# means the line is for information only.
ROWS = [
    ("Link share of a conversion (free platform / 99 syscalls)",
     lambda r: 100.0 * time_in(r, "BM_ReadChannelFreePlatform", "ns")
     / time_in(r, "BM_ModemStatusSyscalls99", "ns"), "%", "<=", 1.0),
    ("  ReadChannel on a free platform",
     lambda r: time_in(r, "BM_ReadChannelFreePlatform", "ns"), "ns", None, None),
    ("  99 x ioctl(TIOCMGET) on a pty",
     lambda r: time_in(r, "BM_ModemStatusSyscalls99", "us"), "us", None, None),
    ("Overview tick (8 reads, 8 bars, 8 meters)",
     lambda r: time_in(r, "BM_OverviewTick", "ms"), "ms", "<=", 2.5),
    ("  meters painted per tick",
     lambda r: counter(r, "BM_OverviewTick", "meter_paints_per_tick"), "", "==", 8),
    ("  bars painted per tick",
     lambda r: counter(r, "BM_OverviewTick", "bar_paints_per_tick"), "", "==", 8),
    ("  window repaints per tick",
     lambda r: counter(r, "BM_OverviewTick", "window_paints_per_tick"), "", "==", 0),
    ("Time diagram full repaint (1500 x 8 channels)",
     lambda r: time_in(r, "BM_TimeDiagramFullRepaint", "ms"), "ms", "<=", 16.0),
    ("X-Y diagram full repaint (8190 points)",
     lambda r: time_in(r, "BM_XYDiagramFullRepaint", "ms"), "ms", "<=", 16.0),
    ("Time export (1500 records)",
     lambda r: time_in(r, "BM_TimeExport", "ms"), "ms", "<=", 10.0),
    ("X-Y export (8190 points)",
     lambda r: time_in(r, "BM_XYExport", "ms"), "ms", "<=", 10.0),
    ("1 s recording: samples stored (of 50)",
     lambda r: counter(r, "BM_SamplingOneSecond", "samples"), "", ">=", 50),
    ("1 s recording: worst interval error (20 ms)",
     lambda r: counter(r, "BM_SamplingOneSecond", "worst_interval_dev_ms"), "ms", "<=", 2.0),
    ("Peak resident memory",
     lambda r: counter(r, "BM_PeakMemory", "peak_rss_mib"), "MiB", "<=", 200.0),
]


def number(v):
    if v == int(v) and abs(v) < 1e6:
        return str(int(v))
    if abs(v) >= 100:
        return f"{v:.0f}"
    if abs(v) >= 10:
        return f"{v:.1f}"
    return f"{v:.3g}" if abs(v) < 0.1 else f"{v:.2f}"


def verdict(value, comparison, target):
    ok = {"<=": value <= target, ">=": value >= target, "==": value == target}[comparison]
    return "PASS" if ok else "MISS"


def ratio(value, target):
    return f"{value / target:.2f}" if target else "-"


def table(data):
    runs = runs_by_name(data)
    header = ("Benchmark", "Measured", "Target", "Ratio", "Result")
    lines = []
    misses = checked = 0
    for name, measure, unit, comparison, target in ROWS:
        try:
            value = measure(runs)
        except (Missing, ZeroDivisionError) as why:
            lines.append((name, str(why), "-", "-", "SKIP" if comparison is None else "MISS"))
            if comparison is not None:
                checked += 1
                misses += 1
            continue
        measured = f"{number(value)} {unit}".strip()
        if comparison is None:
            lines.append((name, measured, "-", "-", ""))
            continue
        checked += 1
        result = verdict(value, comparison, target)
        misses += result == "MISS"
        lines.append((name, measured, f"{comparison} {number(target)} {unit}".strip(),
                      ratio(value, target), result))

    widths = [max(len(row[i]) for row in [header] + lines) for i in range(len(header))]
    def fmt(row):
        cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
        return "  ".join(cells).rstrip()
    out = [fmt(header), "  ".join("-" * w for w in widths)]
    out += [fmt(row) for row in lines]
    ctx = data.get("context", {})
    out.append("")
    out.append(f"{checked - misses} of {checked} targets met"
               f" (median wall time; {ctx.get('num_cpus', '?')} CPUs,"
               f" load {' '.join(f'{x:.2f}' for x in ctx.get('load_avg', []))}, {ctx.get('date', '')})")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        text = table(json.load(f))
    sys.stdout.write(text)
    if len(argv) == 3:
        with open(argv[2], "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
