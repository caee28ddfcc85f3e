// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/Recorder.h"

#include "settings/FileName.h"
#include "settings/PortChoice.h"
#include "link/ConsoleText.h"
#include "link/Tervuhard.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#ifdef _WIN32
#  include <io.h>
#else
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace tervu::headless {

namespace {

using std::chrono::milliseconds;

// Names and reasons from the system reach the terminal with their control
// characters escaped; the progress line's own "\r" stays.
void PrintErr(const QString& text)
{
    link::WriteText(stderr, link::Printable(text.toStdString(), "\r\n"));
}

QString HoursMinutesSeconds(milliseconds t)
{
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(t).count();
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600)
        .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

#ifdef _WIN32
bool IsTerminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}
#else
bool IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}
#endif

// Closes the port when the recorder ends, whichever way: before the stop
// request is told the run has finished.
struct PortCloser {
    PortCloser() = default;
    ~PortCloser() { Tervuhard::ClosePort(); }
    PortCloser(const PortCloser&) = delete;
    PortCloser& operator=(const PortCloser&) = delete;
};

// The "\r"-updated progress line on a terminal.
class ProgressLine {
public:
    void Show(const RecordProgress& progress)
    {
        QString text = ProgressText(progress);
        const qsizetype width = text.size();
        if (width < shown_)
            text += QString(shown_ - width, QLatin1Char(' ')); // wipe the rest of a longer line
        shown_ = width;
        PrintErr(QLatin1Char('\r') + text + (progress.Final ? QStringLiteral("\n") : QString()));
        if (progress.Final)
            shown_ = 0;
    }

    // Wipes the line so that a message can take its place.
    void Clear()
    {
        if (shown_ > 0)
            PrintErr(QLatin1Char('\r') + QString(shown_, QLatin1Char(' ')) + QLatin1Char('\r'));
        shown_ = 0;
    }

private:
    qsizetype shown_ = 0;
};

// The progress would garble recorded lines going to the same terminal.
bool ShowProgress(const RecordRequest& options)
{
    return IsTerminal(stderr) && !(options.Output.isEmpty() && IsTerminal(stdout));
}

QString SampleCount(std::int64_t n)
{
    return n == 1 ? QStringLiteral("1 sample") : QStringLiteral("%1 samples").arg(n);
}

} // namespace

namespace {

// What is at an output path, by the name's own bytes (settings/FileName.h).
struct PathState {
    bool Exists = false;
    bool Regular = false;
    bool Dangling = false; // a symbolic link to nothing
};

PathState StateOf(const QString& path)
{
    PathState state;
#ifdef _WIN32
    const QFileInfo info(path);
    state.Exists = info.exists();
    state.Regular = info.isFile();
    state.Dangling = !state.Exists && info.isSymLink();
#else
    const QByteArray name = settings::FileNameBytes(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        state.Exists = true;
        state.Regular = S_ISREG(st.st_mode);
    } else {
        state.Dangling = ::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode);
    }
#endif
    return state;
}

// The file's first head and last tail bytes (fewer of a short file), or
// why it cannot be read.
struct FileEnds {
    QByteArray Head;
    QByteArray Tail;
    qint64 Size = 0;
    QString Error;
};

FileEnds ReadEnds(const QString& path, qint64 head, qint64 tail)
{
    FileEnds ends;
    QFile file;
#ifdef _WIN32
    file.setFileName(path);
    const bool opened = file.open(QIODevice::ReadOnly);
#else
    const int fd = ::open(settings::FileNameBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        ends.Error = QString::fromLocal8Bit(std::strerror(errno));
        return ends;
    }
    const bool opened = file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (!opened)
        ::close(fd);
#endif
    if (!opened) {
        ends.Error = file.errorString();
        return ends;
    }
    ends.Size = file.size();
    ends.Head = file.read(head);
    if (file.seek(std::max<qint64>(ends.Size - tail, 0)))
        ends.Tail = file.read(tail);
    if (file.error() != QFileDevice::NoError)
        ends.Error = file.errorString();
    return ends;
}

// The decimal sign of the numbers in a recorded line, nullopt when none has
// one: the times of a run and the readings of a box at 0 V have none.
std::optional<QChar> DecimalSign(const QByteArray& line)
{
    for (const QByteArray& field : line.split('\t')) {
        if (field.contains('.') && !field.contains(':')) // not the "Zeit" column's 20:14:46.123
            return QLatin1Char('.');
        if (field.contains(','))
            return QLatin1Char(',');
    }
    return std::nullopt;
}

} // namespace

OutputPlan PlanOutput(const QString& path, OutputMode mode, const QString& header, QChar decimalPoint)
{
    OutputPlan plan;
    const QString shown = settings::ShownFileName(path);
    const PathState state = path.isEmpty() ? PathState{} : StateOf(path);
    if (state.Dangling && mode == OutputMode::Create) {
        plan.Error = QStringLiteral("--output: %1 is a symbolic link to a file that is not there; give --overwrite "
                                    "to create that file")
                         .arg(shown);
        plan.ExitCode = 2;
        return plan;
    }
    if (path.isEmpty() || !state.Exists) {
        plan.OpenMode = mode == OutputMode::Append ? "ab" : mode == OutputMode::Overwrite ? "wb" : "wbx";
        return plan;
    }
    if (!state.Regular) {
        // A device or a pipe; a file put there since is not cut without
        // --overwrite.
        plan.OpenMode = mode == OutputMode::Append ? "ab" : mode == OutputMode::Overwrite ? "wb" : "wbn";
        return plan;
    }
    switch (mode) {
    case OutputMode::Create:
        plan.Error = QStringLiteral("--output: %1 exists; give --overwrite to replace it or --append to add to it")
                         .arg(shown);
        plan.ExitCode = 2;
        return plan;
    case OutputMode::Overwrite:
        plan.OpenMode = "wb";
        return plan;
    case OutputMode::Append:
        break;
    }
    plan.OpenMode = "ab";
    const QByteArray lineEnd = recording::TimeExportLineEnd;
    const QByteArray expected = header.toUtf8() + lineEnd;
    // The last line and a bit: a line of nine numbers and a time is short.
    constexpr qint64 Tail = 4096;
    const FileEnds ends = ReadEnds(path, expected.size(), Tail);
    if (!ends.Error.isEmpty()) {
        plan.Error = QStringLiteral("--append: cannot read %1: %2").arg(shown, ends.Error);
        plan.ExitCode = 1;
        return plan;
    }
    if (ends.Size == 0)
        return plan;
    const QString refused = QStringLiteral("--append: %1 %2").arg(shown);
    const bool lfOnly = ends.Tail.endsWith('\n') && !ends.Tail.endsWith(lineEnd);
    if (ends.Head != expected) {
        plan.ExitCode = 2;
        if (lfOnly || expected.chopped(lineEnd.size()) + '\n' == ends.Head.left(expected.size() - 1))
            plan.Error = refused.arg(QStringLiteral("has lines that end in LF; this recording's end in CR LF"));
        else
            plan.Error = refused.arg(QStringLiteral("does not start with the header this recording writes "
                                                    "(%1 the column \"Zeit\" of --timestamps)")
                                         .arg(header.startsWith(QStringLiteral("Zeit")) ? QStringLiteral("with")
                                                                                       : QStringLiteral("without")));
        return plan;
    }
    if (!ends.Tail.endsWith(lineEnd)) {
        plan.Error = refused.arg(lfOnly ? QStringLiteral("has lines that end in LF; this recording's end in CR LF")
                                        : QStringLiteral("does not end with a complete line"));
        plan.ExitCode = 2;
        return plan;
    }
    // One decimal sign in one file.
    const QByteArray body = ends.Tail.chopped(lineEnd.size());
    const QByteArray last = body.mid(body.lastIndexOf('\n') + 1);
    if (ends.Size > expected.size()) {
        if (const std::optional<QChar> sign = DecimalSign(last); sign && *sign != decimalPoint) {
            plan.Error = refused.arg(QStringLiteral("has \"%1\" as its decimal sign, this recording \"%2\"; "
                                                    "give --locale only when the file was written with it")
                                         .arg(*sign)
                                         .arg(decimalPoint));
            plan.ExitCode = 2;
            return plan;
        }
    }
    plan.Header = false;
    return plan;
}

QString ProgressText(const RecordProgress& progress)
{
    // Counted down in whole seconds that reach 0 only at the end.
    const milliseconds left = std::chrono::ceil<std::chrono::seconds>(
        std::max(progress.Duration - progress.Elapsed, milliseconds(0)));
    return QStringLiteral("elapsed %1 of %2, %3, %4 left")
        .arg(HoursMinutesSeconds(progress.Elapsed), HoursMinutesSeconds(progress.Duration),
             SampleCount(progress.Samples), HoursMinutesSeconds(left));
}

RecordOutcome Record(const RecordPlan& plan, const RecordFormat& format, const RecorderIo& io)
{
    RecordOutcome outcome;
    const auto writeLine = [&](const QString& text) {
        QByteArray line = text.toUtf8();
        line += recording::TimeExportLineEnd;
        const LineWritten written = io.Write(line);
        outcome.WriteFailed = written == LineWritten::Failed;
        outcome.Stopped = written == LineWritten::Stopped;
        return written == LineWritten::Written;
    };
    const recording::TimeColumns columns{format.Locale, format.Timestamps};
    if (format.Header && !writeLine(recording::TimeHeader(format.Timestamps)))
        return outcome;

    const RecordClock::time_point start = io.Now();
    const RecordClock::time_point end = start + plan.Duration;
    // Deadline k is start + k * interval; there are this many before the end.
    const std::int64_t deadlines = (plan.Duration + plan.Interval - milliseconds(1)) / plan.Interval;
    // The number of deadlines up to and including t.
    const auto deadlinesThrough = [&](RecordClock::time_point t) {
        return std::min<std::int64_t>((t - start) / plan.Interval + 1, deadlines);
    };
    // The number of deadlines before t.
    const auto deadlinesBefore = [&](RecordClock::time_point t) {
        return std::min<std::int64_t>((t - start + plan.Interval - milliseconds(1)) / plan.Interval, deadlines);
    };
    // The first deadline not yet taken or counted as missed. A sample stands
    // for the last deadline at or before its start; those between it and
    // the one before were missed, whatever held the run up (a slow port, a
    // stopped process, a slow reader).
    std::int64_t open = 0;
    const auto sampleFor = [&](RecordClock::time_point t) {
        const std::int64_t k = deadlinesThrough(t) - 1;
        if (k > open)
            outcome.Missed += k - open;
        open = std::max(open, k + 1);
    };
    std::optional<RecordClock::time_point> lastReport;
    const auto report = [&](RecordClock::time_point now, bool final) {
        if (!io.Progress || (!final && lastReport && now - *lastReport < RecordProgressStep))
            return;
        lastReport = now;
        const auto elapsed = std::min(std::chrono::floor<milliseconds>(now - start), plan.Duration);
        io.Progress(RecordProgress{elapsed, plan.Duration, outcome.Samples, final});
    };
    RecordClock::time_point now = start;
    // Sleeps in slices until t, reporting progress; false on a stop request.
    const auto waitUntil = [&](RecordClock::time_point t) {
        for (;;) {
            now = io.Now();
            report(now, false);
            if (io.StopRequested())
                return false;
            if (now >= t)
                return true;
            io.SleepUntil(std::min(t, now + RecordSleepSlice));
        }
    };

    bool timed = false; // the first sample's time was looked at
    while (now < end) {
        if (io.StopRequested()) {
            outcome.Stopped = true;
            break;
        }
        recording::TimeRow sample;
        sample.Elapsed = std::chrono::floor<milliseconds>(now - start);
        if (format.Timestamps)
            sample.Wall = io.WallNow();
        const RecordClock::time_point began = now;
        const std::optional<std::array<std::int32_t, 8>> readings = io.ReadAll();
        // A stop during the sample ends it unfinished: it is not written,
        // and its deadline is not missed.
        if (io.StopRequested()) {
            outcome.Stopped = true;
            outcome.SampleCut = true;
            now = began;
            break;
        }
        if (!readings) {
            const RecordClock::time_point lostAt = now;
            // The deadlines its late start skipped, then its own and every
            // one until the port works again.
            const std::int64_t firstMissed = deadlinesThrough(lostAt) - 1;
            outcome.Missed += std::max<std::int64_t>(firstMissed - open, 0);
            if (io.PortChanged)
                io.PortChanged(true);
            bool back = false;
            for (;;) {
                const auto attempt = lostAt + ((now - lostAt) / RecordRetryStep + 1) * RecordRetryStep;
                if (!waitUntil(std::min(attempt, end))) {
                    outcome.Stopped = true;
                    break;
                }
                if (now >= end)
                    break;
                back = io.Reopen();
                now = io.Now();
                if (back)
                    break;
            }
            // Once back, the sample taken at once stands for the deadline
            // just passed.
            const bool goesOn = back && now < end;
            const std::int64_t lost = deadlinesThrough(now) - (goesOn ? 1 : 0) - firstMissed;
            outcome.Missed += lost;
            outcome.MissedWhileLost += lost;
            open = firstMissed + lost;
            if (!goesOn)
                break;
            if (io.PortChanged)
                io.PortChanged(false);
            continue;
        }
        sample.Readings = *readings;
        if (!writeLine(recording::TimeLine(sample, columns))) {
            now = io.Now(); // the write may have waited long
            break;
        }
        ++outcome.Samples;
        sampleFor(began);

        const RecordClock::time_point done = io.Now();
        if (!timed) {
            timed = true;
            if (done - began > plan.Interval && io.TooSlow)
                io.TooSlow(std::chrono::ceil<milliseconds>(done - began));
        }
        // The first deadline after this sample's start and not before its
        // end: late wake-ups and slow samples skip the ones they missed
        // instead of catching up.
        const std::int64_t nextK = std::max<std::int64_t>((began - start) / plan.Interval + 1,
                                                          deadlinesBefore(done));
        const auto next = std::min(start + nextK * plan.Interval, end);
        waitUntil(next); // a stop is noticed at the top
    }
    // The deadlines that went by without their sample before the end, or
    // before the stop: those from the stop on were never due, nor the one
    // whose sample the stop cut short.
    if (!outcome.WriteFailed) {
        const std::int64_t due = now >= end ? deadlines
            : outcome.SampleCut             ? deadlinesThrough(now) - 1
                                            : deadlinesBefore(now);
        outcome.Missed += std::max<std::int64_t>(due - open, 0);
    }
    report(io.Now(), true);
    return outcome;
}

int RunRecorder(const RecordRequest& options, const settings::AppSettings& settings, const link::LinkSetup& link)
{
    QString error;
    const std::optional<RecordPlan> plan = MakeRecordPlan(options, error);
    if (!plan) {
        PrintErr(QStringLiteral("tervu12: %1\nTry 'tervu12 --help'.\n").arg(error));
        return 2;
    }
    const OutputMode mode = options.Append ? OutputMode::Append
                            : options.Overwrite ? OutputMode::Overwrite
                                                : OutputMode::Create;
    const QLocale locale = options.UserLocale ? QLocale::system() : QLocale::c();
    const OutputPlan outputPlan = PlanOutput(options.Output, mode, recording::TimeHeader(options.Timestamps),
                                             locale.decimalPoint().front());
    if (!outputPlan.Error.isEmpty()) {
        PrintErr(QStringLiteral("tervu12: %1\n").arg(outputPlan.Error));
        return outputPlan.ExitCode;
    }

    // The port first: if it fails, no output file is left behind.
    const std::optional<settings::SettingsPort> port = settings::PortFromSettings(settings, error);
    if (!port) {
        PrintErr(QStringLiteral("tervu12: %1\n").arg(error));
        return 1;
    }
    const std::string& portSettings = port->Settings;
    const std::string& portName = port->Name;

    StopRequest stop;
    const PortCloser portCloser;
    // A line request that failed while the port opened makes the open
    // worthless; the port is closed at once, as a lost one is, rather than
    // held with its lock and break until the next try.
    const auto openPort = [&] {
        const bool opened = Tervuhard::OpenPort(portSettings) > 0;
        if (!Tervuhard::LineFailure())
            return opened;
        Tervuhard::ClosePort();
        return false;
    };
    if (!openPort()) {
        PrintErr(QStringLiteral("tervu12: cannot open %1\n")
                     .arg(QString::fromStdString(link::OpenFailureMessage(link, portName))));
        return 1;
    }
    // What is behind the port, where that is known: the reason a recording
    // is slow, or a reading right, is in its log.
    if (const std::string adapter = link::AdapterNote(link, portName); !adapter.empty())
        PrintErr(QStringLiteral("tervu12: %1\n").arg(QString::fromStdString(adapter)));

    LineOutput output(stop);
    const auto waiting = [&output] {
        PrintErr(QStringLiteral("tervu12: waiting for a reader of %1\n")
                     .arg(settings::ShownFileName(output.Name())));
    };
    switch (output.Open(options.Output, outputPlan.OpenMode, waiting)) {
    case OutputOpened::Opened:
        break;
    case OutputOpened::Failed:
        PrintErr(QStringLiteral("tervu12: cannot create %1: %2\n")
                     .arg(settings::ShownFileName(output.Name()), output.Error()));
        return 1;
    case OutputOpened::Stopped:
        PrintErr(QStringLiteral("tervu12: stopped while waiting for a reader of %1; nothing was recorded\n")
                     .arg(settings::ShownFileName(output.Name())));
        return 0;
    }

    const RecordFormat format{locale, options.Timestamps, outputPlan.Header};
    ProgressLine progressLine;
    RecorderIo io;
    io.Now = [] { return RecordClock::now(); };
    io.SleepUntil = [&stop](RecordClock::time_point t) { stop.SleepUntil(t); };
    io.StopRequested = [&stop] { return stop.Requested(); };
    // A sample's eight conversions go as one batch: on a port that plays a
    // batch as one exchange (ftdi-sync) that is one USB round trip instead of
    // eight.
    // A stop ends the conversion in progress between two line requests: on
    // a slow adapter a sample takes a minute and more.
    io.ReadAll = [&stop]() -> std::optional<std::array<std::int32_t, 8>> {
        std::array<std::int32_t, 8> readings{};
        Tervuhard::ReadChannels(Tervuhard::AllChannels, readings, stop.Flag());
        if (Tervuhard::LineFailure())
            return std::nullopt;
        return readings;
    };
    io.Reopen = openPort;
    io.PortChanged = [&](bool lost) {
        progressLine.Clear();
        const QString now = recording::IsoTimestamp(QDateTime::currentDateTime());
        if (lost) {
            // Closed at once: the device is free for whoever comes next, and
            // the box loses its supply as with a pulled adapter.
            const QString why = QString::fromStdString(link::OpenFailureMessage(link, portName));
            Tervuhard::ClosePort();
            PrintErr(QStringLiteral("tervu12: %1: port lost: %2; trying to open it again every second\n")
                         .arg(now, why));
        } else {
            PrintErr(QStringLiteral("tervu12: %1: %2 works again; the recording goes on\n")
                         .arg(now, QString::fromStdString(link::DeviceName(link, portName))));
        }
    };
    io.WallNow = [] { return QDateTime::currentDateTime(); };
    bool writeStopped = false;
    io.Write = [&](const QByteArray& line) {
        const LineWritten written = output.Write(line);
        writeStopped = written == LineWritten::Stopped;
        return written;
    };
    if (ShowProgress(options))
        io.Progress = [&](const RecordProgress& p) { progressLine.Show(p); };
    io.TooSlow = [&](milliseconds sampleTime) {
        progressLine.Clear();
        PrintErr(QStringLiteral("tervu12: a sample takes about %1 ms on %2, longer than the interval of %3 ms: "
                                "samples will be missed (give --interval %1 or more)\n")
                     .arg(sampleTime.count())
                     .arg(QString::fromStdString(link::DeviceName(link, portName)))
                     .arg(plan->Interval.count()));
    };

    const RecordOutcome outcome = Record(*plan, format, io);
    if (outcome.SampleCut) {
        progressLine.Clear();
        PrintErr(QStringLiteral("tervu12: stopped during a sample, which is not written; closing %1\n")
                     .arg(QString::fromStdString(link::DeviceName(link, portName))));
    }
    if (outcome.WriteFailed || !output.Close()) {
        progressLine.Clear();
        PrintErr(QStringLiteral("tervu12: cannot write %1: %2\n")
                     .arg(settings::ShownFileName(output.Name()), output.Error()));
        return 1;
    }
    if (writeStopped)
        PrintErr(QStringLiteral("tervu12: stopped while %1 took nothing; the last sample was not written\n")
                     .arg(settings::ShownFileName(output.Name())));
    if (outcome.Missed > 0) {
        const QString why = outcome.MissedWhileLost == outcome.Missed ? QStringLiteral(" while the port was lost")
            : outcome.MissedWhileLost == 0
            ? QStringLiteral(": a sample came later than its time")
            : QStringLiteral(", %1 of them while the port was lost").arg(outcome.MissedWhileLost);
        PrintErr(QStringLiteral("tervu12: %1 missed%2 (%3 written)\n")
                     .arg(SampleCount(outcome.Missed), why, SampleCount(outcome.Samples)));
        return 1;
    }
    return 0;
}

} // namespace tervu::headless
