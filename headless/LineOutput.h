// SPDX-License-Identifier: GPL-3.0-or-later
// Where a recording's lines go: a file or standard output, written a whole
// line at a time straight to the system, so that an interruption loses
// nothing already written and a full disk leaves no cut line behind.
#pragma once

#include "headless/StopRequest.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tervu::headless {

enum class OutputOpened { Opened, Failed, Stopped };
enum class LineWritten { Written, Failed, Stopped };

class LineOutput {
public:
    // Waits for a slow reader only until stop is requested. While it lives,
    // a reader that went away and a file size limit are failed writes
    // (POSIX: SIGPIPE and SIGXFSZ ignored).
    explicit LineOutput(const StopRequest& stop);
    ~LineOutput();
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // An empty path means standard output; mode is "wbx", "wb" or "ab", as
    // for std::fopen, or "wbn": neither created anew nor cut, and refused
    // when a regular file with something in it turns out to be there. A
    // FIFO without a reader is waited for (POSIX); waiting is told so once.
    OutputOpened Open(const QString& path, const char* mode, const std::function<void()>& waiting = {});

    // Writes all of line or, where the output is a file, nothing of it: a
    // write that failed part-way is cut off again. Stopped when a stop was
    // requested while the output took nothing.
    LineWritten Write(const QByteArray& line);

    bool Close();

    const QString& Name() const { return name_; }
    const QString& Error() const { return error_; }

private:
    bool WaitWritable(bool& stopped);
    void CutBack(long long size);

    const StopRequest& stop_;
    int fd_ = -1;
    bool owned_ = false;
    bool regular_ = false; // a file that can be cut back
    bool append_ = false;
    QString name_;
    QString error_;
#ifndef _WIN32
    void (*oldSigPipe_)(int) = nullptr;
    void (*oldSigXfsz_)(int) = nullptr;
#endif
};

} // namespace tervu::headless
