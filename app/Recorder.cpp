/*
 * Records the converter's eight channels to a file or standard output, started from the command
 * line. RunRecorder checks the options, opens the port, then the output, and fills a RecorderIo
 * with the real clock, link and output. Record holds the loop and reaches the outside through that
 * struct alone: it writes the header, then samples, and sleeps in short slices so that a stop
 * request and the progress get their turn. The first stop signal just sets a flag that the loop
 * polls, so the output ends after a complete line.
 */
#include "app/Recorder.h"

#include "app/ExportFormat.h"
#include "app/PortChoice.h"
#include "app/SettingsKeys.h"
#include "link/Tervuhard.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

namespace tervu::app {

namespace {

using std::chrono::milliseconds;

void PrintErr(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

QString FormatVolts(std::int32_t reading, const QLocale& locale)
{
    return FormatG(reading / 1000.0, locale);
}

QString HoursMinutesSeconds(milliseconds t)
{
    // Cuts off fractions of a second. For 3725 s the parts are 3725 / 3600 = 1, 62 % 60 = 2 and
    // 3725 % 60 = 5, giving "1:02:05".
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(t).count();
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600)
        .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

// SIGINT and SIGTERM only raise this flag; the recording loop polls it.
volatile std::sig_atomic_t stopSignalled = 0;

void OnStopSignal(int signal)
{
    if (stopSignalled != 0) {
        // The loop has not reacted to the first request: something hangs, so
        // let the second one end the process the usual way.
        std::signal(signal, SIG_DFL);
        // The signal is blocked while its own handler runs, so this one is delivered when the
        // handler returns, and then with the default action.
        std::raise(signal);
        return;
    }
    stopSignalled = 1;
}

// Installs the stop handlers for its lifetime. A signal the parent told us
// to ignore (a background job) stays ignored.
class StopSignals {
public:
    StopSignals()
    {
        // Cleared before the handlers go in, or a request left from an earlier recording would
        // stop this one at once.
        stopSignalled = 0;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART; // output writes are not to fail with EINTR
        Install(SIGINT, action, oldInt_);
        Install(SIGTERM, action, oldTerm_);
    }
    ~StopSignals()
    {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static bool Requested() { return stopSignalled != 0; }

private:
    static void Install(int signal, const struct sigaction& action, struct sigaction& old)
    {
        sigaction(signal, &action, &old);
        if (old.sa_handler == SIG_IGN)
            sigaction(signal, &old, nullptr);
    }

    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// The output file or standard output, flushed after every line so that an
// interruption loses nothing already written.
class LineOutput {
public:
    LineOutput() = default;
    ~LineOutput()
    {
        if (owned_ && file_ != nullptr)
            std::fclose(file_);
    }
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // An empty path means standard output.
    bool Open(const QString& path)
    {
        if (path.isEmpty()) {
            file_ = stdout;
            name_ = QStringLiteral("standard output");
            return true;
        }
        name_ = path;
        file_ = std::fopen(QFile::encodeName(path).constData(), "wb");
        owned_ = file_ != nullptr;
        if (file_ == nullptr)
            error_ = QString::fromLocal8Bit(std::strerror(errno));
        return file_ != nullptr;
    }

    bool Write(const QByteArray& line)
    {
        const auto size = static_cast<std::size_t>(line.size());
        // The flush belongs to the test: a full disk may show up only when the buffer is written
        // out.
        if (std::fwrite(line.constData(), 1, size, file_) == size && std::fflush(file_) == 0)
            return true;
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

    bool Close()
    {
        if (!owned_)
            return true;
        // Ownership and pointer are given up before the result is known, since the stream is gone
        // even when fclose fails and the destructor must not close it again.
        owned_ = false;
        if (std::fclose(std::exchange(file_, nullptr)) == 0)
            return true;
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

    const QString& Name() const { return name_; }
    const QString& Error() const { return error_; }

private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    QString name_;
    QString error_;
};

// The "\r"-updated progress line on a terminal.
class ProgressLine {
public:
    void Show(const RecordProgress& progress)
    {
        QString text = ProgressText(progress);
        // The width is taken before padding, so shown_ counts visible text: after 60 characters, a
        // text of 58 gets 2 blanks and 58 is remembered.
        const qsizetype width = text.size();
        if (width < shown_)
            text += QString(shown_ - width, QLatin1Char(' ')); // wipe the rest of a longer line
        shown_ = width;
        PrintErr(QLatin1Char('\r') + text + (progress.Final ? QStringLiteral("\n") : QString()));
    }

private:
    qsizetype shown_ = 0;
};

// The progress would garble recorded lines going to the same terminal.
bool ShowProgress(const Options& options)
{
    return isatty(STDERR_FILENO) != 0 && !(options.Output.isEmpty() && isatty(STDOUT_FILENO) != 0);
}

} // namespace

QString RecordHeader(bool timestamps)
{
    QStringList fields;
    if (timestamps)
        fields << QStringLiteral("Zeit");
    fields << QStringLiteral("t/s");
    for (int ch = 1; ch <= 8; ++ch)
        fields << QStringLiteral("Ch%1/V").arg(ch);
    return fields.join(QLatin1Char('\t'));
}

// The fields must keep the order of RecordHeader, and format.Timestamps has to match the flag
// given there, or the columns shift.
QString RecordLine(const RecordSample& sample, const RecordFormat& format)
{
    QStringList fields;
    if (format.Timestamps)
        fields << IsoTimestamp(sample.Wall);
    fields << FormatG(static_cast<double>(sample.Elapsed.count()) / 1000.0, format.Locale);
    for (const std::int32_t reading : sample.Readings)
        fields << FormatVolts(reading, format.Locale);
    return fields.join(QLatin1Char('\t'));
}

QString IsoTimestamp(const QDateTime& time)
{
    // Written out by hand: Qt leaves the offset off local times and writes
    // "Z" for an offset of 0, and the column reads better with one form.
    const int offsetMinutes = time.offsetFromUtc() / 60;
    // The magnitude is split, not the signed value, so that the sign is written once: -210 minutes
    // become "-03:30".
    const int magnitude = std::abs(offsetMinutes);
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
           + (offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2").arg(magnitude / 60, 2, 10, QLatin1Char('0')).arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

QString ProgressText(const RecordProgress& progress)
{
    // Counted down in whole seconds that reach 0 only at the end.
    const milliseconds left = std::chrono::ceil<std::chrono::seconds>(
        std::max(progress.Duration - progress.Elapsed, milliseconds(0)));
    return QStringLiteral("elapsed %1 of %2, %3 samples, %4 left")
        .arg(HoursMinutesSeconds(progress.Elapsed), HoursMinutesSeconds(progress.Duration))
        .arg(progress.Samples)
        .arg(HoursMinutesSeconds(left));
}

// plan.Interval must be greater than zero, because the next deadline is found by dividing by it.
// Deadlines are counted from start, not from the last sample, so delays do not add up.
RecordOutcome Record(const RecordPlan& plan, const RecordFormat& format, const RecorderIo& io)
{
    RecordOutcome outcome;
    const auto writeLine = [&](const QString& text) {
        QByteArray line = text.toUtf8();
        line += RecordLineEnd;
        outcome.WriteFailed = !io.Write(line);
        return !outcome.WriteFailed;
    };
    if (!writeLine(RecordHeader(format.Timestamps)))
        return outcome;

    // Taken after the header is out, so that a slow first write does not count as recording time.
    const RecordClock::time_point start = io.Now();
    const RecordClock::time_point end = start + plan.Duration;
    std::optional<RecordClock::time_point> lastReport;
    const auto report = [&](RecordClock::time_point now, bool final) {
        if (!io.Progress || (!final && lastReport && now - *lastReport < RecordProgressStep))
            return;
        lastReport = now;
        // The clock may already be past the end at the last report; the display stops at the full
        // duration.
        const auto elapsed = std::min(std::chrono::floor<milliseconds>(now - start), plan.Duration);
        io.Progress(RecordProgress{elapsed, plan.Duration, outcome.Samples, final});
    };

    RecordClock::time_point now = start;
    // The end itself gets no sample: 10 s at 1 s intervals gives samples at 0 to 9 s when none is
    // late.
    while (now < end) {
        if (io.StopRequested()) {
            outcome.Stopped = true;
            break;
        }
        RecordSample sample;
        sample.Elapsed = std::chrono::floor<milliseconds>(now - start);
        if (format.Timestamps)
            sample.Wall = io.WallNow();
        for (int ch = 1; ch <= 8; ++ch)
            sample.Readings[static_cast<std::size_t>(ch - 1)] = io.Read(ch);
        if (!writeLine(RecordLine(sample, format)))
            break;
        ++outcome.Samples;

        // The first deadline after this sample: late wake-ups skip the ones
        // they missed instead of catching up.
        const auto next = std::min(start + ((now - start) / plan.Interval + 1) * plan.Interval, end);
        // With a 1 s interval, a sample at 2.3 s has its next deadline at (2 + 1) * 1 s = 3 s. The
        // clock is read again after each slice because SleepUntil may return early. A stop request
        // only leaves this inner loop; the test at the top of the outer one records it, unless the
        // end has been reached by then.
        for (;;) {
            now = io.Now();
            report(now, false);
            if (now >= next || io.StopRequested())
                break;
            io.SleepUntil(std::min(next, now + RecordSleepSlice));
        }
    }
    // Runs after a stop or a failed write too, which finishes the progress line with its newline.
    report(io.Now(), true);
    return outcome;
}

int RunRecorder(const Options& options, const AppSettings& settings, const LinkSetup& link)
{
    QString error;
    const std::optional<RecordPlan> plan = MakeRecordPlan(options, error);
    if (!plan) {
        PrintErr(QStringLiteral("tervu12: %1\nTry 'tervu12 --help'.\n").arg(error));
        return 2;
    }

    // The port first: if it fails, no output file is left behind.
    const int n = settings.ReadInt(keys::Section, keys::Com, keys::ComDefault);
    // Checked before n - 1 is used as an index, since the file may hold any number.
    if (n < 1 || n > static_cast<int>(PortChoices.size())) {
        PrintErr(QStringLiteral("tervu12: the settings file %1 names port %2; only 1 to 3 can be chosen\n")
                     .arg(settings.Path())
                     .arg(n));
        return 1;
    }
    const std::string portSettings(PortChoices[static_cast<std::size_t>(n - 1)].Settings);
    if (Tervuhard::OpenPort(portSettings) <= 0) {
        PrintErr(QStringLiteral("tervu12: cannot open %1\n")
                     .arg(QString::fromStdString(OpenFailureMessage(link, portSettings.substr(0, 4)))));
        return 1;
    }

    // Installed only after the port is open, so until then Ctrl+C ends the process in the usual
    // way.
    const StopSignals stopSignals;
    LineOutput output;
    if (!output.Open(options.Output)) {
        PrintErr(QStringLiteral("tervu12: cannot create %1: %2\n").arg(output.Name(), output.Error()));
        return 1;
    }

    const RecordFormat format{options.UserLocale ? QLocale::system() : QLocale::c(), options.Timestamps};
    ProgressLine progressLine;
    RecorderIo io;
    io.Now = [] { return RecordClock::now(); };
    io.SleepUntil = [](RecordClock::time_point t) { std::this_thread::sleep_until(t); };
    io.StopRequested = [] { return StopSignals::Requested(); };
    io.Read = [](int channel) { return Tervuhard::ReadChannel(channel); };
    io.WallNow = [] { return QDateTime::currentDateTime(); };
    io.Write = [&](const QByteArray& line) { return output.Write(line); };
    if (ShowProgress(options))
        io.Progress = [&](const RecordProgress& p) { progressLine.Show(p); };

    const RecordOutcome outcome = Record(*plan, format, io);
    // After a failed write Close is not called, so the write's error text is kept for the message;
    // the destructor closes the file.
    if (outcome.WriteFailed || !output.Close()) {
        PrintErr(QStringLiteral("tervu12: cannot write %1: %2\n").arg(output.Name(), output.Error()));
        return 1;
    }
    return 0;
}

} // namespace tervu::app
