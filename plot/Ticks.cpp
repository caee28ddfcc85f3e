// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/Ticks.h"

#include <array>
#include <cmath>

namespace tervu::plot {

namespace {

// Chooses round tick steps from a range, its pixels and a minimum spacing, and formats labels to
// suit. TimeTicks and WallTicks share the step from TimeStep; ValueTicks uses NiceDecimalStep,
// which TimeStep also falls back on beyond a day. The tick functions multiply the step by a
// running index instead of adding it up, so rounding errors do not accumulate, and they stop at
// 1001 ticks. An empty, unordered time range or one that is not finite gives no ticks.
constexpr double Second = 1000.0;
constexpr double Minute = 60 * Second;
constexpr double Hour = 60 * Minute;
constexpr double Day = 24 * Hour;

// Steps a reader counts in without effort, in ms: decimal below a second,
// then the clock's own divisions.
constexpr std::array<double, 27> TimeSteps{
    1, 2, 5, 10, 20, 50, 100, 200, 500,                                 // decimal fractions of a second
    Second, 2 * Second, 5 * Second, 10 * Second, 15 * Second, 30 * Second, // seconds, quarter and half minutes
    Minute, 2 * Minute, 5 * Minute, 10 * Minute, 15 * Minute, 30 * Minute, // minutes, quarter and half hours
    Hour, 2 * Hour, 3 * Hour, 6 * Hour, 12 * Hour,                        // hours, divisions of the day
    Day,
};

// Relies on the text holding no dot but the decimal one, as QString::number writes it.
QString Comma(QString text, const QString& point = QStringLiteral(","))
{
    text.replace(QLatin1Char('.'), point);
    return text;
}

// Decimals that show a step: 0.5 needs one, 0.25 two.
int DecimalsFor(double step)
{
    // Tries powers of ten until the step comes out whole: 0.25 and 2.5 fail, 25 passes, so two
    // decimals. The tolerance absorbs binary rounding, and six decimals are the limit.
    int decimals = 0;
    while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    return decimals;
}

double NiceDecimalStep(double minStep)
{
    const double magnitude = std::pow(10.0, std::floor(std::log10(minStep)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= minStep * (1 - 1e-9))
            return m * magnitude;
    return 10 * magnitude;
}

QString TwoDigits(std::int64_t v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// "1:23:45" and, with decimals, ",678".
QString Clock(double ms, int decimals, const QString& point = QStringLiteral(","))
{
    const bool negative = ms < 0;
    const double scale = std::pow(10.0, decimals);
    // Rounds once, to the smallest unit shown, and splits whole numbers after that, so a carry
    // reaches the minutes: 59999.6 ms with three decimals are 60000 units and read "0:01:00,000".
    const auto units = static_cast<std::int64_t>(std::llround(std::fabs(ms) / 1000.0 * scale));
    const std::int64_t whole = units / static_cast<std::int64_t>(scale);
    QString text = QStringLiteral("%1%2:%3:%4")
                       .arg(negative ? QStringLiteral("-") : QString())
                       .arg(whole / 3600)
                       .arg(TwoDigits(whole / 60 % 60), TwoDigits(whole % 60));
    if (decimals > 0)
        text += point + QStringLiteral("%1").arg(units % static_cast<std::int64_t>(scale), decimals, 10, QLatin1Char('0'));
    return text;
}

} // namespace

// The limits belong to the longer unit: exactly two minutes already reads in minutes.
TimeUnit UnitFor(double spanMs)
{
    if (spanMs < 2 * Minute)
        return TimeUnit::Seconds;
    if (spanMs < 2 * Hour)
        return TimeUnit::Minutes;
    return TimeUnit::HoursMinutesSeconds;
}

double TimeStep(double t0Ms, double t1Ms, double pixels, double minSpacing)
{
    const double span = std::fabs(t1Ms - t0Ms);
    // Negated comparisons, so that NaN ends here too.
    if (!(span > 0) || !(pixels > 0))
        return Second;
    // The time that minSpacing pixels cover. One hour over 900 px at 80 px gives 320000 ms; 5 min
    // is too short, so the step is 10 min.
    const double minStep = span * std::max(minSpacing, 1.0) / pixels;
    for (const double step : TimeSteps)
        if (step >= minStep)
            return step;
    // Beyond a day: whole days, 1, 2, 5 × 10^n of them.
    return NiceDecimalStep(minStep / Day) * Day;
}

QString TimeLabel(double ms, TimeUnit unit, double stepMs, const QString& decimalPoint)
{
    switch (unit) {
    case TimeUnit::Seconds:
        return Comma(QString::number(ms / Second, 'f', DecimalsFor(stepMs / Second)), decimalPoint);
    case TimeUnit::Minutes:
        return Comma(QString::number(ms / Minute, 'f', DecimalsFor(stepMs / Minute)), decimalPoint);
    case TimeUnit::HoursMinutesSeconds:
        break;
    }
    return Clock(ms, DecimalsFor(stepMs / Second), decimalPoint);
}

std::vector<Tick> TimeTicks(double t0Ms, double t1Ms, double pixels, double minSpacing, const QString& decimalPoint)
{
    std::vector<Tick> ticks;
    if (!(t1Ms > t0Ms) || !std::isfinite(t0Ms) || !std::isfinite(t1Ms))
        return ticks;
    const double step = TimeStep(t0Ms, t1Ms, pixels, minSpacing);
    const TimeUnit unit = UnitFor(t1Ms - t0Ms);
    // Starts at the first multiple not before t0Ms: 2300 with a step of 1000 gives k = 3. The
    // slack keeps a tick that falls on t1Ms despite rounding.
    for (double k = std::ceil(t0Ms / step); k * step <= t1Ms + step * 1e-9; k += 1) {
        const double v = k * step;
        ticks.push_back({v, TimeLabel(v, unit, step, decimalPoint), true});
        if (ticks.size() > 1000)
            break;
    }
    return ticks;
}

std::vector<Tick> WallTicks(double t0Ms, double t1Ms, double pixels, double minSpacing, const QDateTime& origin,
                            const QString& decimalPoint)
{
    std::vector<Tick> ticks;
    if (!(t1Ms > t0Ms) || !origin.isValid() || !std::isfinite(t0Ms) || !std::isfinite(t1Ms))
        return ticks;
    const double step = TimeStep(t0Ms, t1Ms, pixels, minSpacing);
    const int offset = origin.offsetFromUtc();
    // Round clock times are round in the local time the file was written in.
    const double localOrigin = static_cast<double>(origin.toMSecsSinceEpoch()) + offset * 1000.0;
    const bool withDate = t1Ms - t0Ms >= Day || step >= Day;
    // Here k counts steps of local clock time, and subtracting localOrigin leads back to the axis.
    // With an origin at 14:05:27 and a 10 s step from 0, the first tick is 14:05:30 at 3000 ms.
    for (double k = std::ceil((localOrigin + t0Ms) / step); k * step - localOrigin <= t1Ms + step * 1e-9; k += 1) {
        const double local = k * step;
        const double axis = local - localOrigin;
        // Takes the offset off again, since QDateTime adds it for display. The origin's offset
        // holds for the whole range, so labels do not jump at a daylight saving change.
        const auto utc = static_cast<qint64>(std::llround(local)) - static_cast<qint64>(offset) * 1000;
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(utc, Qt::OffsetFromUTC, offset);
        QString label;
        if (step < Second)
            label = at.toString(QStringLiteral("HH:mm:ss")) + decimalPoint + at.toString(QStringLiteral("zzz"));
        else if (step < Minute)
            label = at.toString(QStringLiteral("HH:mm:ss"));
        else
            label = at.toString(QStringLiteral("HH:mm"));
        if (withDate)
            label = at.toString(QStringLiteral("dd.MM. ")) + label;
        ticks.push_back({axis, label, true});
        if (ticks.size() > 1000)
            break;
    }
    return ticks;
}

QString TimeReadout(double ms, const QString& decimalPoint)
{
    if (std::fabs(ms) < Minute)
        return Comma(QString::number(ms / Second, 'f', 3), decimalPoint) + QStringLiteral(" s");
    return Clock(ms, 3, decimalPoint);
}

std::vector<Tick> ValueTicks(double v0, double v1, double pixels, double minSpacing, const QString& decimalPoint)
{
    std::vector<Tick> ticks;
    // A reversed range is accepted; the ticks still come in ascending order.
    if (v1 < v0)
        std::swap(v0, v1);
    if (!(v1 > v0) || !(pixels > 0) || !std::isfinite(v0) || !std::isfinite(v1))
        return ticks;
    const double step = NiceDecimalStep((v1 - v0) * std::max(minSpacing, 1.0) / pixels);
    const int decimals = DecimalsFor(step);
    for (double k = std::ceil(v0 / step - 1e-9); k * step <= v1 + step * 1e-9; k += 1) {
        const double v = k * step;
        // A multiple that should be zero may be a tiny negative number and would read "-0,0"; the
        // label gets a plain 0, while the tick's position stays v.
        ticks.push_back(
            {v, Comma(QString::number(std::fabs(v) < step * 1e-9 ? 0.0 : v, 'f', decimals), decimalPoint), true});
        if (ticks.size() > 1000)
            break;
    }
    return ticks;
}

} // namespace tervu::plot
