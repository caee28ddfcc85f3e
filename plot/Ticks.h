// SPDX-License-Identifier: GPL-3.0-or-later
// Tick positions and labels of the two axes. Pure: the range, the pixels
// and the spacing wanted decide.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tervu::plot {

struct Tick {
    double Value = 0; // ms on the time axis, V on the value axis
    QString Label;
    bool Major = true;
};

// How the time axis labels read: s ("12,5 s"), min ("3,5 min"), h:mm:ss
// ("1:23:45"), chosen by the range's length.
enum class TimeUnit { Seconds, Minutes, HoursMinutesSeconds };
TimeUnit UnitFor(double spanMs);

// Ticks for [t0Ms, t1Ms] over `pixels`, at least `minSpacing` pixels apart,
// on steps of 1, 2, 5 × 10^n ms below a second, then 1/2/5/10/15/30 s,
// 1/2/5/10/15/30 min, 1/2/3/6/12/24 h.
// decimalPoint, here and below: what the labels separate decimals with.
std::vector<Tick> TimeTicks(double t0Ms, double t1Ms, double pixels, double minSpacing,
                            const QString& decimalPoint = QStringLiteral(","));
// The same on the wall clock: ticks fall on round clock times of
// `origin + ms`, labelled "14:05:30" (and the date where the range spans days).
std::vector<Tick> WallTicks(double t0Ms, double t1Ms, double pixels, double minSpacing, const QDateTime& origin,
                            const QString& decimalPoint = QStringLiteral(","));
// The step the ticks use, in ms.
double TimeStep(double t0Ms, double t1Ms, double pixels, double minSpacing);
// One time as the axis labels it, for the unit the range has.
QString TimeLabel(double ms, TimeUnit unit, double stepMs, const QString& decimalPoint = QStringLiteral(","));
// A time for a readout with millisecond precision: "1:23:45,678" or "12,345 s";
// the viewer's readouts pass their locale's decimal point, as their values have it.
QString TimeReadout(double ms, const QString& decimalPoint = QStringLiteral(","));

// Value ticks on 1, 2, 5 × 10^n V, labelled "2,5" (the axis says V).
std::vector<Tick> ValueTicks(double v0, double v1, double pixels, double minSpacing,
                             const QString& decimalPoint = QStringLiteral(","));

} // namespace tervu::plot
