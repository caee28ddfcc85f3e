// Records all eight channels without a window: one tab-separated line per
// sample, in the layout of the time page's export, written and flushed as it
// is measured.
#pragma once

#include "app/AppSettings.h"
#include "app/CommandLine.h"
#include "app/LinkSetup.h"
#include "app/RecordOptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

namespace tervu::app {

using RecordClock = std::chrono::steady_clock;

// How long the recorder sleeps at most before it looks at the stop request
// and the progress again.
inline constexpr std::chrono::milliseconds RecordSleepSlice{50};
// Least spacing of progress reports.
inline constexpr std::chrono::milliseconds RecordProgressStep{250};

struct RecordSample {
    std::chrono::milliseconds Elapsed{}; // since the first sample
    QDateTime Wall;                      // only used with timestamps
    std::array<std::int32_t, 8> Readings{}; // index n-1 holds channel n
};

struct RecordFormat {
    QLocale Locale = QLocale::c(); // its decimal separator is used
    bool Timestamps = false;       // a first column with the wall-clock time
};

struct RecordProgress {
    std::chrono::milliseconds Elapsed{};
    std::chrono::milliseconds Duration{};
    std::int64_t Samples = 0;
    bool Final = false; // the recording has ended
};

// Everything the recording loop touches, so that tests can run it on a fake
// clock.
struct RecorderIo {
    std::function<RecordClock::time_point()> Now;
    // May return early; the loop sleeps again as needed.
    std::function<void(RecordClock::time_point)> SleepUntil;
    std::function<bool()> StopRequested;
    std::function<std::int32_t(int channel)> Read; // channel 1..8
    std::function<QDateTime()> WallNow;            // only called with timestamps
    // Writes one complete line including its end; false when it failed.
    std::function<bool(const QByteArray& line)> Write;
    // Optional.
    std::function<void(const RecordProgress&)> Progress;
};

struct RecordOutcome {
    std::int64_t Samples = 0;
    bool Stopped = false;     // ended by a stop request
    bool WriteFailed = false; // ended because a line could not be written
};

// Every line of the output, the header included, ends with this.
inline constexpr const char* RecordLineEnd = "\r\n";

// Header fields joined by tabs, without a line end.
QString RecordHeader(bool timestamps);
// One sample's fields joined by tabs, without a line end.
QString RecordLine(const RecordSample& sample, const RecordFormat& format);
// ISO 8601 local time with milliseconds and the UTC offset,
// "2026-12-15T20:14:46.123+01:00".
QString IsoTimestamp(const QDateTime& time);
// "elapsed 0:00:05 of 0:00:10, 250 samples, 0:00:05 left"
QString ProgressText(const RecordProgress& progress);

// Writes the header, then samples at start + k * interval until the duration
// has elapsed or a stop is requested. A late wake-up takes one sample at once
// and goes on with the first deadline after it; missed deadlines are skipped.
RecordOutcome Record(const RecordPlan& plan, const RecordFormat& format, const RecorderIo& io);

// Runs --record; returns the process exit code: 0 when done or stopped by
// SIGINT or SIGTERM, 1 when the port or the output fails, 2 for bad values.
int RunRecorder(const Options& options, const AppSettings& settings, const LinkSetup& link);

} // namespace tervu::app
