// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/LineOutput.h"

#include "settings/FileName.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#  include <sys/types.h>
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace tervu::headless {

namespace {

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Said of a file that took the place of a device or a pipe after the run
// looked: it is not replaced without --overwrite.
const QString FoundAFile = QStringLiteral("a file with data in it is there now; give --overwrite to replace it");

struct OpenFlags {
    int Flags = 0;
    bool Append = false;
    bool KeepsFile = false; // "wbn": a file found at the path is refused, not cut
};

OpenFlags FlagsFor(const char* mode)
{
    const std::string m(mode);
#ifdef _WIN32
    constexpr int Base = _O_WRONLY | _O_CREAT | _O_BINARY;
    if (m == "ab")
        return {Base | _O_APPEND, true};
    if (m == "wbx")
        return {Base | _O_TRUNC | _O_EXCL, false};
    if (m == "wbn")
        return {Base, false, true};
    return {Base | _O_TRUNC, false};
#else
    // Non-blocking: a FIFO without a reader fails at once instead of hanging
    // the open, and no write waits where a stop could not end the wait.
    constexpr int Base = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (m == "ab")
        return {Base | O_APPEND, true};
    if (m == "wbx")
        return {Base | O_TRUNC | O_EXCL, false};
    if (m == "wbn")
        return {Base, false, true};
    return {Base | O_TRUNC, false};
#endif
}

} // namespace

#ifdef _WIN32

LineOutput::LineOutput(const StopRequest& stop) : stop_(stop) {}

LineOutput::~LineOutput()
{
    if (owned_ && fd_ >= 0)
        _close(fd_);
}

OutputOpened LineOutput::Open(const QString& path, const char* mode, const std::function<void()>&)
{
    OpenFlags flags = FlagsFor(mode);
    if (path.isEmpty()) {
        name_ = QStringLiteral("standard output");
        fd_ = _fileno(stdout);
        _setmode(fd_, _O_BINARY); // the lines carry their own CR LF
        flags.Append = false;
    } else {
        name_ = path;
        fd_ = _wopen(reinterpret_cast<const wchar_t*>(path.utf16()), flags.Flags, _S_IREAD | _S_IWRITE);
        if (fd_ < 0) {
            error_ = SystemError(errno);
            return OutputOpened::Failed;
        }
        owned_ = true;
    }
    struct _stat64 st {};
    regular_ = _fstat64(fd_, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
    if (flags.KeepsFile && regular_ && st.st_size > 0) {
        error_ = FoundAFile;
        return OutputOpened::Failed;
    }
    append_ = flags.Append;
    return OutputOpened::Opened;
}

bool LineOutput::WaitWritable(bool& stopped)
{
    stopped = false;
    return true;
}

void LineOutput::CutBack(long long size)
{
    _chsize_s(fd_, size);
    _lseeki64(fd_, size, SEEK_SET);
}

LineWritten LineOutput::Write(const QByteArray& line)
{
    const long long before = regular_ ? (append_ ? _lseeki64(fd_, 0, SEEK_END) : _lseeki64(fd_, 0, SEEK_CUR)) : -1;
    qsizetype done = 0;
    while (done < line.size()) {
        const int written = _write(fd_, line.constData() + done, static_cast<unsigned int>(line.size() - done));
        if (written <= 0) {
            error_ = SystemError(written < 0 ? errno : ENOSPC);
            if (done > 0 && before >= 0)
                CutBack(before);
            return LineWritten::Failed;
        }
        done += written;
    }
    return LineWritten::Written;
}

bool LineOutput::Close()
{
    if (!owned_)
        return true;
    owned_ = false;
    if (_close(std::exchange(fd_, -1)) == 0)
        return true;
    error_ = SystemError(errno);
    return false;
}

#else

LineOutput::LineOutput(const StopRequest& stop) : stop_(stop)
{
    oldSigPipe_ = std::signal(SIGPIPE, SIG_IGN);
    // Past a size limit (ulimit -f) the write fails with EFBIG and the line
    // is cut back, instead of the process ending mid-line.
    oldSigXfsz_ = std::signal(SIGXFSZ, SIG_IGN);
}

LineOutput::~LineOutput()
{
    if (owned_ && fd_ >= 0)
        ::close(fd_);
    if (oldSigPipe_ != SIG_ERR)
        std::signal(SIGPIPE, oldSigPipe_);
    if (oldSigXfsz_ != SIG_ERR)
        std::signal(SIGXFSZ, oldSigXfsz_);
}

OutputOpened LineOutput::Open(const QString& path, const char* mode, const std::function<void()>& waiting)
{
    OpenFlags flags = FlagsFor(mode);
    if (path.isEmpty()) {
        // Left blocking: its file description is shared with the shell.
        // Writes wait in poll() first, where a stop ends the wait.
        name_ = QStringLiteral("standard output");
        fd_ = STDOUT_FILENO;
        const int status = ::fcntl(fd_, F_GETFL);
        flags.Append = status >= 0 && (status & O_APPEND) != 0;
    } else {
        name_ = path;
        const QByteArray file = settings::FileNameBytes(path);
        bool told = false;
        for (;;) {
            fd_ = ::open(file.constData(), flags.Flags, 0666);
            if (fd_ >= 0)
                break;
            const int error = errno;
            struct stat st {};
            // ENXIO: a FIFO that nobody reads yet.
            if (error != EINTR && !(error == ENXIO && ::stat(file.constData(), &st) == 0 && S_ISFIFO(st.st_mode))) {
                error_ = SystemError(error);
                return OutputOpened::Failed;
            }
            if (error == ENXIO && !told) {
                told = true;
                if (waiting)
                    waiting();
            }
            // Nothing tells when a reader comes: look again now and then.
            stop_.SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
            if (stop_.Requested())
                return OutputOpened::Stopped;
        }
        owned_ = true;
    }
    struct stat st {};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (flags.KeepsFile && regular_ && st.st_size > 0) {
        error_ = FoundAFile;
        return OutputOpened::Failed;
    }
    append_ = flags.Append;
    return OutputOpened::Opened;
}

// Waits until fd_ takes data (or has failed: the write says why) or a stop
// is requested while it takes none.
bool LineOutput::WaitWritable(bool& stopped)
{
    stopped = false;
    for (;;) {
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_.WakeFd(), POLLIN, 0}};
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue; // the wake descriptor tells whether it was a stop
            error_ = SystemError(errno);
            return false;
        }
        if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0)
            return true;
        if ((fds[1].revents & POLLIN) != 0) {
            stopped = true;
            return false;
        }
    }
}

void LineOutput::CutBack(long long size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0 && !append_)
        ::lseek(fd_, static_cast<off_t>(size), SEEK_SET);
}

LineWritten LineOutput::Write(const QByteArray& line)
{
    long long before = -1;
    if (regular_) {
        struct stat st {};
        before = append_ ? (::fstat(fd_, &st) == 0 ? st.st_size : -1) : ::lseek(fd_, 0, SEEK_CUR);
    }
    qsizetype done = 0;
    while (done < line.size()) {
        bool stopped = false;
        if (!WaitWritable(stopped)) {
            if (done > 0 && before >= 0)
                CutBack(before);
            return stopped ? LineWritten::Stopped : LineWritten::Failed;
        }
        const ssize_t written = ::write(fd_, line.constData() + done, static_cast<std::size_t>(line.size() - done));
        if (written > 0) {
            done += written;
            continue;
        }
        if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // ENOSPC, EFBIG (a size limit), EPIPE (the reader went away), EIO.
        error_ = SystemError(written < 0 ? errno : ENOSPC);
        if (done > 0 && before >= 0)
            CutBack(before);
        return LineWritten::Failed;
    }
    return LineWritten::Written;
}

bool LineOutput::Close()
{
    if (!owned_)
        return true;
    owned_ = false;
    if (::close(std::exchange(fd_, -1)) == 0)
        return true;
    error_ = SystemError(errno);
    return false;
}

#endif

} // namespace tervu::headless
