#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Wine window stage's own judgements, without Wine: which copied texts
count as the exact rows, and which COM links of a prefix count as safe."""

import importlib.machinery
import importlib.util
import os
import pathlib
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "wine-window"


def load_script():
    loader = importlib.machinery.SourceFileLoader("wine_window", str(SCRIPT))
    spec = importlib.util.spec_from_loader("wine_window", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


ww = load_script()
ROW = "\t".join(ww.VOLTS)


class TimeExport(unittest.TestCase):
    def judge(self, text, minimum=2):
        ww.failures.clear()
        return ww.check_time_export(text, "export", minimum)

    def test_exact_rows_pass_with_either_line_end(self):
        for end in ("\r\n", "\n"):
            text = end.join([ww.TIME_HEADER, "0\t" + ROW, "0.02\t" + ROW, "0.04\t" + ROW])
            with self.subTest(end=repr(end)):
                self.assertTrue(self.judge(text))
                self.assertTrue(self.judge(text + end), "a line end after the last row")

    def test_anything_but_the_exact_rows_fails(self):
        cases = {
            "a reading off by one count": "\t".join(ww.VOLTS[:-1] + ["4.079"]),
            "the same number written otherwise": "\t".join(ww.VOLTS[:-1] + ["4.080"]),
            "a channel missing": "\t".join(ww.VOLTS[:-1]),
            "a decimal comma": "\t".join(ww.VOLTS[:3] + ["2,048"] + ww.VOLTS[4:]),
        }
        for what, row in cases.items():
            with self.subTest(what):
                self.assertFalse(self.judge("\n".join([ww.TIME_HEADER, "0\t" + ROW, "0.02\t" + row])))
        bad_texts = {
            "another header": "\n".join(["t/s\tCh1/V", "0\t" + ROW, "0.02\t" + ROW]),
            "time going back": "\n".join([ww.TIME_HEADER, "0.04\t" + ROW, "0.02\t" + ROW]),
            "a time that is not %g": "\n".join([ww.TIME_HEADER, "0\t" + ROW, "0.020\t" + ROW]),
            "too few rows": "\n".join([ww.TIME_HEADER, "0\t" + ROW]),
            "the header alone": ww.TIME_HEADER,
        }
        for what, text in bad_texts.items():
            with self.subTest(what):
                self.assertFalse(self.judge(text))
        ww.failures.clear()


class ComLinks(unittest.TestCase):
    def test_com1_to_com4_are_put_on_the_ptys_and_any_other_link_to_a_device_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            ww.PREFIX = pathlib.Path(folder)
            dosdevices = ww.PREFIX / "dosdevices"
            dosdevices.mkdir()
            # What Wine's mount manager makes of a machine with a serial port.
            os.symlink("/dev/ttyS0", dosdevices / "com1")
            os.symlink("../drive_c", dosdevices / "c:")
            ptys = {port: ww.Pty(port) for port in ("COM1", "COM2", "COM3", "COM4")}
            try:
                ww.failures.clear()
                self.assertTrue(ww.ports_are_ptys(ptys))
                self.assertEqual(os.readlink(dosdevices / "com1"), ptys["COM1"].slave_path)
                os.symlink("/dev/ttyUSB0", dosdevices / "com7")
                self.assertFalse(ww.ports_are_ptys(ptys), "COM7 leads to a USB adapter")
                os.unlink(dosdevices / "com7")
                # Linked anew by Wine after the check: the next check undoes it.
                os.unlink(dosdevices / "com2")
                os.symlink("/dev/ttyS1", dosdevices / "com2")
                self.assertTrue(ww.ports_are_ptys(ptys))
                self.assertEqual(os.readlink(dosdevices / "com2"), ptys["COM2"].slave_path)
            finally:
                ww.failures.clear()
                while ww.cleanups:
                    ww.cleanups.pop()()


if __name__ == "__main__":
    unittest.main()
