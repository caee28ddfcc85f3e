// A lock on one serial device, whatever name it is reached by, taken before
// the device is opened: opening a tty already raises DTR and RTS, which on
// the box is a clock edge in another run's conversion. The lock is a flock
// on a file in a lock directory shared by all users, named after the
// device's numbers; it goes with the descriptor, so a run that crashed
// leaves nothing that blocks, and a file left behind is simply reused.
//
// The file also says whether its holder had the device for exclusive use:
// a run that died so leaves the flag on the tty as long as anybody else
// keeps it open, and the next run must know that flag for its own.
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

    // Found in the file when the lock was taken: its last holder ended
    // without a release while it held the device for exclusive use.
    bool LeftExclusive() const { return leftExclusive_; }
    // Written before exclusive use is asked for; false where the file can
    // only be read (another user's).
    bool NoteExclusive();

private:
    int fd_ = -1;
    bool writable_ = false;
    bool leftExclusive_ = false;
    std::filesystem::path path_;
};

// The lock file's name for a character device: its major and minor number.
std::string DeviceLockName(dev_t rdev);

// /run/lock where there is one (every user may create files there), else
// /var/lock, else the temporary directory.
std::filesystem::path DefaultLockDirectory();

} // namespace tervu::link
