// SPDX-License-Identifier: GPL-3.0-or-later
// A lock on one serial device, whatever name it is reached by, taken before
// the device is opened: opening a tty already raises DTR and RTS, which on
// the box is a clock edge in another run's conversion. The lock is a flock
// on a file in a lock directory shared by all users, named after the
// device's numbers; it goes with the descriptor, so a run that crashed
// leaves nothing that blocks, and a file left behind is simply reused.
//
// The file also says whether its holder had the device for exclusive use,
// and which process that was: a run that died so leaves the flag on the tty
// as long as anybody else keeps it open, and the next run must know that
// flag for its own, and only that one.
//
// Anybody may create files in the lock directory. A lock file that is a
// link, has a second name or is not this user's is never written, cut or
// believed; a lock that only a user who cannot open the device holds is
// passed over.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tervu::link {

enum class LockOutcome {
    Held,        // ours until released
    Busy,        // another open of the device holds it
    Unavailable, // no lock file could be had (no lock directory, no rights)
};

class DeviceLock {
public:
    DeviceLock() = default;
    // procRoot: where /proc is, for tests.
    explicit DeviceLock(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}
    ~DeviceLock();
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Tries once, without waiting, for the character device rdev. With the
    // device's path, a lock held only by processes that could not open the
    // device themselves is passed over (Unavailable): it would only keep
    // everybody else out.
    LockOutcome Take(const std::filesystem::path& directory, dev_t rdev, const std::string& devicePath = {});
    void Release();
    bool Held() const { return fd_ >= 0; }

    // Whether the exclusive use found on the device is the one a dead run
    // of this program left: its note is in the file, from this user or root,
    // its writer has ended (not merely its number been reused), in this boot,
    // and no other process holds the device now (looked up when asked).
    bool LeftExclusive() const;
    // Written before exclusive use is asked for; false where the file may
    // not be written (another user's).
    bool NoteExclusive();

    // After Busy: who holds the lock, for the message ("process 1234 of
    // user alice holds the lock /run/lock/..."); empty when not known.
    const std::string& Holder() const { return holder_; }

private:
    int fd_ = -1;
    bool writable_ = false;
    bool noteTrusted_ = false;
    std::string note_;
    dev_t rdev_ = 0;
    struct stat file_ {};
    std::filesystem::path path_;
    std::string holder_;
    std::filesystem::path procRoot_ = "/proc";
};

// "process 1234 of user alice", "processes 1234 and 1240 of user alice";
// for the busy messages. Empty for no process.
std::string DescribeHolders(const std::vector<std::pair<pid_t, uid_t>>& holders);

// "process 1234 of user bob has it open", of the other processes that have
// the character device rdev open; empty when none can be seen.
std::string DeviceHolders(dev_t rdev);

// The lock file's name for a character device: its major and minor number.
std::string DeviceLockName(dev_t rdev);

// /run/lock where there is one (every user may create files there), else
// /var/lock, else the temporary directory.
std::filesystem::path DefaultLockDirectory();

} // namespace tervu::link
