// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/XYRecording.h"

#include "recording/ExportFormat.h"

#include <algorithm>

namespace tervu::recording {

namespace {

using controls::PenMode;

// Redraw keeps the trace inside the 0..4.094 V frame.
constexpr std::int32_t RedrawLimit = 4094;

bool ValidChannel(int index)
{
    return index >= 0 && index < 8;
}

} // namespace

XYRecording::XYRecording(Plotter& plotter)
    : plotter_(plotter),
      memory_(XYMemoryRecords) // value-initialised: zero-filled
{
}

QString XYRecording::AxisCaption(int index)
{
    return QStringLiteral("Ch%1 in V").arg(index + 1);
}

int XYRecording::SpeedInterval(int position)
{
    const int last = static_cast<int>(SpeedTable.size()) - 1;
    return SpeedTable[static_cast<std::size_t>(std::clamp(position, 0, last))];
}

void XYRecording::SetChannelX(int index)
{
    if (!ValidChannel(index))
        return;
    cx_ = index;
    plotter_.Invalidate();
    lastX_ = -1.0;
}

void XYRecording::SetChannelY(int index)
{
    if (!ValidChannel(index))
        return;
    cy_ = index;
    plotter_.Invalidate();
    lastX_ = -1.0;
}

void XYRecording::Start()
{
    count_ = 0;
    plotter_.Invalidate(); // axes only
    lastX_ = -1.0;         // the repaint wipes the cursor
    gaugeMax_ = XYGaugeMaximum;
    gaugePos_ = count_;
    recording_ = true;
}

void XYRecording::Stop()
{
    recording_ = false;
}

std::array<std::int32_t, 2> XYRecording::TakePair(const ReadChannelsFn& read, int cx, int cy)
{
    const std::array<int, 2> channels{cx + 1, cy + 1};
    std::array<std::int32_t, 2> pair{};
    read(std::span(channels).first(cy == cx ? 1 : 2), pair);
    if (cy == cx)
        pair[1] = pair[0];
    return pair;
}

void XYRecording::Complete(std::int32_t rx, std::int32_t ry)
{
    plotter_.SetPenMode(PenMode::Xor);
    if (lastX_ >= 0)
        plotter_.DrawPoint(lastX_ / 1000, lastY_ / 1000); // erases the old cursor

    if ((rx != lastX_ || ry != lastY_) && recording_)
        StorePoint(rx, ry);

    plotter_.DrawPoint(rx / 1000.0, ry / 1000.0);
    plotter_.SetPenMode(PenMode::Copy);
    lastX_ = rx;
    lastY_ = ry;
}

void XYRecording::StorePoint(std::int32_t rx, std::int32_t ry)
{
    const int n = count_;
    // Record n exists even when the memory is full: it lies far below the
    // end of the 16384 records.
    PointRecord& point = memory_[static_cast<std::size_t>(n)];
    point.Slot[static_cast<std::size_t>(cx_)] = rx;
    point.Slot[static_cast<std::size_t>(cy_)] = ry;

    if (n > 0) {
        plotter_.SetColorLine(XYTraceColor);
        plotter_.SetPenMode(PenMode::Copy);
        plotter_.DrawLine(SlotX(n - 1) / 1000.0, SlotY(n - 1) / 1000.0, rx / 1000.0, ry / 1000.0);
        plotter_.SetPenMode(PenMode::Xor);
    }

    if (n < XYCapacity - 1) {
        gaugePos_ = n;
        count_ = n + 1;
    } else {
        // The pair is not counted; its segment stays until the next repaint.
        Stop();
    }
}

void XYRecording::Redraw()
{
    const auto limited = [](std::int32_t reading) { return std::min(reading, RedrawLimit) / 1000.0; };
    plotter_.SetColorLine(XYTraceColor);
    for (int i = 1; i < count_; ++i) {
        plotter_.SetColorLine(XYTraceColor);
        plotter_.DrawLine(limited(SlotX(i - 1)), limited(SlotY(i - 1)), limited(SlotX(i)),
                          limited(SlotY(i)));
    }
    lastX_ = -1.0; // the paint has wiped the cursor
}

const PointRecord& XYRecording::Point(int i) const
{
    return memory_.at(static_cast<std::size_t>(i));
}

QString XYRecording::Export(const QLocale& locale) const
{
    const QString tab(QChar(u'\t'));
    const QString crlf = QStringLiteral("\r\n");
    QString text = AxisCaption(cx_) + tab + AxisCaption(cy_) + crlf;
    for (int i = 0; i < count_; ++i)
        text += FormatF2(SlotX(i) / 1000.0, locale) + tab + FormatF2(SlotY(i) / 1000.0, locale) + crlf;
    return text;
}

} // namespace tervu::recording
