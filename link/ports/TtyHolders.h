// SPDX-License-Identifier: GPL-3.0-or-later
// Which other processes have a character device open. A port lock only
// keeps out runs of this program; before a run takes a device from under
// its driver (the FTDI chip leaving ftdi_sio) or takes over a flag a dead
// run left on it, it must know that no other program is using the device.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace tervu::link {

struct TtyHolder {
    pid_t Pid = 0;
    uid_t Uid = 0;
};

struct TtyHolders {
    std::vector<TtyHolder> Others;
    // Some process's descriptors could not be read (another user's, when
    // not root): its absence from Others proves nothing.
    bool Incomplete = false;
};

// Every process but this one with a descriptor on the character device
// rdev, from procRoot/<pid>/fd. Processes that end during the walk are
// skipped.
TtyHolders FindTtyHolders(dev_t rdev, const std::filesystem::path& procRoot = "/proc");

} // namespace tervu::link
