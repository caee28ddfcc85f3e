// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a character device can be a serial port, told by sysfs before
// anything opens it: the open itself acts on some devices (a watchdog arms,
// a tape rewinds), and root may open them all.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tervu::link {

// True for a device of class tty in sysRoot/dev/char, and for a pseudo-
// terminal, which sysfs does not list; true also where there is no such
// tree to ask (the open's own terminal check is left then).
bool MayBeSerialDevice(dev_t rdev, const std::filesystem::path& sysRoot = "/sys");

// Whether the system console runs on the device: its folder under
// sysRoot/dev/char has the serial core's "console" attribute at "Y", as
// --list-ports reads it under class/tty. Its line carries the system's
// messages and logins, so no path of the program opens it.
bool IsSystemConsole(dev_t rdev, const std::filesystem::path& sysRoot = "/sys");

} // namespace tervu::link
