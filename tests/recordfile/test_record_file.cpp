// SPDX-License-Identifier: GPL-3.0-or-later
// The reader on every variant the program writes, made with the program's
// own formatters, and on files that are not recordings or are damaged.
#include "recordfile/RecordFile.h"
#include "recording/ExportFormat.h"
#include "recording/TimeExport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#ifndef _WIN32
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <cmath>
#include <fstream>

namespace tervu::recordfile {
namespace {

using recording::TimeColumns;
using recording::TimeRow;

std::array<std::int32_t, 8> Readings(int i)
{
    std::array<std::int32_t, 8> r{};
    for (int c = 0; c < 8; ++c)
        r[static_cast<std::size_t>(c)] = (i * 37 + c * 500) % 4096;
    return r;
}

// n rows every interval ms as --record writes them (CR LF after each).
QByteArray RecordText(int n, int intervalMs, const TimeColumns& columns, bool header = true, int skipFrom = -1,
                      int skipCount = 0, QDateTime start = QDateTime(QDate(2026, 12, 15), QTime(20, 14, 46, 123),
                                                                      QTimeZone(3600)))
{
    QString text;
    if (header)
        text = recording::TimeHeader(columns.Timestamps) + QLatin1String(recording::TimeExportLineEnd);
    for (int i = 0; i < n; ++i) {
        if (i >= skipFrom && i < skipFrom + skipCount)
            continue;
        const TimeRow row{std::chrono::milliseconds(i * intervalMs), Readings(i), start.addMSecs(i * intervalMs)};
        recording::AppendTimeLine(text, row, columns);
        text += QLatin1String(recording::TimeExportLineEnd);
    }
    return text.toUtf8();
}

std::unique_ptr<RecordFile> Read(const QByteArray& bytes, Refusal* refused = nullptr)
{
    Refusal refusal;
    auto file = RecordFile::FromBytes(bytes, QStringLiteral("m.txt"), refusal);
    if (refused)
        *refused = refusal;
    return file;
}

void ExpectRows(const Recording& r, int n, int intervalMs)
{
    ASSERT_EQ(r.RowCount(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(r.TimeMs(i), static_cast<std::int64_t>(i) * intervalMs) << i;
        for (int c = 0; c < 8; ++c)
            ASSERT_EQ(r.Reading(i, c), Readings(i)[static_cast<std::size_t>(c)]) << i << " " << c;
    }
}

TEST(RecordFile, ReadsEveryTimeVariantTheProgramWrites)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        const char* Name;
        TimeColumns Columns;
    } cases[] = {
        {"--record", {QLocale::c(), false}},
        {"--record --timestamps", {QLocale::c(), true}},
        {"--record --locale (decimal comma)", {german, false}},
        {"--record --timestamps --locale", {german, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto file = Read(RecordText(300, 20, c.Columns));
        ASSERT_TRUE(file);
        ExpectRows(file->Data(), 300, 20);
        EXPECT_EQ(file->Data().HasWallClock(), c.Columns.Timestamps);
        EXPECT_TRUE(file->Report().Messages(QStringLiteral("m.txt")).isEmpty());
        EXPECT_EQ(file->Data().Sessions().size(), 1u);
        EXPECT_EQ(file->Data().Sessions()[0].IntervalMs, 20);
    }
}

TEST(RecordFile, ReadsTheTimePagesCopyWithoutALastLineEnd)
{
    // The copy joins its lines by CR LF and ends without one: the last row
    // is complete all the same once the clipboard text is all there is.
    QByteArray text = RecordText(10, 200, {QLocale::c(), false});
    text.chop(2);
    const auto file = Read(text);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Data().RowCount(), 9);
    EXPECT_TRUE(file->Report().LastLineIncomplete);
    EXPECT_EQ(file->Report().Messages(QStringLiteral("m.txt")),
              QStringList{QStringLiteral("m.txt: the last line is incomplete, skipped")});
}

TEST(RecordFile, WallClockOfTheFirstRowIsTheAxisOrigin)
{
    const auto file = Read(RecordText(5, 1000, {QLocale::c(), true}));
    ASSERT_TRUE(file && file->Data().HasWallClock());
    const QDateTime at = *file->Data().WallAt(2000);
    EXPECT_EQ(at.toString(Qt::ISODateWithMs), QStringLiteral("2026-12-15T20:14:48.123+01:00"));
}

TEST(RecordFile, AppendedSessionsFollowOneAnotherWithABreak)
{
    // Two sessions without Zeit: the second starts again at 0 and is
    // placed after the first with a gap, its first row marked as a break.
    QByteArray text = RecordText(100, 20, {QLocale::c(), false});
    text += RecordText(50, 20, {QLocale::c(), false}, false);
    const auto file = Read(text);
    ASSERT_TRUE(file);
    const Recording& r = file->Data();
    ASSERT_EQ(r.RowCount(), 150);
    ASSERT_EQ(r.Sessions().size(), 2u);
    EXPECT_EQ(r.Sessions()[1].FirstRow, 100);
    EXPECT_TRUE(r.BreakBefore(100));
    EXPECT_FALSE(r.BreakBefore(99));
    EXPECT_GE(r.TimeMs(100) - r.TimeMs(99), 1000); // a visible break
    for (std::int64_t i = 1; i < r.RowCount(); ++i)
        EXPECT_GT(r.TimeMs(i), r.TimeMs(i - 1)) << i;
}

TEST(RecordFile, AppendedSessionsWithZeitStandOnTheWallClock)
{
    const QDateTime start(QDate(2026, 12, 15), QTime(8, 0), QTimeZone(3600));
    QByteArray text = RecordText(10, 1000, {QLocale::c(), true}, true, -1, 0, start);
    text += RecordText(10, 1000, {QLocale::c(), true}, false, -1, 0, start.addSecs(3600));
    const auto file = Read(text);
    ASSERT_TRUE(file);
    const Recording& r = file->Data();
    ASSERT_EQ(r.Sessions().size(), 2u);
    EXPECT_EQ(r.TimeMs(10), 3600 * 1000);
    EXPECT_EQ(r.WallAt(r.TimeMs(15))->toString(Qt::ISODate), QStringLiteral("2026-12-15T09:00:05+01:00"));
}

TEST(RecordFile, MissedSamplesAreGaps)
{
    const auto file = Read(RecordText(100, 20, {QLocale::c(), false}, true, 40, 5));
    ASSERT_TRUE(file);
    const Recording& r = file->Data();
    ASSERT_EQ(r.RowCount(), 95);
    EXPECT_TRUE(r.BreakBefore(40));
    for (std::int64_t i = 1; i < r.RowCount(); ++i)
        EXPECT_EQ(r.BreakBefore(i), i == 40) << i;
    EXPECT_EQ(r.Sessions().size(), 1u);
}

TEST(RecordFile, AnXYExportIsItsPoints)
{
    // As XYRecording::Export writes it: captions of the two axis channels,
    // "%.2f" values.
    const QByteArray text = "Ch3 in V\tCh5 in V\r\n1.25\t0.50\r\n4.09\t0.00\r\n2.00\t3.33\r\n";
    const auto file = Read(text);
    ASSERT_TRUE(file);
    const Recording& r = file->Data();
    EXPECT_EQ(r.GetKind(), Kind::XY);
    ASSERT_EQ(r.ChannelCount(), 2);
    EXPECT_EQ(r.ChannelName(0), QStringLiteral("Ch3"));
    EXPECT_EQ(r.ChannelName(1), QStringLiteral("Ch5"));
    ASSERT_EQ(r.RowCount(), 3);
    EXPECT_EQ(r.Reading(0, 0), 1250);
    EXPECT_EQ(r.Reading(1, 0), 4090);
    EXPECT_EQ(r.Reading(2, 1), 3330);
}

TEST(RecordFile, DamagedLinesAreSkippedCountedAndTheFirstNamed)
{
    QByteArray text = RecordText(10, 20, {QLocale::c(), false});
    text += "0.2\t1\t2\t3\t4\t0.5\t0.6\t0.7\r\n";           // line 12: one value short
    text += "0.22\t1\t2\tx\t4\t0.5\t0.6\t0.7\t0.8\r\n";      // line 13: not a number
    text += "\r\n";                                            // line 14: empty
    text += "0.24\t1\t2\t3\t4\t0.5\t0.6\t0.7\t0.8\t0.9\r\n"; // line 15: one too many
    text += "0.26\t1\t2\t3\t4\t0.5\t0.6\t0.7\t4\r\n";        // line 16: fine
    const auto file = Read(text);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Data().RowCount(), 11);
    EXPECT_EQ(file->Report().LinesSkipped, 4);
    EXPECT_EQ(file->Report().Messages(QStringLiteral("m.txt")),
              QStringList{QStringLiteral("m.txt: 4 lines skipped; line 12: 7 values, 8 expected; line 13: Ch3 \"x\" is "
                                         "not a number; line 14: empty line")});
}

TEST(RecordFile, OutOfRangeAndNaNAreNoReadingsWithAMessage)
{
    QByteArray text = RecordText(3, 20, {QLocale::c(), false});
    text += "0.06\t5.2\tnan\t-0.001\t4.095\t0\tinf\t1e400\t1\r\n";
    const auto file = Read(text);
    ASSERT_TRUE(file);
    const Recording& r = file->Data();
    ASSERT_EQ(r.RowCount(), 4);
    EXPECT_EQ(r.Reading(3, 0), NoReading);
    EXPECT_EQ(r.Reading(3, 1), NoReading);
    EXPECT_EQ(r.Reading(3, 2), NoReading);
    EXPECT_EQ(r.Reading(3, 3), 4095);
    EXPECT_EQ(r.Reading(3, 4), 0);
    EXPECT_EQ(r.Reading(3, 5), NoReading);
    EXPECT_EQ(r.Reading(3, 6), NoReading);
    EXPECT_EQ(r.Reading(3, 7), 1000);
    EXPECT_TRUE(std::isnan(r.Volts(3, 0)));
    EXPECT_EQ(file->Report().ValuesOutOfRange, 5);
    EXPECT_EQ(file->Report().Messages(QStringLiteral("m.txt")),
              QStringList{QStringLiteral("m.txt: 5 values not a reading, left out; line 5: Ch1 = 5.2 V, outside 0 to 4.095 V")});
}

TEST(RecordFile, AMegabyteLineIsSkippedWithoutBeingHeld)
{
    QByteArray text = RecordText(3, 20, {QLocale::c(), false});
    text += QByteArray(3 << 20, '7') + "\r\n";
    text += "0.08\t1\t2\t3\t4\t0.5\t0.6\t0.7\t0.8\r\n";
    const auto file = Read(text);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Data().RowCount(), 4);
    EXPECT_EQ(file->Report().FirstSkipped, QStringList{QStringLiteral("line 5: 3.0 MB long, not a line of a recording")});
    // A cut across it still finds the rows' bytes.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString error;
    ASSERT_TRUE(file->WriteRows(2, 4, out, error)) << error.toStdString();
    EXPECT_TRUE(out.data().endsWith("0.08\t1\t2\t3\t4\t0.5\t0.6\t0.7\t0.8\r\n"));
    EXPECT_GT(out.data().size(), 3 << 20);
}

TEST(RecordFile, WriteRowsCutsByteForByte)
{
    // Rows of every length, a skipped line inside the cut, lines ending in LF
    // alone: the cut is the file's own bytes.
    QByteArray text = RecordText(500, 20, {QLocale::c(), true});
    text.replace(QByteArray("\r\n2026-12-15T20:14:50"), QByteArray("\n2026-12-15T20:14:50"));
    const qsizetype at = text.indexOf("2026-12-15T20:14:48.123");
    text.insert(at, "garbage\r\n");
    const auto file = Read(text);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Data().RowCount(), 500);
    for (const auto& [first, end] : std::vector<std::pair<int, int>>{{0, 500}, {63, 65}, {64, 128}, {99, 101}, {1, 499}, {250, 250}}) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QString error;
        ASSERT_TRUE(file->WriteRows(first, end, out, error));
        QByteArray expected = file->HeaderBytes();
        if (end > first) {
            const qint64 from = *file->RowStart(first);
            const qint64 to = *file->RowEnd(end - 1);
            expected += text.mid(from, to - from);
            // The row's own line, found independently.
            const QByteArray firstLine = text.mid(from, text.indexOf('\n', from) - from);
            EXPECT_TRUE(firstLine.contains(recording::FormatG(first * 0.02, QLocale::c()).toUtf8())) << first;
        }
        EXPECT_EQ(out.data(), expected) << first << ".." << end;
        // What was cut reads back as those rows.
        const auto again = Read(out.data());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->Data().RowCount(), end - first);
    }
}

// Files that are no recording: one line naming the file, and what it is.
TEST(RecordFile, RefusesWhatIsNoRecording)
{
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(QLatin1String(name)); };
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path(name);
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    struct Case {
        QString Path;
        QString Message;
    };
    std::vector<Case> cases = {
        {write("other.csv", "time,a,b\n1,2,3\n"),
         path("other.csv") + ": not a recording: line 1 is \"time,a,b\", not a header \"t/s Ch1/V …\", \"Zeit t/s …\" or \"Ch1 in V Ch2 in V\""},
        {write("binary.bin", QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0", 10)), path("binary.bin") + ": binary data, not a recording"},
        {write("empty.txt", ""), path("empty.txt") + ": is empty, not a recording"},
        {write("no-end.txt", "t/s\tCh1/V"), path("no-end.txt") + ": not a recording: line 1 has no line end"},
        {write("long.txt", QByteArray(1 << 20, 'a')), path("long.txt") + ": not a recording: line 1 is longer than any header"},
        {path("folder"), path("folder") + ": is a directory, not a recording"},
        {path("missing.txt"), path("missing.txt") + ": no such file"},
    };
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(path("fifo").toLocal8Bit().constData(), 0600), 0);
    cases.push_back({path("fifo"), path("fifo") + ": is a FIFO, not a recording"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        Refusal refusal;
        EXPECT_FALSE(RecordFile::Open(c.Path, refusal));
        EXPECT_EQ(refusal.Message, c.Message);
        // Only what a writer that has just begun leaves may still become a recording.
        EXPECT_EQ(refusal.MayGrow, c.Path.endsWith(QStringLiteral("empty.txt")) || c.Path.endsWith(QStringLiteral("no-end.txt")));
    }
#ifndef _WIN32
    // Root reads everything: the case only counts for other users.
    const QString unreadable = write("unreadable.txt", RecordText(2, 20, {}));
    ::chmod(unreadable.toLocal8Bit().constData(), 0);
    if (::geteuid() != 0) {
        Refusal refusal;
        EXPECT_FALSE(RecordFile::Open(unreadable, refusal));
        EXPECT_EQ(refusal.Message, unreadable + ": cannot be read: Permission denied");
    }
#endif
}

TEST(RecordFile, AGrowingFileIsReadOnAndItsPartialLineWaits)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("growing.txt"));
    const QByteArray all = RecordText(200, 20, {QLocale::c(), false});
    const qsizetype cut = all.indexOf("\r\n", all.size() / 2) + 5; // inside a line
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    out.write(all.left(cut));
    Refusal refusal;
    const auto file = RecordFile::Open(path, refusal);
    ASSERT_TRUE(file) << refusal.Message.toStdString();
    const std::int64_t before = file->Data().RowCount();
    EXPECT_GT(before, 90);
    EXPECT_LT(before, 110);
    EXPECT_TRUE(file->Report().LastLineIncomplete);
    EXPECT_FALSE(file->Refresh()); // nothing new
    out.write(all.mid(cut));
    EXPECT_TRUE(file->Refresh());
    EXPECT_FALSE(file->Report().LastLineIncomplete);
    ExpectRows(file->Data(), 200, 20);

#ifndef _WIN32
    // Replaced by a shorter file: read again from the start. (Windows keeps
    // an open file from being replaced.)
    out.close();
    const QString other = path + ".new";
    QFile replacement(other);
    ASSERT_TRUE(replacement.open(QIODevice::WriteOnly));
    replacement.write(RecordText(5, 20, {QLocale::c(), false}));
    replacement.close();
    ASSERT_EQ(::rename(other.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
    EXPECT_TRUE(file->Refresh());
    EXPECT_TRUE(file->Report().Restarted);
    EXPECT_EQ(file->Data().RowCount(), 5);
    EXPECT_FALSE(file->Refresh());
    EXPECT_FALSE(file->Report().Restarted); // said once
#endif
}

TEST(RecordFile, ALongFileLoadsInPiecesToTheSameRows)
{
    // A line longer than any row straddles the pieces too.
    QByteArray text = RecordText(3000, 20, {QLocale::c(), true});
    text.insert(text.indexOf("\r\n", 90000) + 2, QByteArray(20000, 'x') + "\r\n");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    Refusal refusal;
    const auto file = RecordFile::Open(path, refusal, 7000);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->AtEnd());
    EXPECT_FALSE(file->Report().LastLineIncomplete); // not known yet
    int pieces = 1;
    while (!file->AtEnd()) {
        const qint64 before = file->BytesRead();
        file->Refresh(7000);
        ASSERT_GT(file->BytesRead(), before);
        ASSERT_LE(file->BytesRead(), file->FileSize());
        ++pieces;
    }
    EXPECT_GT(pieces, 20); // about 7000 bytes each
    EXPECT_EQ(file->BytesRead(), text.size());
    ExpectRows(file->Data(), 3000, 20);
    EXPECT_EQ(file->Report().LinesSkipped, 1);
    EXPECT_FALSE(file->Refresh(7000)); // nothing more
}

TEST(RecordFile, TheFileIsNeverWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ro.txt"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(RecordText(20, 20, {}));
    }
    const QByteArray before = RecordText(20, 20, {});
    const QDateTime modified = QFileInfo(path).lastModified();
    Refusal refusal;
    const auto file = RecordFile::Open(path, refusal);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Data().RowCount(), 20);
    file->Refresh();
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString error;
    EXPECT_TRUE(file->WriteRows(0, 20, out, error));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
}

} // namespace
} // namespace tervu::recordfile
