// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/DeviceLock.h"

#include "link/ports/Processes.h"
#include "link/ports/TtyHolders.h"

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#  include <sys/sysmacros.h>
#endif

namespace tervu::link {

namespace {

// Plain open flags for a lock file: never through a link, never blocking on
// something that is no file.
constexpr int LockOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A note is one short line; anything longer is no note of ours.
constexpr std::size_t MaxNoteSize = 128;

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Gone, or its number now another process's: not the writer of a note.
bool Ended(const ProcessIdentity& writer, const std::filesystem::path& procRoot)
{
    if (NoSuchProcess(writer.Pid, procRoot))
        return true;
    const std::optional<ProcessIdentity> now = IdentityOf(writer.Pid, procRoot);
    return now && now->StartTime != writer.StartTime;
}

} // namespace

std::string DescribeHolders(const std::vector<std::pair<pid_t, uid_t>>& holders)
{
    std::string text;
    for (const auto& [pid, uid] : holders)
        text += (text.empty() ? "process " : " and process ") + std::to_string(pid) + " of user " + UserName(uid);
    return text;
}

std::string DeviceLockName(dev_t rdev)
{
    return "tervu12-tty-" + std::to_string(major(rdev)) + "-" + std::to_string(minor(rdev)) + ".lock";
}

std::filesystem::path DefaultLockDirectory()
{
    std::error_code ignored;
    for (const char* dir : {"/run/lock", "/var/lock"})
        if (std::filesystem::is_directory(dir, ignored))
            return dir;
    return std::filesystem::temp_directory_path(ignored);
}

std::string DeviceHolders(dev_t rdev)
{
    std::vector<std::pair<pid_t, uid_t>> holders;
    for (const TtyHolder& holder : FindTtyHolders(rdev).Others)
        holders.emplace_back(holder.Pid, holder.Uid);
    return holders.empty() ? std::string() : DescribeHolders(holders) + " has it open";
}

DeviceLock::~DeviceLock()
{
    Release();
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
{
    *this = std::move(other);
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept
{
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        writable_ = other.writable_;
        noteTrusted_ = other.noteTrusted_;
        note_ = std::move(other.note_);
        rdev_ = other.rdev_;
        file_ = other.file_;
        path_ = std::move(other.path_);
        holder_ = std::move(other.holder_);
        procRoot_ = other.procRoot_;
    }
    return *this;
}

LockOutcome DeviceLock::Take(const std::filesystem::path& directory, dev_t rdev, const std::string& devicePath)
{
    Release();
    holder_.clear();
    const std::filesystem::path path = directory / DeviceLockName(rdev);
    // A few rounds at most: each is lost only to a holder that removed the
    // file between our open and our lock.
    for (int round = 0; round < 8; ++round) {
        // An existing file is opened without O_CREAT: in a sticky directory
        // with fs.protected_regular, O_CREAT on another user's file fails
        // even where reading it would do, and flock needs no more.
        bool writable = true;
        int fd = ::open(path.c_str(), LockOpenFlags | O_RDWR);
        if (fd < 0 && (errno == EACCES || errno == EPERM)) {
            writable = false;
            fd = ::open(path.c_str(), LockOpenFlags | O_RDONLY);
        }
        if (fd < 0 && errno == ENOENT) {
            writable = true;
            fd = ::open(path.c_str(), LockOpenFlags | O_RDWR | O_CREAT | O_EXCL, 0644);
            if (fd < 0 && errno == EEXIST)
                continue;
            // Readable for every user whatever the umask: they lock it too.
            if (fd >= 0)
                ::fchmod(fd, 0644);
        }
        if (fd < 0)
            return LockOutcome::Unavailable;
        // A second name makes it some other file as well, which a note or
        // the release would write or cut.
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
            ::close(fd);
            return LockOutcome::Unavailable;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error != EWOULDBLOCK)
                return LockOutcome::Unavailable;
            std::vector<std::pair<pid_t, uid_t>> holders;
            bool anyCouldOpen = devicePath.empty();
            for (const pid_t pid : LockHolders(opened.st_dev, opened.st_ino, procRoot_)) {
                if (const std::optional<uid_t> uid = UserOf(pid, procRoot_))
                    holders.emplace_back(pid, *uid);
                anyCouldOpen = anyCouldOpen || CouldWriteDevice(pid, devicePath, procRoot_).value_or(true);
            }
            // Anybody may take a lock here under a name that is easy to
            // guess; one who cannot use the device keeps nobody from it.
            if (!holders.empty() && !anyCouldOpen)
                return LockOutcome::Unavailable;
            if (!holders.empty())
                holder_ = DescribeHolders(holders) + " holds the lock " + path.string();
            return LockOutcome::Busy;
        }
        // The last holder removes the file as it lets go: a lock on a file
        // no longer at the path guards nothing.
        struct stat now {};
        if (::lstat(path.c_str(), &now) == 0 && SameFile(now, opened)) {
            char note[MaxNoteSize + 1] = {};
            const ssize_t length = ::pread(fd, note, MaxNoteSize + 1, 0);
            fd_ = fd;
            // Only this user's own file is written: root writing another's
            // would write through whatever that user made of it.
            writable_ = writable && opened.st_uid == ::geteuid();
            // Only a note that one of our own runs (or root's) can have
            // written: anybody may create a file here, and the note lets the
            // next run clear an exclusive flag it did not set.
            noteTrusted_ = opened.st_uid == ::geteuid() || opened.st_uid == 0;
            note_ = length > 0 && length <= static_cast<ssize_t>(MaxNoteSize)
                ? std::string(note, static_cast<std::size_t>(length))
                : std::string();
            rdev_ = rdev;
            file_ = opened;
            path_ = path;
            return LockOutcome::Held;
        }
        ::close(fd);
    }
    return LockOutcome::Unavailable;
}

void DeviceLock::Release()
{
    if (fd_ < 0)
        return;
    // Emptied and removed while still held, so that nobody locks a file on
    // its way out; another user's file in a sticky directory stays, and says
    // nothing of us. Removed only while the name is still our file.
    if (writable_)
        (void)::ftruncate(fd_, 0);
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && SameFile(now, file_))
        ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    writable_ = false;
    noteTrusted_ = false;
    note_.clear();
    path_.clear();
}

bool DeviceLock::LeftExclusive() const
{
    if (fd_ < 0 || !noteTrusted_)
        return false;
    const std::optional<ProcessIdentity> writer = ParseNote(note_);
    // A flag from before this boot cannot be on the device now.
    if (!writer || writer->BootId != BootId(procRoot_) || !Ended(*writer, procRoot_))
        return false;
    // Whoever still has the device open may have set the flag since; only
    // root can see every process's descriptors.
    const TtyHolders holders = FindTtyHolders(rdev_, procRoot_);
    return !holders.Incomplete && holders.Others.empty();
}

bool DeviceLock::NoteExclusive()
{
    if (fd_ < 0 || !writable_)
        return false;
    const std::optional<ProcessIdentity> self = IdentityOf(::getpid(), procRoot_);
    if (!self)
        return false;
    const std::string note = NoteText(*self);
    const auto length = static_cast<ssize_t>(note.size());
    return ::pwrite(fd_, note.data(), note.size(), 0) == length && ::ftruncate(fd_, length) == 0;
}

} // namespace tervu::link
