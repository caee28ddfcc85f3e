#include "link/ports/DeviceLock.h"

#include <cerrno>
#include <string_view>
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

constexpr char ExclusiveNote[] = "exclusive\n";

} // namespace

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

DeviceLock::~DeviceLock()
{
    Release();
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , writable_(other.writable_)
    , leftExclusive_(other.leftExclusive_)
    , path_(std::move(other.path_))
{
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept
{
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        writable_ = other.writable_;
        leftExclusive_ = other.leftExclusive_;
        path_ = std::move(other.path_);
    }
    return *this;
}

LockOutcome DeviceLock::Take(const std::filesystem::path& directory, dev_t rdev)
{
    Release();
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
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return LockOutcome::Unavailable;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? LockOutcome::Busy : LockOutcome::Unavailable;
        }
        // The last holder removes the file as it lets go: a lock on a file
        // no longer at the path guards nothing.
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
            char note[sizeof ExclusiveNote] = {};
            const ssize_t length = ::pread(fd, note, sizeof note - 1, 0);
            fd_ = fd;
            writable_ = writable;
            // Only a note that one of our own runs (or root's) can have
            // written: anybody may create a file here, and the note lets the
            // next run clear an exclusive flag it did not set.
            const bool trusted = opened.st_uid == ::geteuid() || opened.st_uid == 0;
            leftExclusive_ = trusted && length == static_cast<ssize_t>(sizeof ExclusiveNote - 1)
                && std::string_view(note) == ExclusiveNote;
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
    // nothing of us.
    if (writable_)
        (void)::ftruncate(fd_, 0);
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    writable_ = false;
    leftExclusive_ = false;
    path_.clear();
}

bool DeviceLock::NoteExclusive()
{
    constexpr auto length = static_cast<ssize_t>(sizeof ExclusiveNote - 1);
    return fd_ >= 0 && writable_ && ::pwrite(fd_, ExclusiveNote, length, 0) == length;
}

} // namespace tervu::link
