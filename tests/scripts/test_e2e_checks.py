#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the end-to-end run judges the exported texts by, and the background
programs it starts; no X server needed."""

import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/e2e"))
from checks import as_saved, check_time_export  # noqa: E402

VOLTS = "0 0.001 1 2.048 4.095 0.015 0.016 4.08"
HEADER = b"t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V"
ROW = "\t0\t0.001\t1\t2.048\t4.095\t0.015\t0.016\t4.08"


def export(*times, row=ROW, end=b"\r\n"):
    return end.join([HEADER, *(f"{t}{row}".encode() for t in times)])


class TimeExportTest(unittest.TestCase):
    def test_a_good_export_gives_its_samples(self):
        cases = (  # export, least samples, samples
            (export("0", "0.1", "0.2"), 3, 3),
            # The clock ticked between its two readings; two samples in one ms.
            (export("0.001", "0.1", "0.1", "12.345"), 1, 4),
        )
        for data, least, samples in cases:
            with self.subTest(data=data):
                self.assertEqual(check_time_export(data, VOLTS, least), (True, samples))

    def test_each_fault_is_named(self):
        cases = (  # export, least samples, reason
            (export("0") + b"\r\n", 1, "the text ends with a line end; the last line must have none"),
            (export("0", "0.1", end=b"\n"), 1, "line ends are not all CR LF (2 LF, 0 CR, 0 CR LF)"),
            (export("0").replace(b"\tCh1", b"\tCh1 ", 1), 1, 'line 1: header is "t/s\tCh1 /V'),
            (export("0", "0.1", row="\t0"), 1, "line 2: 2 fields instead of 9"),
            (export("0", "0.10"), 1, 'line 3: time "0.10" is not a %g number of seconds'),
            (export("0", "1e-05"), 1, 'line 3: time "1e-05" is not a %g number of seconds'),
            (export("0.002"), 1, "line 2: first time 0.002 is not 0"),
            (export("0", "0.2", "0.1"), 1, "line 4: time 0.1 goes back from 0.2"),
            # Equal as numbers, not as the text the page exports.
            (export("0", row=ROW.replace("4.08", "4.080")), 1, 'line 2: Ch8 is "4.080" instead of "4.08"'),
            (export("0", "0.1"), 3, "2 samples, fewer than 3"),
        )
        for data, least, reason in cases:
            with self.subTest(reason=reason):
                ok, said = check_time_export(data, VOLTS, least)
                self.assertFalse(ok)
                self.assertTrue(str(said).startswith(reason), said)

    def test_a_saved_copy_ends_on_one_line_end(self):
        self.assertEqual(as_saved(b"a\r\nb"), b"a\r\nb\r\n")
        self.assertEqual(as_saved(b"a\r\n"), b"a\r\n")


class BackgroundTest(unittest.TestCase):
    def test_a_started_program_goes_with_its_children_however_the_run_ends(self):
        # A stop signal, a failed check, or a program stopped before the end.
        for ending in ("signal", "check", "stopped"):
            with self.subTest(ending=ending):
                tmp = pathlib.Path(tempfile.mkdtemp(prefix="tervu-e2e-test-"))
                self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
                body = textwrap.dedent(f"""\
                    import os, pathlib, sys, time
                    sys.path.insert(0, {str(ROOT / "scripts/lib")!r})
                    import steps
                    steps.NAME = "e2e"
                    tmp = pathlib.Path({str(tmp)!r})

                    def stages():
                        process = steps.start(["sh", "-c", "sleep 60 & echo $! > {tmp}/child.pid; wait"])
                        while not (tmp / "child.pid").exists() or not (tmp / "child.pid").read_text().strip():
                            time.sleep(0.02)
                        print("started", flush=True)
                        if {ending!r} == "check":
                            steps.check(False, "broken")
                        elif {ending!r} == "stopped":
                            steps.stop(process)
                            steps.stop(process)
                        else:
                            time.sleep(60)

                    steps.guarded(stages)
                    """)
                process = subprocess.Popen([sys.executable, "-c", body], stdout=subprocess.PIPE, text=True)
                self.assertEqual(process.stdout.readline(), "started\n")
                if ending == "signal":
                    process.send_signal(signal.SIGTERM)
                out, _ = process.communicate(timeout=30)
                code = {"signal": 128 + signal.SIGTERM, "check": 1, "stopped": 0}[ending]
                self.assertEqual(process.returncode, code, out)
                child = int((tmp / "child.pid").read_text())
                deadline = time.monotonic() + 20
                while not gone(child) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertTrue(gone(child), "the started program's child still runs")


def gone(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


if __name__ == "__main__":
    unittest.main()
