// SPDX-License-Identifier: GPL-3.0-or-later
// Records all eight channels without a window: one tab-separated line per
// sample, in the layout of the time page's export, written and flushed as it
// is measured.
#pragma once

#include "headless/LineOutput.h"
#include "headless/RecordOptions.h"
#include "link/LinkSetup.h"
#include "recording/TimeExport.h"
#include "settings/AppSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tervu::headless {

using RecordClock = std::chrono::steady_clock;

// How long the recorder sleeps at most before it looks at the stop request
// and the progress again.
inline constexpr std::chrono::milliseconds RecordSleepSlice{50};
// Least spacing of progress reports.
inline constexpr std::chrono::milliseconds RecordProgressStep{250};
// Spacing of the attempts to open a lost port again.
inline constexpr std::chrono::seconds RecordRetryStep{1};

struct RecordFormat {
    QLocale Locale = QLocale::c(); // its decimal separator is used
    bool Timestamps = false;       // a first column with the wall-clock time
    bool Header = true;            // false when adding to a file that has it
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
    // Channels 1 to 8, index n-1 holding channel n; nullopt when a
    // conversion failed: the port is lost.
    std::function<std::optional<std::array<std::int32_t, 8>>()> ReadAll;
    // Tries once to open the lost port again; true when it works.
    std::function<bool()> Reopen;
    // Told when the port is lost and when it works again. Optional.
    std::function<void(bool lost)> PortChanged;
    std::function<QDateTime()> WallNow;            // only called with timestamps
    // Writes one complete line including its end, or none of it; Stopped
    // when a stop came while the output took nothing: the recording ends.
    std::function<LineWritten(const QByteArray& line)> Write;
    // Optional.
    std::function<void(const RecordProgress&)> Progress;
    // Told once, after the first sample, when it took longer than the
    // interval: samples will be missed on this port. Optional.
    std::function<void(std::chrono::milliseconds sampleTime)> TooSlow;
};

struct RecordOutcome {
    std::int64_t Samples = 0;
    std::int64_t Missed = 0;  // deadlines that passed without their sample, for whatever reason
    std::int64_t MissedWhileLost = 0; // those of them while the port was lost
    bool Stopped = false;     // ended by a stop request, also one while a line waited to be written
    bool SampleCut = false;   // the stop came during a sample, which was left unwritten
    bool WriteFailed = false; // ended because a line could not be written
};

// "elapsed 0:00:05 of 0:00:10, 250 samples, 0:00:05 left"
QString ProgressText(const RecordProgress& progress);

// Writes the header, then samples at start + k * interval until the duration
// has elapsed or a stop is requested. A late wake-up takes one sample at once
// and goes on with the first deadline after it; the deadlines it skipped
// count as missed, as do those a sample that takes longer than the interval
// runs past. A sample with a failed conversion is not written: the port
// counts as lost and is opened again every RecordRetryStep after the loss;
// once it works, a sample is taken at once and the schedule goes on.
// Deadlines that passed while it was lost count as missed. A stop, also one
// during a sample (which is then not written), misses nothing from then on.
RecordOutcome Record(const RecordPlan& plan, const RecordFormat& format, const RecorderIo& io);

enum class OutputMode { Create, Overwrite, Append };

// How to open the output, decided before anything is opened.
struct OutputPlan {
    QString Error;         // non-empty: refused
    int ExitCode = 0;      // with an error
    const char* OpenMode = "wbx";
    bool Header = true;    // false when appending to a file that has it
};

// An existing regular file is refused unless it is to be overwritten, or
// appended to when it starts with header, ends with a complete line (CR LF)
// and its numbers have the decimal sign this run writes. A symbolic link to
// nothing is a file to be created only with --overwrite. Devices and pipes
// are written to as they are. The path's bytes are kept
// (settings/FileName.h).
OutputPlan PlanOutput(const QString& path, OutputMode mode, const QString& header,
                      QChar decimalPoint = QLatin1Char('.'));

// Runs --record; returns the process exit code: 0 when done or stopped (by
// SIGINT, SIGTERM or the console) with every sample taken, also while the
// output waited for a reader; 1 when the port or the output fails or samples
// were missed; 2 for bad values or an output file that is refused. The port
// is closed when it returns.
int RunRecorder(const RecordRequest& options, const settings::AppSettings& settings, const link::LinkSetup& link);

} // namespace tervu::headless
