// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a recording the program wrote, from a file that may still be
// growing: the time page's copy and saved text, --record output with or
// without Zeit and with either decimal separator, --append sessions, and
// the X-Y export. The file is opened read-only and never written.
#pragma once

#include "recordfile/Recording.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class QIODevice;

namespace tervu::recordfile {

// A file that is not a recording at all: the one line to print (names the
// file, a stray byte of a name that is not UTF-8 as \xNN), exit status 2.
// Paths are names as settings/FileName.h keeps them: on Linux their bytes.
struct Refusal {
    QString Message;
    // Empty, or its first line is a header's beginning without its end yet:
    // a recording whose writer has only just started may become one. The
    // window may try again a moment later; the headless mode refuses.
    bool MayGrow = false;
    // The file could not be read at all (missing, no rights), as against
    // read and found to be no recording: the window's message says which.
    bool Unreadable = false;
};

// What was wrong inside a recording that opened all the same.
struct ReadReport {
    std::int64_t LinesSkipped = 0;  // lines that do not parse
    QStringList FirstSkipped;       // "line 1203: 7 values, 8 expected", the first few
    std::int64_t ValuesOutOfRange = 0; // NaN or outside 0..4.095 V: kept as no reading
    QStringList FirstOutOfRange;    // "line 17: Ch3 = 5.2 V, outside 0 to 4.095 V"
    bool LastLineIncomplete = false; // the file ends without a line end
    bool Restarted = false;          // the file got shorter or was replaced: read again (set by that one refresh)
    // The messages for the user, each naming the file: "FILE: 3 lines skipped;
    // line 1203: 7 values, 8 expected", "FILE: the last line is incomplete".
    QStringList Messages(const QString& fileName) const;
};

class RecordFile {
public:
    // Opens and reads the whole file; nullopt and the refusal when it is not
    // a recording (another program's CSV, binary data, an empty file, a
    // directory, a FIFO or device, a file that cannot be read). Never blocks
    // on a FIFO: the type is looked at before it is opened.
    //
    // With maxBytes > 0 only about that much of the rows is read now, so that
    // a window can show a long file as it loads: Refresh(maxBytes) on its
    // timer reads on until AtEnd().
    static std::unique_ptr<RecordFile> Open(const QString& path, Refusal& refusal, qint64 maxBytes = 0);
    // The same over bytes in memory (tests, the fuzzer); name stands in for the path.
    static std::unique_ptr<RecordFile> FromBytes(const QByteArray& bytes, const QString& name, Refusal& refusal);

    ~RecordFile();

    const QString& Path() const { return path_; }
    const Recording& Data() const { return *recording_; }
    Recording& Data() { return *recording_; }
    const ReadReport& Report() const { return report_; }
    // The header line as it stands in the file, with its line end.
    const QByteArray& HeaderBytes() const { return header_; }

    // Reads what was added since; true when rows were added or the file was
    // read again from the start (Report().Restarted). An incomplete last line
    // is held back until its line end arrives. Cheap when nothing changed.
    bool Refresh(qint64 maxBytes = 0);
    // Everything the file held at the last read has been read (false while a
    // read limited by maxBytes has more to do).
    bool AtEnd() const;
    // For a progress bar: bytes read up to the last complete line, and the
    // file's size when it was last looked at.
    qint64 BytesRead() const;
    qint64 FileSize() const;

    // Byte offsets of rows: where row starts, and where its line (with the
    // line end) ends. For byte-exact cuts; reads the file near the row.
    std::optional<std::int64_t> RowStart(std::int64_t row) const;
    std::optional<std::int64_t> RowEnd(std::int64_t row) const;

    // Writes the header line and the bytes from the start of row `first` to
    // the end of row `last - 1` exactly as they stand in the file (lines that
    // were skipped between them included). False with error set on failure.
    bool WriteRows(std::int64_t first, std::int64_t last, QIODevice& out, QString& error) const;

private:
    RecordFile();
    struct Parser;
    QString path_;
    QByteArray memory_; // FromBytes only
    QByteArray header_;
    std::unique_ptr<Recording> recording_;
    std::unique_ptr<Parser> parser_;
    ReadReport report_;
};

} // namespace tervu::recordfile
