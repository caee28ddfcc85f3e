// SPDX-License-Identifier: GPL-3.0-or-later
// Geometry of the analog needle meter, free of any widget so that it can be
// checked on its own: the pivot, the scale radius and the points on the
// quarter circle where ticks, labels and the needle go.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

#include <vector>

namespace tervu::controls {

// All integer divisions truncate toward zero.
struct MeterGeometry {
    int b = 0;  // base size, (W + H) / 2
    int s = 0;  // first row of the bottom band
    int d = 0;
    int cy = 0; // pivot row
    int cx = 0; // pivot column, and the column of every text
    int r = 0;  // scale radius in pixels
};

MeterGeometry ComputeMeterGeometry(int width, int height);

// Radius factors of the scale.
inline constexpr long double kTickInner = 0.86L; // inner end of major and minor ticks
inline constexpr long double kMinorOuter = 0.92L;
inline constexpr long double kRim = 1.0L;        // outer end of major ticks and needle
inline constexpr long double kLabel = 1.1L;      // label anchor

// Rounds to the nearest integer, a half going to the even neighbour.
long long RoundHalfEven(long double v);

// The point at angle theta (degrees; 45 up-left, 90 straight up, 135
// up-right of the pivot) and radius factor k.
QPoint ScalePoint(const MeterGeometry& g, double theta, long double k);

// Number of intervals between major ticks: the count of ';', at least 1.
int MajorIntervals(const QString& scale);

// Angle of major tick k of n: 90 * k / n + 45.
double MajorTickAngle(int k, int n);

// The n + 1 labels of the major ticks, taken from the front of the text one
// separator at a time; once no separator is left, every remaining label is
// the whole rest (so a text without ';' labels both ends with itself).
QStringList ScaleLabels(const QString& scale);

// The minor tick angles after the major tick at thetaK: `minor` of them,
// spaced (90 / n) / (minor + 1) apart. None follow the last major tick.
std::vector<double> MinorTickAngles(double thetaK, int n, int minor);

// Needle angle for value on a scale of 0..max; not clamped.
double NeedleAngle(int value, int max);

} // namespace tervu::controls
