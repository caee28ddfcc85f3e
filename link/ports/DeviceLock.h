// A lock on one serial device, whatever name it is reached by, taken before
// the device is opened: opening a tty already raises DTR and RTS, which on
// the box is a clock edge in another run's conversion. The lock is a flock
// on a file in a lock directory shared by all users, named after the
// device's numbers; it goes with the descriptor, so a run that crashed
// leaves nothing that blocks, and a file left behind is simply reused.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tervu::link {

enum class LockOutcome {
    Held,        // ours until released
    Busy,        // another open of the device holds it
    Unavailable, // no lock file could be had (no lock directory, no rights)
};

class DeviceLock {
public:
    DeviceLock() = default;
    ~DeviceLock();
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Tries once, without waiting, for the character device rdev.
    LockOutcome Take(const std::filesystem::path& directory, dev_t rdev);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// The lock file's name for a character device: its major and minor number.
std::string DeviceLockName(dev_t rdev);

// /run/lock where there is one (every user may create files there), else
// /var/lock, else the temporary directory.
std::filesystem::path DefaultLockDirectory();

} // namespace tervu::link
