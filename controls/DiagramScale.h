// SPDX-License-Identifier: GPL-3.0-or-later
// The scale every diagram maps its data through: one plot rectangle and one
// set of ranges for the whole program, written by whichever diagram painted
// last. Also the pure rules for steps and tick labels.
#pragma once

#include <QString>

#include <vector>

namespace tervu::controls {

struct DiagramScaleState {
    int PlotLeft = 0;
    int PlotTop = 0;
    int PlotWidth = 0;
    int PlotHeight = 0;
    double ScaleXmin = 0;
    double ScaleXmax = 0;
    double ScaleYmin = 0;
    double ScaleYmax = 0;
    double XStep = 0;
    double YStep = 0;
};

// The one instance all diagrams share; all zero at program start.
DiagramScaleState& SharedScale();

// Data units to a pixel column / row (rows counted upward from the bottom of
// the plot area); halves round to even.
int MapX(const DiagramScaleState& s, double x);
int MapY(const DiagramScaleState& s, double y);
int MapX(double x);
int MapY(double y);

// The grid step a pass uses: the given one if above 0, otherwise a tenth of
// the range.
double EffectiveStep(double min, double max, double div);

inline constexpr int XLabelField = 3;
inline constexpr int YLabelField = 4;

// Number of decimals of an axis's labels; negative asks for an exponent form.
int LabelDecimals(double axisMin, double step);

// The value to 18 significant digits, rounded to `decimals` places with a
// half going up in magnitude, always with a point, right-aligned in
// `fieldWidth` characters (longer text is not cut).
QString TickLabel(double value, int decimals, int fieldWidth);

// One grid line of an axis and the text beside it.
struct AxisTick {
    double Value;
    QString Label;
};

// The grid values of an axis from min up, accumulated by adding the step,
// while they stay within 1 % of max above max, each with its label (decimals
// from this axis's own minimum and step). A step too small for the range to
// be walked throws std::range_error.
std::vector<AxisTick> AxisTicks(double min, double max, double step, int fieldWidth);

} // namespace tervu::controls
