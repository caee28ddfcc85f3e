// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/ViewerSource.h"

#include "recordfile/SaveText.h"

#include <QBuffer>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>

namespace tervu::viewer {

// Supplies a viewer with recording rows, from a file read in pieces or from memory filled
// elsewhere, and writes a span of rows back out as text. A caller repeats Refresh, which takes in
// what is new and says whether the rows changed. For a file, the count of calls without growth
// also decides what Messages reports. Both kinds of source finish a save in WriteWhole.
std::unique_ptr<FileSource> FileSource::Open(const QString& path, recordfile::Refusal& refusal, qint64 pieceBytes)
{
    std::unique_ptr<recordfile::RecordFile> file = recordfile::RecordFile::Open(path, refusal, pieceBytes);
    if (!file)
        return nullptr;
    return std::unique_ptr<FileSource>(new FileSource(std::move(file), pieceBytes));
}

int FileSource::LoadedPercent() const
{
    const qint64 size = file_->FileSize();
    // Multiplied before the integer division: 8 MiB read of 32 MiB gives 25. An empty file counts
    // as fully loaded, and the cap holds when more was read than FileSize says.
    return size > 0 ? static_cast<int>(std::min<qint64>(100, file_->BytesRead() * 100 / size)) : 100;
}

QString FileSource::Name() const
{
    return QFileInfo(file_->Path()).fileName();
}

bool FileSource::Refresh()
{
    const bool grew = file_->Refresh(pieceBytes_);
    // Growth starts the count again; it stops at QuietRefreshes, 8, where Messages begins to
    // mention an incomplete last line.
    quiet_ = grew ? 0 : std::min(quiet_ + 1, QuietRefreshes);
    return grew;
}

QStringList FileSource::Messages() const
{
    recordfile::ReadReport report = file_->Report();
    if (quiet_ < QuietRefreshes)
        report.LastLineIncomplete = false;
    return report.Messages(file_->Path());
}

QString FileSource::SaveRows(std::int64_t first, std::int64_t last, const QString& path) const
{
    // Cut in memory first: the rows are read from the file being viewed,
    // which may be the very file a careless choice would replace.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    if (!file_->WriteRows(first, last, buffer, error))
        return error;
    return WriteWhole(path, buffer.data());
}

bool MemorySource::Refresh()
{
    const std::int64_t rows = recording_->RowCount();
    const bool changed = rows != seen_;
    seen_ = rows;
    return changed;
}

QString MemorySource::SaveRows(std::int64_t first, std::int64_t last, const QString& path) const
{
    // As the time page saves its text: the user's decimal separator, CR LF.
    return WriteWhole(path, recordfile::RowsAsText(*recording_, first, last, QLocale::system()).toUtf8());
}

QString WriteWhole(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A short write returns before commit, and QSaveFile then drops its temporary file.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

} // namespace tervu::viewer
