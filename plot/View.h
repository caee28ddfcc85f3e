// SPDX-License-Identifier: GPL-3.0-or-later
// What a plot shows: a time range, a value range, the visible channels and
// the two cursors, with the pure steps of zooming and panning it.
#pragma once

#include "recordfile/Recording.h"

#include <cstdint>
#include <optional>

namespace tervu::plot {

struct View {
    double T0Ms = 0, T1Ms = 1000; // the time axis (the recording's axis ms)
    double V0 = 0, V1 = 4.2;      // the value axis in V
    std::uint8_t Channels = 0xFF; // bit c: column c is shown
    std::optional<double> CursorA; // ms on the axis
    std::optional<double> CursorB;

    bool Shows(int column) const { return ((Channels >> column) & 1u) != 0; }
};

// The whole recording, 0 to 4.2 V (the box's range with room above); an
// empty recording gets 0 to 1 s.
View FullView(const recordfile::Recording& recording);
// factor < 1 zooms in, around the time (or value) `at`, which stays where it
// is on the screen. The time range never gets narrower than MinSpanMs, nor
// wider than MaxSpanMs (decades: wider than any recording, and far inside
// the milliseconds a row index is looked up with).
inline constexpr double MinSpanMs = 1.0;
inline constexpr double MaxSpanMs = 1e12;
View ZoomTime(View view, double factor, double atMs);
View ZoomValue(View view, double factor, double atV);
View PanTime(View view, double deltaMs);
View PanValue(View view, double deltaV);
// The range [a, b] in either order, at least MinSpanMs wide.
View ShowTimes(View view, double aMs, double bMs);
// Keeps the span, moves the range so that it ends at the recording's end.
View FollowEnd(View view, const recordfile::Recording& recording);

} // namespace tervu::plot
