# SPDX-License-Identifier: GPL-3.0-or-later
"""What scripts/e2e checks its texts with, and the machine's ports it shows
the program: no X server needed."""

import pathlib
import re

TIME_HEADER = "t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V"
# "%g" of whole milliseconds: no exponent, no trailing zeros.
SECONDS = re.compile(r"(0|[1-9][0-9]*)(\.[0-9]*[1-9])?")


def visible(data):
    """A text's first bytes with CR, LF and tabs shown, for failure messages."""
    return repr(data[:600])


def check_time_export(data, readings, least):
    """Checks a time-page export: the header, then one line per sample of
    nine tab-separated "%g" numbers, lines separated by CR LF with none after
    the last, times starting at 0 (or 0.001 when the clock ticked between its
    two readings) and never going back, and the eight readings given, as
    text. Returns (True, number of samples) or (False, reason)."""
    if data.endswith((b"\n", b"\r")):
        return False, "the text ends with a line end; the last line must have none"
    lf, cr, crlf = data.count(b"\n"), data.count(b"\r"), data.count(b"\r\n")
    if not lf == cr == crlf:
        return False, f"line ends are not all CR LF ({lf} LF, {cr} CR, {crlf} CR LF)"
    want = readings.split()
    lines = data.decode(errors="replace").split("\r\n")
    if lines[0] != TIME_HEADER:
        return False, f'line 1: header is "{lines[0]}"'
    previous = None
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        if len(fields) != 9:
            return False, f"line {number}: {len(fields)} fields instead of 9"
        if not SECONDS.fullmatch(fields[0]):
            return False, f'line {number}: time "{fields[0]}" is not a %g number of seconds'
        time = float(fields[0])
        if previous is None and time > 0.001:
            return False, f"line {number}: first time {fields[0]} is not 0"
        # The time is read where the link runs, after the conversions: a link
        # thread held up by a busy machine may take two samples within one
        # millisecond. Never earlier, though.
        if previous is not None and time < previous:
            return False, f"line {number}: time {fields[0]} goes back from {previous:g}"
        previous = time
        # Compared as text: numerically 4.080 would pass for 4.08.
        for channel, (got, expected) in enumerate(zip(fields[1:], want), start=1):
            if got != expected:
                return False, f'line {number}: Ch{channel} is "{got}" instead of "{expected}"'
    samples = len(lines) - 1
    if samples < least:
        return False, f"{samples} samples, fewer than {least}"
    return True, samples


def as_saved(copied):
    """A copied text as a saved file holds it: ending on a line end."""
    return copied if copied.endswith(b"\r\n") else copied + b"\r\n"


def fake_sysfs(root):
    """A sysfs tree for TERVU_SYSFS_ROOT with one FTDI adapter, laid out as
    the kernel lays it out. No driver names a device ttyFAKE0, so the path
    the program lists for it cannot reach a real device."""
    root = pathlib.Path(root)
    usb = root / "devices/pci0000:00/0000:00:14.0/usb1/1-1"
    port = usb / "1-1:1.0/ttyFAKE0"
    (port / "tty/ttyFAKE0").mkdir(parents=True)
    (root / "class/tty").mkdir(parents=True)
    for name, text in (("idVendor", "0403"), ("idProduct", "6001"), ("product", "FT232R USB UART"),
                       ("manufacturer", "FTDI"), ("serial", "A50285BI")):
        (usb / name).write_text(text + "\n")
    driver = root / "bus/usb-serial/drivers/ftdi_sio"
    driver.mkdir(parents=True)
    (port / "driver").symlink_to(driver)
    (port / "tty/ttyFAKE0/device").symlink_to(port)
    (root / "class/tty/ttyFAKE0").symlink_to(port / "tty/ttyFAKE0")
