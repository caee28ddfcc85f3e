// SPDX-License-Identifier: GPL-3.0-or-later
// Where the viewer's recording comes from: a file the program wrote, read
// again as it grows, or the time page's recording in memory, which the
// program feeds row by row.
#pragma once

#include "recordfile/RecordFile.h"
#include "recordfile/Recording.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace tervu::viewer {

class ViewerSource {
public:
    virtual ~ViewerSource() = default;
    virtual const recordfile::Recording& Data() const = 0;
    // For the title: the file's name, or what the memory holds.
    virtual QString Name() const = 0;
    // The file's path; empty for a recording in memory.
    virtual QString FilePath() const { return {}; }
    // Takes in what was added since the last call; true when the rows changed.
    virtual bool Refresh() = 0;
    // True when Refresh started over (the file was replaced or cut short).
    virtual bool Restarted() const { return false; }
    // A long file is read in pieces, one a Refresh: more is to come, and how
    // much of it is in, in per cent.
    virtual bool Loading() const { return false; }
    virtual int LoadedPercent() const { return 100; }
    // What the reader had to say about the file, each line naming it.
    virtual QStringList Messages() const { return {}; }
    // Rows [first, last) as the program's text, with its header; a file's
    // rows byte for byte. Empty on success, else why not.
    virtual QString SaveRows(std::int64_t first, std::int64_t last, const QString& path) const = 0;
};

// A file, opened read-only.
class FileSource : public ViewerSource {
public:
    // About 80 ms of reading: the window answers between two pieces.
    static constexpr qint64 PieceBytes = 32LL << 20;
    // About 10 ms, within the time page's shortest sampling interval: beside a
    // main window that may be recording, a piece must not hold up its ticks.
    static constexpr qint64 SharedPieceBytes = 4LL << 20;
    // nullptr and the reader's one-line refusal when it is not a recording.
    static std::unique_ptr<FileSource> Open(const QString& path, recordfile::Refusal& refusal,
                                            qint64 pieceBytes = PieceBytes);

    const recordfile::Recording& Data() const override { return file_->Data(); }
    QString Name() const override;
    QString FilePath() const override { return file_->Path(); }
    bool Refresh() override;
    bool Restarted() const override { return file_->Report().Restarted; }
    bool Loading() const override { return !file_->AtEnd(); }
    int LoadedPercent() const override;
    // A last line without its line end is only said once the file has not
    // grown for QuietRefreshes calls: until then its writer is still at it.
    QStringList Messages() const override;
    QString SaveRows(std::int64_t first, std::int64_t last, const QString& path) const override;
    static constexpr int QuietRefreshes = 8;

private:
    FileSource(std::unique_ptr<recordfile::RecordFile> file, qint64 pieceBytes)
        : file_(std::move(file)), pieceBytes_(pieceBytes)
    {
    }
    std::unique_ptr<recordfile::RecordFile> file_;
    qint64 pieceBytes_;
    int quiet_ = 0; // Refresh calls since the file last grew
};

// A recording that someone else fills on this thread (the time page's).
class MemorySource : public ViewerSource {
public:
    MemorySource(std::shared_ptr<const recordfile::Recording> recording, QString name)
        : recording_(std::move(recording)), name_(std::move(name)), seen_(recording_->RowCount())
    {
    }

    const recordfile::Recording& Data() const override { return *recording_; }
    QString Name() const override { return name_; }
    bool Refresh() override;
    QString SaveRows(std::int64_t first, std::int64_t last, const QString& path) const override;

private:
    std::shared_ptr<const recordfile::Recording> recording_;
    QString name_;
    std::int64_t seen_;
};

// Writes bytes to path whole or not at all (the old file stays on failure).
// Empty on success, else why not.
QString WriteWhole(const QString& path, const QByteArray& bytes);

} // namespace tervu::viewer
