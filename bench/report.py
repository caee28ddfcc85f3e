#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns the benchmark program's JSON output into the results table.

usage: report.py RESULTS.json [TABLE.txt]

Each line: name, measured value, target, ratio to target, PASS or MISS, and
the median for comparison. Where a benchmark ran repeatedly the measured
value is the best repetition (disturbances on a shared machine only add
time); times are wall-clock.
"""
import json
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6}


def runs_by_name(data):
    """run name -> {"best": entry, "median": entry}; a benchmark run once has
    its single entry under both."""
    runs = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        entry = runs.setdefault(name, {})
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") in ("best", "median"):
                entry[b["aggregate_name"]] = b
        else:
            entry.setdefault("single", b)
    for entry in runs.values():
        single = entry.pop("single", None)
        for key in ("best", "median"):
            entry.setdefault(key, entry.get("median") or single)
    return runs


def find(runs, prefix):
    for name, b in runs.items():
        if name == prefix or name.startswith(prefix + "/"):
            return b
    return None


class Missing(Exception):
    pass


def need(runs, bench, which):
    entries = find(runs, bench)
    b = entries.get(which) if entries else None
    if b is None:
        raise Missing("not run")
    if b.get("error_occurred"):
        raise Missing("error: " + b.get("error_message", "?"))
    return b


def time_in(runs, bench, unit, which="best"):
    b = need(runs, bench, which)
    return b["real_time"] * TO_NS[b["time_unit"]] / UNIT_NS[unit]


def counter(runs, bench, key, which="best"):
    b = need(runs, bench, which)
    if key not in b:
        raise Missing("no counter " + key)
    return float(b[key])


# (name, measure(runs, "best" or "median") -> value, unit, comparison,
# target); comparison None means the line is for information only.
ROWS = [
    ("Link share of a conversion (free platform / 99 syscalls)",
     lambda r, w: 100.0 * time_in(r, "BM_ReadChannelFreePlatform", "ns", w)
     / time_in(r, "BM_ModemStatusSyscalls99", "ns", w), "%", "<=", 1.0),
    ("  ReadChannel on a free platform",
     lambda r, w: time_in(r, "BM_ReadChannelFreePlatform", "ns", w), "ns", None, None),
    ("  99 x ioctl(TIOCMGET) on a pty",
     lambda r, w: time_in(r, "BM_ModemStatusSyscalls99", "us", w), "us", None, None),
    ("Overview tick (8 reads, 8 bars, 8 meters)",
     lambda r, w: time_in(r, "BM_OverviewTick", "ms", w), "ms", "<=", 1.0),
    ("  meters painted per tick",
     lambda r, w: counter(r, "BM_OverviewTick", "meter_paints_per_tick", w), "", "==", 8),
    ("  bars painted per tick",
     lambda r, w: counter(r, "BM_OverviewTick", "bar_paints_per_tick", w), "", "==", 8),
    ("  window repaints per tick",
     lambda r, w: counter(r, "BM_OverviewTick", "window_paints_per_tick", w), "", "==", 0),
    ("Time diagram full repaint (1500 x 8 channels)",
     lambda r, w: time_in(r, "BM_TimeDiagramFullRepaint", "ms", w), "ms", "<=", 16.0),
    ("X-Y diagram full repaint (8190 points)",
     lambda r, w: time_in(r, "BM_XYDiagramFullRepaint", "ms", w), "ms", "<=", 16.0),
    ("Viewer, 24 h at 20 ms: repaint of the whole day",
     lambda r, w: time_in(r, "BM_ViewerRepaint/0", "ms", w), "ms", "<=", 16.0),
    ("  of one hour",
     lambda r, w: time_in(r, "BM_ViewerRepaint/1", "ms", w), "ms", "<=", 16.0),
    ("  of one minute",
     lambda r, w: time_in(r, "BM_ViewerRepaint/2", "ms", w), "ms", "<=", 16.0),
    ("  of ten seconds",
     lambda r, w: time_in(r, "BM_ViewerRepaint/3", "ms", w), "ms", "<=", 16.0),
    ("  of 20 samples",
     lambda r, w: time_in(r, "BM_ViewerRepaint/4", "ms", w), "ms", "<=", 16.0),
    ("Viewer, 24 h: a wheel step, drawn",
     lambda r, w: time_in(r, "BM_ViewerWheelStep", "ms", w), "ms", "<=", 16.0),
    ("Viewer, 24 h: hover readout",
     lambda r, w: time_in(r, "BM_ViewerHover", "ms", w), "ms", "<=", 2.0),
    ("Viewer, growing file: a new row in the view (worst of 8)",
     lambda r, w: counter(r, "BM_ViewerLiveLatency", "worst_ms", w), "ms", "<=", 1000.0),
    ("Settings file of 1 MiB, all keys in [Ports]: read",
     lambda r, w: time_in(r, "BM_LargePortsSection", "ms", w), "ms", "<=", 100.0),
    ("  keys in it",
     lambda r, w: counter(r, "BM_LargePortsSection", "keys", w), "", None, None),
    ("Time export (1500 records)",
     lambda r, w: time_in(r, "BM_TimeExport", "ms", w), "ms", "<=", 10.0),
    ("X-Y export (8190 points)",
     lambda r, w: time_in(r, "BM_XYExport", "ms", w), "ms", "<=", 10.0),
    ("1 s recording: samples stored (of 50)",
     lambda r, w: counter(r, "BM_SamplingOneSecond", "samples", w), "", ">=", 50),
    ("1 s recording: worst interval error (20 ms)",
     lambda r, w: counter(r, "BM_SamplingOneSecond", "worst_interval_dev_ms", w), "ms", "<=", 2.0),
    ("  bare 20 ms timer beside it: worst interval error",
     lambda r, w: counter(r, "BM_BareTimerReference", "worst_interval_dev_ms", w), "ms", None, None),
    ("1 s recording on the link thread: samples stored (of 50)",
     lambda r, w: counter(r, "BM_LinkThreadSamplingOneSecond", "samples", w), "", ">=", 50),
    ("Slow adapter (1 ms a line call): longest the window is busy",
     lambda r, w: counter(r, "BM_SlowAdapterWindow", "longest_busy_ms", w), "ms", "<=", 16.0),
    ("  batches completed per second",
     lambda r, w: counter(r, "BM_SlowAdapterWindow", "batches_per_s", w), "/s", None, None),
    ("Adapter ftdi, 1 ms a request: conversions per second",
     lambda r, w: counter(r, "BM_AdapterConversions/1/0/0", "conversions_per_s", w), "/s", ">=", 8.0),
    ("  its readings exact",
     lambda r, w: counter(r, "BM_AdapterConversions/1/0/0", "exact", w), "", "==", 1),
    ("Adapter ch341, status 2.5 ms late, no tail: conversions per second",
     lambda r, w: counter(r, "BM_AdapterConversions/3/2500/0", "conversions_per_s", w), "/s", ">=", 5.0),
    ("  its readings exact",
     lambda r, w: counter(r, "BM_AdapterConversions/3/2500/0", "exact", w), "", "==", 1),
    ("Adapter ch341, every 7th change 7.5 ms late: conversions per second",
     lambda r, w: counter(r, "BM_AdapterConversions/3/2500/7", "conversions_per_s", w), "/s", None, None),
    ("  its readings exact",
     lambda r, w: counter(r, "BM_AdapterConversions/3/2500/7", "exact", w), "", "==", 1),
    ("  conversions repeated after late status",
     lambda r, w: counter(r, "BM_AdapterConversions/3/2500/7", "repeated", w), "", None, None),
    ("ftdi-sync, 1 ms a USB transfer: conversions per second",
     lambda r, w: counter(r, "BM_FtdiSyncConversions", "conversions_per_s", w), "/s", ">=", 400),
    ("  its readings exact (1 = all)",
     lambda r, w: counter(r, "BM_FtdiSyncConversions", "exact", w), "", "==", 1),
    ("  the box's timing breaches (chip at 16 x the baud rate)",
     lambda r, w: counter(r, "BM_FtdiSyncConversions", "box_breaches", w), "", "==", 0),
    ("  step timed at open",
     lambda r, w: counter(r, "BM_FtdiSyncConversions", "step_us", w), "us", None, None),
    ("ftdi-sync window: overview refreshes per second (every 50 ms)",
     lambda r, w: counter(r, "BM_FtdiSyncWindowOverview", "overview_refreshes_per_s", w), "/s", ">=", 19),
    ("ftdi-sync window: 1 s recording, samples stored (of 50)",
     lambda r, w: counter(r, "BM_FtdiSyncWindowSamplingOneSecond", "samples", w), "", ">=", 50),
    ("Peak resident memory",
     lambda r, w: counter(r, "BM_PeakMemory", "peak_rss_mib", w), "MiB", "<=", 200.0),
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
    header = ("Benchmark", "Measured", "Target", "Ratio", "Result", "Median")
    lines = []
    misses = checked = 0
    for name, measure, unit, comparison, target in ROWS:
        try:
            value = measure(runs, "best")
            median = f"{number(measure(runs, 'median'))} {unit}".strip()
        except (Missing, ZeroDivisionError) as why:
            lines.append((name, str(why), "-", "-", "SKIP" if comparison is None else "MISS", "-"))
            if comparison is not None:
                checked += 1
                misses += 1
            continue
        measured = f"{number(value)} {unit}".strip()
        if comparison is None:
            lines.append((name, measured, "-", "-", "", median))
            continue
        checked += 1
        result = verdict(value, comparison, target)
        misses += result == "MISS"
        lines.append((name, measured, f"{comparison} {number(target)} {unit}".strip(),
                      ratio(value, target), result, median))

    widths = [max(len(row[i]) for row in [header] + lines) for i in range(len(header))]

    def fmt(row):
        cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
        return "  ".join(cells).rstrip()

    out = [fmt(header), "  ".join("-" * w for w in widths)]
    out += [fmt(row) for row in lines]
    ctx = data.get("context", {})
    load = " ".join(f"{x:.2f}" for x in ctx.get("load_avg", []))
    out.append("")
    out.append(f"{checked - misses} of {checked} targets met. Measured: the best of the"
               " repetitions, wall time (one-shot lines: their single run).")
    out.append(f"{ctx.get('num_cpus', '?')} CPUs, load {load}, {ctx.get('date', '')}")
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
