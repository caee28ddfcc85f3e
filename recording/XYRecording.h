// SPDX-License-Identifier: GPL-3.0-or-later
// X-Y recording: one input plotted against another with an XOR cursor, and
// every changed reading pair stored as a point of a trace while recording.
#pragma once

#include "recording/Plotter.h"
#include "controls/Colors.h"

#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace tervu::recording {

// One stored point, nine 32-bit slots: slot n-1 holds channel n, slot 8 is
// unused. A point writes only the slots of the two axis channels of its time.
struct PointRecord {
    std::array<std::int32_t, 9> Slot;
};
static_assert(sizeof(PointRecord) == 36);

inline constexpr int XYMemoryRecords = 16384;
inline constexpr int XYCapacity = 8191; // a recording holds at most 8190 points
inline constexpr int XYGaugeMaximum = 8192;
inline constexpr int XYGaugeStartMaximum = 100; // range of the gauge in the layout
inline constexpr controls::TColor XYTraceColor = 65280;

// Speed track-bar position -> timer interval in ms, slow to fast.
inline constexpr std::array<int, 5> SpeedTable{60000, 5000, 1000, 100, 10};

class XYRecording {
public:
    explicit XYRecording(Plotter& plotter);
    XYRecording(const XYRecording&) = delete;
    XYRecording& operator=(const XYRecording&) = delete;

    // "Ch3 in V" for channel index 2.
    static QString AxisCaption(int index);
    // Clamped to the table.
    static int SpeedInterval(int position);

    // Channel indexes 0..7 (track-bar positions); others are ignored. A
    // change repaints later and forgets the cursor; the stored points stay.
    void SetChannelX(int index);
    void SetChannelY(int index);
    int ChannelX() const { return cx_; }
    int ChannelY() const { return cy_; }

    void Start();
    // Keeps the points for redraw and export.
    void Stop();
    bool Recording() const { return recording_; }

    // The link's part of a tick, for wherever the link runs: the X channel
    // first, the Y channel only when it differs. Channel indexes 0..7.
    static std::array<std::int32_t, 2> TakePair(const ReadChannelsFn& read, int cx, int cy);
    // The rest of a tick with the pair read: moves the cursor and, while
    // recording, stores a changed pair. Leaves the pen in copy mode.
    void Complete(std::int32_t rx, std::int32_t ry);
    // Draws the stored trace through the channels selected now; the
    // diagram's paint calls it, since a repaint wipes trace and cursor.
    void Redraw();

    int PointCount() const { return count_; }
    int GaugeMaximum() const { return gaugeMax_; }
    int GaugePosition() const { return gaugePos_; }
    // i in 0..XYMemoryRecords-1.
    const PointRecord& Point(int i) const;

    // Header and one line per point, every line ending in CR LF; the slots
    // of the channels selected now.
    QString Export(const QLocale& locale) const;

private:
    std::int32_t SlotX(int i) const { return Point(i).Slot[static_cast<std::size_t>(cx_)]; }
    std::int32_t SlotY(int i) const { return Point(i).Slot[static_cast<std::size_t>(cy_)]; }
    void StorePoint(std::int32_t rx, std::int32_t ry);

    Plotter& plotter_;
    std::vector<PointRecord> memory_;

    bool recording_ = false;
    int count_ = 0;
    int cx_ = 0; // start positions of the axis track bars
    int cy_ = 1;
    double lastX_ = -1.0; // negative: no cursor on the screen
    double lastY_ = -1.0;
    int gaugeMax_ = XYGaugeStartMaximum;
    int gaugePos_ = 0;
};

} // namespace tervu::recording
