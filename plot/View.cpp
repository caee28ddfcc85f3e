// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/View.h"

#include <algorithm>
#include <cmath>

namespace tervu::plot {

namespace {

// Builds the ranges a plot shows and changes them step by step. FullView makes a view from a
// recording; the other functions take a view by value and return the changed copy, so the caller
// has to keep the result. Zooming and ShowTimes hold a minimum span, panning only shifts, and
// cursors and channels pass through all of them untouched.
constexpr double FullValueTop = 4.2;
constexpr double MinValueSpan = 0.001; // a count

} // namespace

View FullView(const recordfile::Recording& recording)
{
    View view;
    if (recording.GetKind() == recordfile::Kind::XY) {
        // X in mV on the "time" axis: the points' X readings.
        view.T0Ms = 0;
        view.T1Ms = FullValueTop * 1000.0;
    } else if (recording.RowCount() > 0) {
        view.T0Ms = static_cast<double>(recording.FirstMs());
        view.T1Ms = static_cast<double>(recording.LastMs());
        // A single row, or less than a second of them, still gets a range with a width.
        if (view.T1Ms - view.T0Ms < 1000.0)
            view.T1Ms = view.T0Ms + 1000.0;
    }
    view.V0 = 0;
    view.V1 = FullValueTop;
    // One bit per channel: three give 0b111, eight fill the byte.
    view.Channels = static_cast<std::uint8_t>((1u << recording.ChannelCount()) - 1u);
    return view;
}

View ZoomTime(View view, double factor, double atMs)
{
    // Negated so that NaN is refused along with zero and negative factors.
    if (!(factor > 0) || !std::isfinite(factor))
        return view;
    // Scales both distances from atMs: 0 to 1000 around 250 with factor 0.5 becomes 125 to 625.
    double t0 = atMs + (view.T0Ms - atMs) * factor;
    double t1 = atMs + (view.T1Ms - atMs) * factor;
    const double span = std::clamp(t1 - t0, MinSpanMs, MaxSpanMs);
    if (span != t1 - t0) {
        // at keeps its place on the screen, as it would have.
        const double f = std::clamp((atMs - view.T0Ms) / std::max(view.T1Ms - view.T0Ms, MinSpanMs), 0.0, 1.0);
        t0 = atMs - f * span;
        t1 = t0 + span;
    }
    view.T0Ms = t0;
    view.T1Ms = t1;
    return view;
}

View ZoomValue(View view, double factor, double atV)
{
    if (!(factor > 0) || !std::isfinite(factor))
        return view;
    double v0 = atV + (view.V0 - atV) * factor;
    double v1 = atV + (view.V1 - atV) * factor;
    // At the limit the range is centred on atV, unlike the time range, which keeps its point's
    // place.
    if (v1 - v0 < MinValueSpan) {
        v0 = atV - MinValueSpan / 2;
        v1 = atV + MinValueSpan / 2;
    }
    view.V0 = v0;
    view.V1 = v1;
    return view;
}

View PanTime(View view, double deltaMs)
{
    view.T0Ms += deltaMs;
    view.T1Ms += deltaMs;
    return view;
}

View PanValue(View view, double deltaV)
{
    view.V0 += deltaV;
    view.V1 += deltaV;
    return view;
}

View ShowTimes(View view, double aMs, double bMs)
{
    double t0 = std::min(aMs, bMs);
    double t1 = std::max(aMs, bMs);
    if (t1 - t0 < MinSpanMs) {
        const double mid = (t0 + t1) / 2;
        t0 = mid - MinSpanMs / 2;
        t1 = mid + MinSpanMs / 2;
    }
    view.T0Ms = t0;
    view.T1Ms = t1;
    return view;
}

View FollowEnd(View view, const recordfile::Recording& recording)
{
    // An X-Y view's range holds millivolts, which an end time must not replace.
    if (recording.RowCount() == 0 || recording.GetKind() == recordfile::Kind::XY)
        return view;
    const double span = view.T1Ms - view.T0Ms;
    view.T1Ms = static_cast<double>(recording.LastMs());
    view.T0Ms = view.T1Ms - span;
    return view;
}

} // namespace tervu::plot
