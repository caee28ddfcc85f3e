// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordfile/RecordFile.h"

#include "recordfile/LineParse.h"
#include "settings/FileName.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#ifndef _WIN32
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace tervu::recordfile {

namespace {

// Lines named in full in a report; the rest are counted.
constexpr int NamedLines = 3;
// Rows between two remembered byte offsets: a cut counts at most this many
// rows again from the nearest one.
constexpr std::int64_t AnchorRows = 64;
// Upper limit of a single read, so that a large file passes through memory in pieces and is not
// held whole.
constexpr qint64 ReadChunk = 1 << 20;
// How much of the start is looked at for binary data.
constexpr qsizetype BinaryProbe = 4096;

QString Plural(std::int64_t n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// Copies nothing: the view points into bytes and is valid only while that array lives unchanged.
std::string_view View(const QByteArray& bytes, qsizetype from, qsizetype length)
{
    return {bytes.constData() + from, static_cast<std::size_t>(length)};
}

// The bytes of the file: the file itself, or bytes in memory.
class Source {
public:
    virtual ~Source() = default;
    // Reads up to n bytes at offset; empty at the end or on an error.
    virtual QByteArray Read(qint64 offset, qint64 n) = 0;
    virtual qint64 Size() = 0;
    // The path now names another file, or this one got shorter than seen.
    virtual bool Replaced(qint64 seen) = 0;
};

// Keeps a reference and no copy, so the array must outlive the source. FromBytes passes the
// memory_ of the RecordFile that also owns the parser holding this source.
class MemorySource : public Source {
public:
    explicit MemorySource(const QByteArray& bytes) : bytes_(bytes) {}
    QByteArray Read(qint64 offset, qint64 n) override
    {
        if (offset >= bytes_.size())
            return {};
        return bytes_.mid(offset, n);
    }
    qint64 Size() override { return bytes_.size(); }
    bool Replaced(qint64) override { return false; }

private:
    const QByteArray& bytes_;
};

// Reads through one open QFile for its whole life. Where device and inode are known, they are
// noted at opening, so that Replaced can tell whether the path still leads to the same file.
class FileSource : public Source {
public:
    bool Open(const QString& path, Refusal& refusal)
    {
        path_ = path;
        // Messages show a stray byte of the name as \xNN.
        const QString shown = settings::ShownFileName(path);
#ifndef _WIN32
        // By the name's own bytes: a name that is not UTF-8 is still this file's.
        const QByteArray name = settings::FileNameBytes(path);
        struct stat st {};
        const bool found = ::stat(name.constData(), &st) == 0;
        // stat follows links, lstat does not. A link to nothing fails the first and passes the
        // second, so it is not reported as missing here but goes on to open, whose error then
        // names the cause.
        if (!found && ::lstat(name.constData(), &st) != 0 && errno == ENOENT) {
            refusal.Message = QStringLiteral("%1: no such file").arg(shown);
            refusal.Unreadable = true;
            return false;
        }
        // Without found, st does not describe the target of the path, so its type must not be
        // judged.
        if (found && S_ISDIR(st.st_mode)) {
            refusal.Message = QStringLiteral("%1: is a directory, not a recording").arg(shown);
            return false;
        }
        // O_NONBLOCK: a FIFO put at the path meanwhile must not hold the
        // open up; the type is checked on what was opened.
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            refusal.Message = QStringLiteral("%1: cannot be read: %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
            refusal.Unreadable = true;
            return false;
        }
        // Asks the descriptor and not the path, so the answer holds for the very file that will be
        // read, even if the name was given to another one after the stat above.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const bool fifo = S_ISFIFO(st.st_mode);
            ::close(fd);
            refusal.Message = fifo ? QStringLiteral("%1: is a FIFO, not a recording").arg(shown)
                                   : QStringLiteral("%1: is not a regular file, not a recording").arg(shown);
            return false;
        }
        // Taken from the same fstat as the type check; Replaced compares them with what the path
        // names later.
        device_ = st.st_dev;
        inode_ = st.st_ino;
        // With AutoCloseHandle the QFile closes fd from here on; when open fails it has not taken
        // it over, hence the close by hand.
        if (!file_.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            refusal.Message = QStringLiteral("%1: cannot be read: %2").arg(shown, file_.errorString());
            refusal.Unreadable = true;
            return false;
        }
#else
        const QFileInfo info(path);
        // exists() follows links and is false for a link to nothing; isSymLink() lets such a link
        // through to the isFile() check below, which refuses it with another message.
        if (!info.exists() && !info.isSymLink()) {
            refusal.Message = QStringLiteral("%1: no such file").arg(shown);
            refusal.Unreadable = true;
            return false;
        }
        if (info.isDir()) {
            refusal.Message = QStringLiteral("%1: is a directory, not a recording").arg(shown);
            return false;
        }
        if (!info.isFile()) {
            refusal.Message = QStringLiteral("%1: is not a regular file, not a recording").arg(shown);
            return false;
        }
        file_.setFileName(path);
        if (!file_.open(QIODevice::ReadOnly)) {
            refusal.Message = QStringLiteral("%1: cannot be read: %2").arg(shown, file_.errorString());
            refusal.Unreadable = true;
            return false;
        }
#endif
        return true;
    }
    QByteArray Read(qint64 offset, qint64 n) override
    {
        // A failed seek looks to the caller like the end of the file: both give an empty array.
        if (!file_.seek(offset))
            return {};
        return file_.read(n);
    }
    qint64 Size() override { return file_.size(); }
    bool Replaced(qint64 seen) override
    {
#ifndef _WIN32
        struct stat st {};
        // A failing stat is no replacement: while the name is gone, the open file goes on being
        // read, and only the size test below counts.
        if (::stat(settings::FileNameBytes(path_).constData(), &st) == 0 && (st.st_dev != device_ || st.st_ino != inode_))
            return true;
#endif
        return file_.size() < seen;
    }

private:
    QString path_;
    QFile file_;
#ifndef _WIN32
    dev_t device_{};
    ino_t inode_{};
#endif
};

// Control characters other than tab, CR and LF count as binary. Bytes from 0x80 up pass, so a byte
// order mark or UTF-8 text gets as far as the header check and its more precise message.
bool LooksBinary(const QByteArray& start)
{
    const qsizetype n = std::min(start.size(), BinaryProbe);
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(start[i]);
        if (c == 0 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n'))
            return true;
    }
    return false;
}

} // namespace

// The reading state that lasts between calls. ReadOn cuts the bytes into lines, Line turns one
// into a row of the recording or hands it to Skip, and consumed, lineNumber and anchors move along
// together. After a ReadOn consumed lies just behind a line end, so the next one can start there
// with nothing else remembered.
struct RecordFile::Parser {
    std::unique_ptr<Source> source;
    Header header;
    qint64 consumed = 0;     // offset after the last complete line
    std::int64_t lineNumber = 1; // of the last complete line (1: the header)
    std::vector<std::int64_t> anchors; // byte offset of rows 0, 64, 128, ...
    // -1 when there is no such line, otherwise the offset of its first byte, from which its length
    // is worked out once the end is found.
    qint64 skippedLongUntil = -1; // inside a line too long to hold: its end is looked for
    std::int64_t longLineStart = 0;

    // One complete line without its line end, at offset, its number given.
    ParsedRow row; // kept from line to line: its string is only filled for a message

    void Line(RecordFile& file, std::string_view line, qint64 offset, std::int64_t number)
    {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        QString why;
        // A line that is no row leaves no trace in the recording or the anchors, only in the
        // report.
        if (!ParseRow(line, header, row, why)) {
            Skip(file, number, why);
            return;
        }
        Recording& recording = *file.recording_;
        // Must come before Append, while RowCount() is still the index of the row to be added: row
        // 0 fills anchors[0], row 64 anchors[1]. RowStart divides by AnchorRows on the strength of
        // this.
        if (recording.RowCount() % AnchorRows == 0)
            anchors.push_back(offset);
        // The row is kept all the same; its bad values are stored as no reading and are counted
        // here one by one, while the report names just the first of the line.
        if (row.BadValues > 0) {
            file.report_.ValuesOutOfRange += row.BadValues;
            if (file.report_.FirstOutOfRange.size() < NamedLines)
                file.report_.FirstOutOfRange << QStringLiteral("line %1: %2").arg(number).arg(row.FirstBad);
        }
        Row out;
        out.Readings = row.Readings;
        if (header.Kind == Layout::XY) {
            // X-Y rows have no time, so the row index stands in as milliseconds: the third row
            // gets 2 ms.
            out.Elapsed = std::chrono::milliseconds(recording.RowCount());
        } else {
            out.Elapsed = std::chrono::milliseconds(row.Ms);
            out.WallUtcMs = row.WallUtcMs;
            out.WallOffsetSeconds = row.WallOffsetSeconds;
        }
        recording.Append(out);
    }

    void Skip(RecordFile& file, std::int64_t number, const QString& why)
    {
        ++file.report_.LinesSkipped;
        if (file.report_.FirstSkipped.size() < NamedLines)
            file.report_.FirstSkipped << QStringLiteral("line %1: %2").arg(number).arg(why);
    }

    qint64 size = 0;       // the source's size at the last read
    bool atEnd = false;

    // Reads from consumed to the end (or about maxBytes of it); the
    // incomplete tail waits.
    bool ReadOn(RecordFile& file, qint64 maxBytes)
    {
        // Only new rows make the result true. A call that got past nothing but skipped lines
        // returns false, though consumed and the report have changed.
        const std::int64_t rowsBefore = file.recording_->RowCount();
        size = source->Size();
        // Set anew by each read, as a tail that was incomplete last time may have been finished
        // since.
        file.report_.LastLineIncomplete = false;
        // Holds the unfinished line between two chunks of this call only. It is dropped at the
        // return, and the next call reads the tail again from consumed.
        QByteArray carry;
        qint64 carryOffset = consumed;
        qint64 offset = consumed;
        const qint64 started = consumed;
        // A maxBytes of 0 or less means no limit.
        const qint64 stopAt = maxBytes > 0 ? consumed + maxBytes : size;
        // A limited read goes on past its limit until a line is complete, so
        // that each one gets somewhere.
        while (offset < size && (offset < stopAt || consumed == started)) {
            // Up to the limit the piece is what remains of it; beyond it, 64 KiB at a time. With
            // consumed at 100 and maxBytes 1000, the first read takes up to 1000 bytes, and
            // further pieces follow only if no line end was among them.
            const qint64 piece = offset < stopAt ? stopAt - offset : qint64{1} << 16;
            // Bounded by the size asked for at the start, so bytes appended during the loop wait
            // for the next call and a fast writer cannot keep this one going.
            const QByteArray chunk = source->Read(offset, std::min({ReadChunk, size - offset, piece}));
            // Leaves offset below size, so atEnd becomes false and the next Refresh tries again
            // even if the size is the same.
            if (chunk.isEmpty())
                break;
            QByteArray bytes = carry.isEmpty() ? chunk : carry + chunk;
            // The file offset of bytes[0]. With a carry that is where the carried line began, not
            // where this chunk did; the row offsets and consumed are worked out from it.
            const qint64 bytesOffset = carry.isEmpty() ? offset : carryOffset;
            offset += chunk.size();
            qsizetype from = 0;
            for (;;) {
                const char* nl = static_cast<const char*>(
                    std::memchr(bytes.constData() + from, '\n', static_cast<std::size_t>(bytes.size() - from)));
                if (!nl)
                    break;
                const qsizetype end = nl - bytes.constData();
                // Counts skipped lines too, so that the numbers in the report match those an
                // editor shows.
                ++lineNumber;
                if (skippedLongUntil >= 0) {
                    // Measured from the noted start up to and including the LF. It also works when
                    // the line was begun in an earlier call, because the start is a file offset.
                    Skip(file, longLineStart, QStringLiteral("%1 long, not a line of a recording")
                                                  .arg(Length(bytesOffset + end + 1 - skippedLongUntil)));
                    skippedLongUntil = -1;
                } else if (static_cast<std::size_t>(end - from) > LongestLine) {
                    Skip(file, lineNumber, QStringLiteral("%1 long, not a line of a recording").arg(Length(end - from + 1)));
                } else {
                    Line(file, View(bytes, from, end - from), bytesOffset + from, lineNumber);
                }
                from = end + 1;
                // Moved on only after the line has been dealt with, and never into an unfinished
                // one.
                consumed = bytesOffset + from;
            }
            // Reached with no LF left in bytes. Without this case the carry would grow with the
            // line and be copied again for every chunk.
            if (skippedLongUntil >= 0 || static_cast<std::size_t>(bytes.size() - from) > LongestLine) {
                // A line longer than any of a recording: its bytes are not
                // kept, only its start, until its end comes.
                if (skippedLongUntil < 0) {
                    skippedLongUntil = bytesOffset + from;
                    // One more than lineNumber, because this line's LF has not been counted yet.
                    longLineStart = lineNumber + 1;
                }
                carry.clear();
            } else {
                carry = bytes.mid(from);
                carryOffset = bytesOffset + from;
            }
        }
        // Refers to the size at the start of this call. A read that stopped at its limit is not at
        // the end, and its unread rest is not reported as an incomplete line.
        atEnd = offset >= size;
        if (atEnd && offset > consumed)
            file.report_.LastLineIncomplete = true;
        return file.recording_->RowCount() != rowsBefore;
    }

    // Steps of 1024: 1536 bytes give "1.5 kB", 1023 stay "1023 bytes".
    static QString Length(qint64 bytes)
    {
        if (bytes >= 1 << 20)
            return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1 << 20), 0, 'f', 1);
        if (bytes >= 1 << 10)
            return QStringLiteral("%1 kB").arg(static_cast<double>(bytes) / (1 << 10), 0, 'f', 1);
        return QStringLiteral("%1 bytes").arg(bytes);
    }
};

RecordFile::RecordFile() = default;
RecordFile::~RecordFile() = default;

QStringList ReadReport::Messages(const QString& fileName) const
{
    QStringList out;
    if (LinesSkipped > 0)
        out << QStringLiteral("%1: %2 skipped; %3")
                   .arg(fileName, Plural(LinesSkipped, "line", "lines"), FirstSkipped.join(QStringLiteral("; ")));
    if (ValuesOutOfRange > 0)
        out << QStringLiteral("%1: %2 not a reading, left out; %3")
                   .arg(fileName, Plural(ValuesOutOfRange, "value", "values"), FirstOutOfRange.join(QStringLiteral("; ")));
    if (LastLineIncomplete)
        out << QStringLiteral("%1: the last line is incomplete, skipped").arg(fileName);
    if (Restarted)
        out << QStringLiteral("%1: the file was replaced or got shorter; read again from the start").arg(fileName);
    return out;
}

namespace {

// Reads the header from the start; the refusal when it is not one.
bool ReadHeader(Source& source, const QString& name, Header& header, QByteArray& headerBytes, Refusal& refusal)
{
    // Room for a line of LongestLine bytes and two more for CR and LF.
    const QByteArray start = source.Read(0, static_cast<qint64>(LongestLine) + 2);
    if (start.isEmpty()) {
        refusal.Message = QStringLiteral("%1: is empty, not a recording").arg(name);
        // A file just created may still get its header, so the caller is told that another try can
        // succeed.
        refusal.MayGrow = true;
        return false;
    }
    if (LooksBinary(start)) {
        refusal.Message = QStringLiteral("%1: binary data, not a recording").arg(name);
        return false;
    }
    const qsizetype nl = start.indexOf('\n');
    if (nl < 0) {
        // The beginning of a header whose end has not been written yet.
        const std::string_view begun(start.constData(), static_cast<std::size_t>(start.size()));
        // What is there must be a prefix of one of these: "t/s\tCh1" fits the second, "t/s;Ch1"
        // neither. The closing CR covers a file that ends between CR and LF.
        for (const std::string_view text : {std::string_view("Zeit\tt/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V\r"),
                                              std::string_view("t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V\r")})
            refusal.MayGrow = refusal.MayGrow || text.substr(0, begun.size()) == begun;
        refusal.Message = start.size() > static_cast<qsizetype>(LongestLine)
                              ? QStringLiteral("%1: not a recording: line 1 is longer than any header").arg(name)
                              : QStringLiteral("%1: not a recording: line 1 has no line end").arg(name);
        return false;
    }
    std::string_view line(start.constData(), static_cast<std::size_t>(nl));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // A byte order mark, as an editor may put it.
    if (line.substr(0, 3) == "\xEF\xBB\xBF")
        line.remove_prefix(3);
    const std::optional<Header> parsed = ParseHeader(line);
    if (!parsed) {
        // Cuts after 40 bytes, not characters; the tabs become spaces so that the quoted line
        // reads well in a message.
        QString shown = QString::fromUtf8(line.data(), static_cast<qsizetype>(std::min<std::size_t>(line.size(), 40)));
        shown.replace(QLatin1Char('\t'), QLatin1Char(' '));
        if (line.size() > 40)
            shown += QStringLiteral("…");
        refusal.Message =
            QStringLiteral("%1: not a recording: line 1 is \"%2\", not a header \"t/s Ch1/V …\", \"Zeit t/s …\" or \"Ch1 in V Ch2 in V\"")
                .arg(name, shown);
        return false;
    }
    header = *parsed;
    // Kept exactly as in the file, with a byte order mark and the line end. Its size is therefore
    // the offset of the first line after the header, and WriteRows can put it out unchanged.
    headerBytes = start.left(nl + 1);
    return true;
}

} // namespace

// Returns null with the refusal filled in when the file cannot be opened or has no header. With a
// limit, the result may hold just the first part of the rows; AtEnd tells, and Refresh reads on.
std::unique_ptr<RecordFile> RecordFile::Open(const QString& path, Refusal& refusal, qint64 maxBytes)
{
    auto source = std::make_unique<FileSource>();
    if (!source->Open(path, refusal))
        return nullptr;
    std::unique_ptr<RecordFile> file(new RecordFile);
    file->path_ = path;
    file->parser_ = std::make_unique<Parser>();
    if (!ReadHeader(*source, settings::ShownFileName(path), file->parser_->header, file->header_, refusal))
        return nullptr;
    file->parser_->source = std::move(source);
    const Header& h = file->parser_->header;
    file->recording_ = std::make_unique<Recording>(h.Kind == Layout::XY ? Kind::XY : Kind::Time, h.Channels);
    std::array<int, MaxChannels> numbers = h.Numbers;
    file->recording_->SetChannelNumbers(numbers);
    // Has to be set before ReadOn, which would otherwise take the header for a line of data and
    // skip it.
    file->parser_->consumed = file->header_.size();
    file->parser_->ReadOn(*file, maxBytes);
    return file;
}

std::unique_ptr<RecordFile> RecordFile::FromBytes(const QByteArray& bytes, const QString& name, Refusal& refusal)
{
    std::unique_ptr<RecordFile> file(new RecordFile);
    // Filled before the source is made, which refers to this member. The object is on the heap, so
    // the reference stays good when the pointer is handed to the caller.
    file->memory_ = bytes;
    file->path_ = name;
    auto source = std::make_unique<MemorySource>(file->memory_);
    file->parser_ = std::make_unique<Parser>();
    if (!ReadHeader(*source, name, file->parser_->header, file->header_, refusal))
        return nullptr;
    file->parser_->source = std::move(source);
    const Header& h = file->parser_->header;
    file->recording_ = std::make_unique<Recording>(h.Kind == Layout::XY ? Kind::XY : Kind::Time, h.Channels);
    file->recording_->SetChannelNumbers(h.Numbers);
    file->parser_->consumed = file->header_.size();
    file->parser_->ReadOn(*file, 0);
    return file;
}

// As of the last read; growth of the file since then does not show until Refresh.
bool RecordFile::AtEnd() const
{
    return parser_->atEnd;
}

// Ends at the last complete line, so it stays below FileSize while an incomplete tail waits.
qint64 RecordFile::BytesRead() const
{
    return parser_->consumed;
}

qint64 RecordFile::FileSize() const
{
    return parser_->size;
}

// True when there are new rows or the file was read again from the start, in which case row
// indices and offsets from before no longer apply.
bool RecordFile::Refresh(qint64 maxBytes)
{
    report_.Restarted = false; // says so for the one refresh that read again
    Parser& p = *parser_;
    // Compared with consumed, not with the last size: losing part of an unfinished tail is no
    // restart, since no row came from it.
    if (p.source->Replaced(p.consumed)) {
        Refusal refusal;
        // Builds a second object first, so the present rows remain until the new file has proved
        // to be a recording.
        std::unique_ptr<RecordFile> again = memory_.isEmpty() ? Open(path_, refusal, maxBytes) : nullptr;
        if (!again)
            return false; // keeps what it has; the next refresh tries again
        header_ = again->header_;
        recording_ = std::move(again->recording_);
        // Destroys the parser p refers to, so p must not be used after this.
        parser_ = std::move(again->parser_);
        report_ = again->report_;
        // After the copy, which would overwrite it.
        report_.Restarted = true;
        return true;
    }
    // Both conditions are needed: after a limited read atEnd is false, and reading must go on
    // although the size has not changed.
    if (p.atEnd && p.source->Size() == p.size)
        return false;
    return p.ReadOn(*this, maxBytes);
}

// The offset of the row's first byte, or nothing when there is no such row or the file no longer
// yields it. Row 130 starts from anchors[2], the offset of row 128, with left = 2: rows 128 and
// 129 are passed over and the next one is returned.
std::optional<std::int64_t> RecordFile::RowStart(std::int64_t row) const
{
    if (row < 0 || row >= recording_->RowCount())
        return std::nullopt;
    const Parser& p = *parser_;
    const auto anchor = static_cast<std::size_t>(row / AnchorRows);
    if (anchor >= p.anchors.size())
        return std::nullopt;
    std::int64_t offset = p.anchors[anchor];
    std::int64_t left = row % AnchorRows;
    // Counts rows again from the anchor with the same rule the reading used;
    // lines that are no row (skipped ones) are passed over.
    for (;;) {
        // Enough for the longest line that can be a row, with its line end, so finding no LF in it
        // means a longer line or the end of the file.
        const QByteArray bytes = p.source->Read(offset, static_cast<qint64>(LongestLine) + 2);
        const qsizetype nl = bytes.indexOf('\n');
        if (nl < 0) {
            // A long skipped line: its end is further on.
            qint64 at = offset + bytes.size();
            for (;;) {
                const QByteArray more = p.source->Read(at, ReadChunk);
                // The end came before a line end, so the row cannot be found any more.
                if (more.isEmpty())
                    return std::nullopt;
                const qsizetype m = more.indexOf('\n');
                if (m >= 0) {
                    offset = at + m + 1;
                    break;
                }
                at += more.size();
            }
            continue;
        }
        std::string_view line(bytes.constData(), static_cast<std::size_t>(nl));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ParsedRow parsed;
        QString why;
        // The length test is not covered by the size of the read: a line of 4097 bytes before its
        // LF still fits into it, but ReadOn skipped it, so it must not count here either.
        if (static_cast<std::size_t>(nl) <= LongestLine && ParseRow(line, p.header, parsed, why)) {
            if (left == 0)
                return offset;
            --left;
        }
        offset += nl + 1;
    }
}

// The offset just behind the row's LF, so that [RowStart, RowEnd) is the whole line with its line
// end.
std::optional<std::int64_t> RecordFile::RowEnd(std::int64_t row) const
{
    const std::optional<std::int64_t> start = RowStart(row);
    if (!start)
        return std::nullopt;
    const QByteArray bytes = parser_->source->Read(*start, static_cast<qint64>(LongestLine) + 2);
    const qsizetype nl = bytes.indexOf('\n');
    if (nl < 0)
        return std::nullopt;
    return *start + nl + 1;
}

// Copies the header and the bytes of rows [first, last) as they stand in the file, without
// formatting values again. Skipped lines between two of these rows are copied too. On an error,
// what was written so far remains in out.
bool RecordFile::WriteRows(std::int64_t first, std::int64_t last, QIODevice& out, QString& error) const
{
    first = std::max<std::int64_t>(first, 0);
    last = std::min(last, recording_->RowCount());
    if (out.write(header_) != header_.size()) {
        error = out.errorString();
        return false;
    }
    // An empty range is no error: the result is a recording with a header and no rows.
    if (first >= last)
        return true;
    const std::optional<std::int64_t> from = RowStart(first);
    // last is exclusive, so the copy ends with the line of row last - 1.
    const std::optional<std::int64_t> to = RowEnd(last - 1);
    if (!from || !to) {
        error = QStringLiteral("%1 changed while it was read").arg(path_);
        return false;
    }
    for (std::int64_t at = *from; at < *to;) {
        const QByteArray bytes = parser_->source->Read(at, std::min<std::int64_t>(ReadChunk, *to - at));
        // The range was found a moment ago, so getting nothing inside it means the file has become
        // shorter or cannot be read any more.
        if (bytes.isEmpty()) {
            error = QStringLiteral("%1 changed while it was read").arg(path_);
            return false;
        }
        if (out.write(bytes) != bytes.size()) {
            error = out.errorString();
            return false;
        }
        at += bytes.size();
    }
    return true;
}

} // namespace tervu::recordfile
