// Y-T recording: all eight inputs sampled at a fixed interval over a chosen
// duration, the shown channels drawn as traces against the measured time.
#pragma once

#include "app/Plotter.h"
#include "controls/Colors.h"

#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tervu::app {

struct DurationRow {
    std::string_view Text; // entry of the duration list
    int DurationMs;
    int Samples;            // recording capacity
    int Xdiv;               // grid step in s; 0 leaves it to the diagram

    constexpr int IntervalMs() const { return DurationMs / Samples; }
    constexpr int Xmax() const { return DurationMs / 1000; }
};

// Indexed by the item index of the duration list.
inline constexpr std::array<DurationRow, 23> DurationTable{{
    {"  1 Sekunde", 1000, 50, 0},
    {"  2 Sekunden", 2000, 100, 0},
    {"  5 Sekunden", 5000, 250, 0},
    {"10 Sekunden", 10000, 500, 0},
    {"20 Sekunden", 20000, 1000, 0},
    {"30 Sekunden", 30000, 1000, 2},
    {"50 Sekunden", 50000, 1000, 5},
    {"60 Sekunden", 60000, 1000, 5},
    {"  2 Minuten", 120000, 1000, 10},
    {"  5 Minuten", 300000, 1000, 30},
    {"10 Minuten", 600000, 1000, 50},
    {"20 Minuten", 1200000, 1500, 100},
    {"30 Minuten", 1800000, 1500, 200},
    {"50 Minuten", 3000000, 1500, 500},
    {"60 Minuten", 3600000, 1500, 600},
    {"  2 Stunden", 7200000, 1500, 0},
    {"  3 Stunden", 10800000, 1500, 0},
    {"  4 Stunden", 14400000, 1500, 0},
    {"  6 Stunden", 21600000, 1500, 0},
    {"  8 Stunden", 28800000, 1500, 0},
    {"10 Stunden", 36000000, 1500, 0},
    {"12 Stunden", 43200000, 1500, 0},
    {"24 Stunden", 86400000, 1500, 0},
}};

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
    TimeRecording(ReadFn read, ClockFn clock, Plotter& plotter);
    TimeRecording(const TimeRecording&) = delete;
    TimeRecording& operator=(const TimeRecording&) = delete;

    bool Recording() const { return recording_; }
    // Discards the previous recording; an index outside the table is ignored.
    void Start(int rowIndex);
    // Keeps the samples for redraw and export.
    void Stop();
    // Sampling interval of the recording started last (0 before the first).
    int IntervalMs() const { return intervalMs_; }

    // One sampling tick: Complete(TakeSample(read, clock)) while recording.
    void Tick();
    // The link's part of a tick, for wherever the link runs.
    static TimeSample TakeSample(const ReadFn& read, const ClockFn& clock);
    // The rest of a tick. A sample that finds the capacity reached or the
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

    ReadFn read_;
    ClockFn clock_;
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

} // namespace tervu::app
