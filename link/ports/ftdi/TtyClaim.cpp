// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/TtyClaim.h"

#include "link/ports/TtyHolders.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tervu::link::ftdi {

namespace {

constexpr const char* CloseFirst = "; close it there first";

} // namespace

bool ClaimTty(const std::string& path, dev_t rdev, DeviceLock& lock, const std::filesystem::path& lockDirectory,
              const std::filesystem::path& procRoot, std::string& why)
{
    // Without a lock directory the checks below still keep other programs'
    // ports safe.
    if (lock.Take(lockDirectory, rdev, path) == LockOutcome::Busy) {
        why = "in use by another run of tervu12 ("
            + (lock.Holder().empty() ? std::string("its port lock is taken") : lock.Holder()) + ")" + CloseFirst;
        return false;
    }
    const auto busy = [&](const std::string& reason) {
        lock.Release();
        why = reason + CloseFirst;
        return false;
    };
#ifdef TIOCGEXCL
    // Opening it raises DTR and RTS, which the box, without break, ignores.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY)
        return busy("held for exclusive use by another program");
    if (fd >= 0) {
        struct stat st {};
        int exclusive = 0;
        const bool same = ::fstat(fd, &st) == 0 && st.st_rdev == rdev;
        const bool held = same && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
        ::close(fd);
        // A run of ours that died may have left the flag, as the serial
        // path knows: then it is not another program's.
        if (held && !lock.LeftExclusive())
            return busy("held for exclusive use by another program");
    }
#endif
    const TtyHolders holders = FindTtyHolders(rdev, procRoot);
    if (!holders.Others.empty())
        return busy("open in another program (process " + std::to_string(holders.Others.front().Pid) + ")");
    return true;
}

} // namespace tervu::link::ftdi
