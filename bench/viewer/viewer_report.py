#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The viewer's benchmark rows: tervu12 --view against kst2 on a generated
24-hour recording, the 7-day file's peak memory on opening, and the plotting
libraries' repaints (tervu_plot_bench).

usage: viewer_report.py BUILD_DIR [TABLE.txt]

Wall time is the best of three runs (a shared machine only adds time), peak
memory the largest resident set of any run (wait4's ru_maxrss).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

RUNS = 3


def run(args, env=None):
    """Wall seconds and peak resident MB of one run; fails on a bad exit."""
    start = time.monotonic()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(args), err.strip()))
    return wall, usage.ru_maxrss / 1024.0


def best_of(args, env=None):
    walls, peaks = [], []
    for _ in range(RUNS):
        wall, peak = run(args, env)
        walls.append(wall)
        peaks.append(peak)
    return min(walls), max(peaks)


def row(lines, name, value, unit, op=None, target=None):
    if op is None:
        lines.append("%-72s %10.2f %-3s" % (name, value, unit))
        return
    ok = value <= target if op == "<=" else value >= target
    ratio = value / target if target else 0.0
    lines.append("%-72s %10.2f %-3s target %s %-8.2f %5.2f  %s"
                 % (name, value, unit, op, target, ratio, "PASS" if ok else "MISS"))


def main():
    build = sys.argv[1]
    table = sys.argv[2] if len(sys.argv) > 2 else None
    tervu12 = os.path.join(build, "tervu12")
    make = os.path.join(build, "bench", "tervu_make_recording")
    plot_bench = os.path.join(build, "bench", "tervu_plot_bench")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    lines = []
    work = tempfile.mkdtemp(prefix="tervu-viewer-bench-")
    try:
        day = os.path.join(work, "day.txt")
        subprocess.run([make, day, "24", "20"], check=True)
        png = os.path.join(work, "view.png")
        kst_png = os.path.join(work, "kst.png")
        ours = best_of([tervu12, "--view", day, "--png", png, "--overwrite"], env)
        kst2 = shutil.which("kst2")
        if kst2:
            ys = []
            for column in range(2, 10):
                ys += ["-y", str(column)]
            theirs = best_of([kst2, day, "-x", "1"] + ys + ["--png", kst_png], env)
            row(lines, "24 h at 20 ms: --view --png wall time / kst2's", 100.0 * ours[0] / theirs[0], "%", "<=", 50.0)
            row(lines, "24 h at 20 ms: --view --png peak memory / kst2's", 100.0 * ours[1] / theirs[1], "%", "<=", 25.0)
        else:
            lines.append("24 h at 20 ms against kst2: kst2 not installed (scripts/bench installs it)")
        row(lines, "  tervu12 --view FILE --png: wall time", ours[0], "s")
        row(lines, "  tervu12 --view FILE --png: peak memory", ours[1], "MB")
        if kst2:
            row(lines, "  kst2 FILE -x 1 -y 2 ... -y 9 --png: wall time", theirs[0], "s")
            row(lines, "  kst2 FILE -x 1 -y 2 ... -y 9 --png: peak memory", theirs[1], "MB")
        os.unlink(day)

        week = os.path.join(work, "week.txt")
        subprocess.run([make, week, "168", "20"], check=True)
        wall, peak = run([tervu12, "--view", week, "--stats"], env)
        row(lines, "7 days at 20 ms (30.2 M rows, 1.7 GB) opened: peak memory", peak, "MB", "<=", 1024.0)
        row(lines, "  opened and summarised (--stats): wall time", wall, "s")
        os.unlink(week)

        if os.path.exists(plot_bench):
            out = subprocess.run([plot_bench, "--benchmark_format=json", "--benchmark_repetitions=3",
                                  "--benchmark_report_aggregates_only=true"],
                                 check=True, capture_output=True, env=env).stdout
            results = {}
            for b in json.loads(out)["benchmarks"]:
                if b.get("aggregate_name") != "min" and b.get("aggregate_name") != "median":
                    continue
                key = b["run_name"]
                if b.get("aggregate_name") == "median" or key not in results:
                    results[key] = b
            names = {"BM_OwnPainter": "own painter over the min/max pyramid",
                     "BM_QCustomPlotDecimated": "QCustomPlot 2.1 fed the decimated columns",
                     "BM_QCustomPlotAllRows": "QCustomPlot 2.1 holding all rows",
                     "BM_QtChartsDecimated": "Qt Charts 6.4 fed the decimated columns"}
            labels = ["24 h", "1 h", "1 min", "2 s", "20 samples"]
            for bench, title in names.items():
                for zoom, label in enumerate(labels):
                    b = results.get("%s/%d" % (bench, zoom))
                    if b is None:
                        continue
                    ms = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
                    row(lines, "Repaint 1600x900, %s, %s" % (label, title), ms, "ms", "<=", 16.0)
                    if zoom == 0 and "data_MB" in b:
                        row(lines, "  %s: its data" % title, float(b["data_MB"]), "MB")
                        row(lines, "  %s: handing it over" % title, float(b["load_s"]), "s")
                    if zoom == 0 and "recording_MB" in b:
                        row(lines, "  the recording's columns and pyramid", float(b["recording_MB"]), "MB")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if table:
        with open(table, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
