// SPDX-License-Identifier: GPL-3.0-or-later
// Y-T recording: all eight inputs sampled at a fixed interval over a chosen
// duration, the shown channels drawn as traces against the measured time.
#pragma once

#include "recording/Durations.h"
#include "recording/Plotter.h"
#include "controls/Colors.h"

#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tervu::recording {

inline constexpr controls::TColor TimeTraceColor = 65280;
inline constexpr int TimeBufferRecords = 1500; // the largest sample count

// One sample, ten 32-bit slots.
struct TimeRecord {
    std::array<std::int32_t, 8> Reading; // index n-1 holds channel n
    std::int32_t Unused;
    std::uint32_t ElapsedMs; // since the first sample of the recording
};
static_assert(sizeof(TimeRecord) == 40);

// What one sampling tick takes of the link: the eight readings, then the
// clock twice (the second reading decides whether the duration is over).
// Failed: the readings are no measurement (the port was lost); the tick
// still keeps the time.
struct TimeSample {
    std::array<std::int32_t, 8> Reading{};
    std::uint32_t Clock = 0;
    std::uint32_t ClockAgain = 0;
    bool Failed = false;
};

class TimeRecording {
public:
    explicit TimeRecording(Plotter& plotter);
    TimeRecording(const TimeRecording&) = delete;
    TimeRecording& operator=(const TimeRecording&) = delete;

    bool Recording() const { return recording_; }
    // Discards the previous recording; an index outside the table is ignored.
    void Start(int rowIndex);
    // Keeps the samples for redraw and export.
    void Stop();
    // Sampling interval of the recording started last (0 before the first).
    int IntervalMs() const { return intervalMs_; }

    // The link's part of a sampling tick, for wherever the link runs.
    static TimeSample TakeSample(const ReadChannelsFn& read, const ClockFn& clock);
    // The rest of a tick, with what the link took. A sample that finds the capacity reached or the
    // duration elapsed ends the recording and is not stored; a failed one
    // is never stored, and leaves a gap in the times. The first tick sets
    // the recording's start time, failed or not.
    void Complete(const TimeSample& sample);

    // Bit n-1 set: channel n is drawn. Recording always covers all eight.
    void SetChannelMask(std::uint8_t mask);
    std::uint8_t ChannelMask() const { return mask_; }

    // Draws every stored segment of the shown channels; the diagram's paint
    // calls it, since a repaint wipes the traces.
    void Redraw();

    // Tab-separated text, lines joined by CR LF, no line end after the last.
    QString Export(const QLocale& locale) const;

    int SampleCount() const { return count_; }
    // i in 0..TimeBufferRecords-1; records at or beyond SampleCount() are
    // left from earlier recordings or zero.
    const TimeRecord& Record(int i) const;

private:
    void DrawSegment(const TimeRecord& from, const TimeRecord& to, int channel);

    Plotter& plotter_;
    std::vector<TimeRecord> buffer_;

    bool recording_ = false;
    int count_ = 0;
    int capacity_ = 0;
    std::uint32_t durationMs_ = 0;
    int intervalMs_ = 0;
    std::uint32_t startTime_ = 0;
    bool started_ = false;
    std::uint8_t mask_ = 0;
};

} // namespace tervu::recording
