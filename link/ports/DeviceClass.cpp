// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/DeviceClass.h"

#include "link/ports/SysfsFile.h"

#include <string>
#include <system_error>

#ifdef __linux__
#  include <sys/sysmacros.h>
#endif

namespace tervu::link {

namespace {

namespace fs = std::filesystem;

// Unix98 pty slaves (/dev/pts/N): devpts gives them no sysfs entry.
// Documentation/admin-guide/devices.txt: "136-143 char Unix98 PTY slaves".
constexpr unsigned int PtySlaveMajorFirst = 136;
constexpr unsigned int PtySlaveMajorLast = 143;

} // namespace

bool MayBeSerialDevice(dev_t rdev, const fs::path& sysRoot)
{
    std::error_code error;
    const fs::path chars = sysRoot / "dev" / "char";
    if (!fs::is_directory(chars, error))
        return true;
    // dev/char/MAJ:MIN is the device's folder; its "subsystem" link names
    // the class (drivers/base/core.c, device_add_class_symlinks).
    const fs::path entry = chars / (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    if (!fs::exists(entry, error))
        return major(rdev) >= PtySlaveMajorFirst && major(rdev) <= PtySlaveMajorLast;
    const fs::path subsystem = fs::read_symlink(entry / "subsystem", error);
    return !error && subsystem.filename() == "tty";
}

bool IsSystemConsole(dev_t rdev, const fs::path& sysRoot)
{
    const std::string flag = ReadSysfsFile(sysRoot / "dev" / "char"
                                           / (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)))
                                           / "console");
    return flag.rfind('Y', 0) == 0;
}

} // namespace tervu::link
