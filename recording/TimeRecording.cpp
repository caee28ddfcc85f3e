// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/TimeRecording.h"

#include "recording/TimeExport.h"

#include <chrono>

namespace tervu::recording {

namespace {

constexpr int ChannelCount = 8;

bool Shown(std::uint8_t mask, int channel)
{
    return ((mask >> channel) & 1u) != 0;
}

} // namespace

TimeRecording::TimeRecording(Plotter& plotter)
    : plotter_(plotter),
      buffer_(TimeBufferRecords) // value-initialised: zero-filled
{
}

void TimeRecording::Start(int rowIndex)
{
    if (rowIndex < 0 || rowIndex >= static_cast<int>(DurationTable.size()))
        return;
    const DurationRow& row = DurationTable[static_cast<std::size_t>(rowIndex)];
    recording_ = true;
    count_ = 0;
    started_ = false;
    capacity_ = row.Samples;
    durationMs_ = static_cast<std::uint32_t>(row.DurationMs);
    intervalMs_ = row.IntervalMs();
    plotter_.Invalidate(); // axes only, the count being 0
}

void TimeRecording::Stop()
{
    recording_ = false;
}

TimeSample TimeRecording::TakeSample(const ReadChannelsFn& read, const ClockFn& clock)
{
    static constexpr std::array<int, ChannelCount> Channels{1, 2, 3, 4, 5, 6, 7, 8};
    TimeSample sample;
    read(Channels, sample.Reading);
    sample.Clock = clock();
    sample.ClockAgain = clock();
    return sample;
}

void TimeRecording::Complete(const TimeSample& sample)
{
    if (!recording_)
        return;
    if (!started_) {
        startTime_ = sample.Clock;
        started_ = true;
    }
    // Unsigned 32-bit differences stay right across the clock's wrap.
    const std::uint32_t elapsed = sample.Clock - startTime_;
    if (count_ >= capacity_ || sample.ClockAgain - startTime_ >= durationMs_) {
        Stop();
        return;
    }
    if (sample.Failed)
        return;

    TimeRecord& record = buffer_[static_cast<std::size_t>(count_)];
    record.Reading = sample.Reading;
    record.ElapsedMs = elapsed;

    if (count_ > 0) {
        const TimeRecord& previous = buffer_[static_cast<std::size_t>(count_ - 1)];
        for (int channel = 0; channel < ChannelCount; ++channel) {
            if (Shown(mask_, channel))
                DrawSegment(previous, record, channel);
        }
    }
    ++count_;
}

void TimeRecording::SetChannelMask(std::uint8_t mask)
{
    mask_ = mask;
    plotter_.Invalidate();
}

void TimeRecording::Redraw()
{
    for (int i = 1; i < count_; ++i) {
        for (int channel = 0; channel < ChannelCount; ++channel) {
            if (Shown(mask_, channel))
                DrawSegment(Record(i - 1), Record(i), channel);
        }
    }
}

void TimeRecording::DrawSegment(const TimeRecord& from, const TimeRecord& to, int channel)
{
    const auto slot = static_cast<std::size_t>(channel);
    plotter_.SetColorLine(TimeTraceColor);
    plotter_.DrawLine(from.ElapsedMs / 1000.0, from.Reading[slot] / 1000.0,
                      to.ElapsedMs / 1000.0, to.Reading[slot] / 1000.0);
}

QString TimeRecording::Export(const QLocale& locale) const
{
    const TimeColumns columns{locale, false};
    QString text = TimeHeader(false);
    for (int i = 0; i < count_; ++i) {
        const TimeRecord& record = Record(i);
        text += QLatin1String(TimeExportLineEnd);
        AppendTimeLine(text, TimeRow{std::chrono::milliseconds(record.ElapsedMs), record.Reading, {}}, columns);
    }
    return text;
}

const TimeRecord& TimeRecording::Record(int i) const
{
    return buffer_.at(static_cast<std::size_t>(i));
}

} // namespace tervu::recording
