// SPDX-License-Identifier: GPL-3.0-or-later
// What a recording needs of its diagram, so that the recording logic runs in
// tests without widgets or timers.
#pragma once

#include "controls/Canvas.h"
#include "controls/Colors.h"

#include <cstdint>
#include <functional>
#include <span>

namespace tervu::recording {

// What a tick takes of the link, wherever the link runs: channels[i] (1..8)
// converted into readings[i] (0..4095), and the clock in milliseconds,
// wrapping. The recordings only format and keep what was taken.
using ReadChannelsFn = std::function<void(std::span<const int> channels, std::span<std::int32_t> readings)>;
using ClockFn = std::function<std::uint32_t()>;

class Plotter {
public:
    virtual ~Plotter() = default;
    virtual void SetColorLine(controls::TColor color) = 0;
    // Data units; drawn at once with the pen in its current mode.
    virtual void DrawLine(double x1, double y1, double x2, double y2) = 0;
    virtual void DrawPoint(double x, double y) = 0;
    virtual void SetPenMode(controls::PenMode mode) = 0;
    // Asks for a full repaint later; the repaint ends by calling the
    // recording's redraw.
    virtual void Invalidate() = 0;
};

} // namespace tervu::recording
