// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/Measure.h"

#include "plot/Ticks.h"

#include <algorithm>
#include <cmath>

namespace tervu::viewer {

using recordfile::Recording;

std::optional<Sample> NearestSample(const Recording& recording, double ms)
{
    // NaN has to be refused before the clamp, which would let it through to the integer cast
    // below. Infinities are refused too, not pulled to an end.
    if (recording.RowCount() == 0 || !std::isfinite(ms))
        return std::nullopt;
    // The pointer stands between whole milliseconds: compared unrounded,
    // ties to the earlier sample.
    const double clamped = std::clamp(ms, static_cast<double>(recording.FirstMs()),
                                      static_cast<double>(recording.LastMs()));
    // The first row at or after the time, so the nearest sample is this row or the one before it.
    std::int64_t row = std::min(recording.LowerBound(static_cast<std::int64_t>(std::ceil(clamped))),
                                recording.RowCount() - 1);
    // With samples at 100 and 200 ms, 150 finds the later row first; 50 <= 50 then steps back to
    // 100. For 150.4 the test is 50.4 <= 49.6, and 200 stays.
    if (row > 0 && clamped - static_cast<double>(recording.TimeMs(row - 1))
                       <= static_cast<double>(recording.TimeMs(row)) - clamped)
        --row;
    return Sample{row, static_cast<double>(recording.TimeMs(row))};
}

bool IsXY(const Recording& recording)
{
    return recording.GetKind() == recordfile::Kind::XY;
}

RowRange VisibleRows(const Recording& recording, const plot::View& view)
{
    if (IsXY(recording))
        return {0, recording.RowCount()};
    const auto first = recording.LowerBound(static_cast<std::int64_t>(std::ceil(view.T0Ms)));
    // Sample times are whole milliseconds and End is exclusive. A view from 100.2 to 200.7 asks
    // for the first row from 101 on and the first from 201 on, so a sample at 200 is still inside.
    const auto end = recording.LowerBound(static_cast<std::int64_t>(std::floor(view.T1Ms)) + 1);
    // A view whose T1Ms lies before its T0Ms gives an empty range here, not a negative Count().
    return {first, std::max(first, end)};
}

std::optional<RowRange> CursorRows(const Recording& recording, const plot::View& view)
{
    if (!view.CursorA || !view.CursorB || IsXY(recording))
        return std::nullopt;
    const auto a = NearestSample(recording, *view.CursorA);
    const auto b = NearestSample(recording, *view.CursorB);
    if (!a || !b)
        return std::nullopt;
    // The cursors may stand in either order, and End is exclusive: rows 7 and 3 give {3, 8}, five
    // rows. Both on one sample give a range of one row.
    return RowRange{std::min(a->Row, b->Row), std::max(a->Row, b->Row) + 1};
}

Cursor CursorForClick(const plot::View& view, double ms)
{
    if (!view.CursorA)
        return Cursor::A;
    if (!view.CursorB)
        return Cursor::B;
    // At equal distance A moves: with A at 100 and B at 300, a click at 200 takes A.
    return std::abs(*view.CursorA - ms) <= std::abs(*view.CursorB - ms) ? Cursor::A : Cursor::B;
}

std::optional<Cursor> CursorNear(const plot::View& view, const plot::ScaleMap& time, double x, double pixels)
{
    std::optional<Cursor> best;
    // The grip width is the first distance to beat, so one variable serves as limit and as best so
    // far. A cursor exactly `pixels` away still counts, and when both lines coincide B is taken,
    // being tested last.
    double bestDistance = pixels;
    for (const auto& [which, at] : {std::pair{Cursor::A, view.CursorA}, std::pair{Cursor::B, view.CursorB}}) {
        if (!at)
            continue;
        const double distance = std::abs(time.ToPixel(*at) - x);
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = which;
        }
    }
    return best;
}

// Works on its own copy of the view, so the caller's stays as it was until the result is handed to
// SetView. An empty ms removes the cursor.
plot::View WithCursor(plot::View view, Cursor which, std::optional<double> ms)
{
    (which == Cursor::A ? view.CursorA : view.CursorB) = ms;
    return view;
}

CursorReadout ReadCursors(const Recording& recording, const plot::View& view)
{
    CursorReadout readout;
    std::optional<Sample> a, b;
    // Each time is filled in by itself, so a single cursor already shows where it stands; the
    // differences need both samples.
    if (view.CursorA && (a = NearestSample(recording, *view.CursorA)))
        readout.TimeA = a->TimeMs;
    if (view.CursorB && (b = NearestSample(recording, *view.CursorB)))
        readout.TimeB = b->TimeMs;
    if (!a || !b)
        return readout;
    readout.DeltaMs = b->TimeMs - a->TimeMs;
    // Both cursors can stand on the same time, which has no frequency. The difference keeps its
    // sign, the frequency does not: A at 2000 and B at 500 give -1500 ms and 0.667 Hz.
    if (*readout.DeltaMs != 0)
        readout.FrequencyHz = 1000.0 / std::abs(*readout.DeltaMs);
    for (int column = 0; column < recording.ChannelCount(); ++column) {
        if (!view.Shows(column))
            continue;
        const double va = recording.Volts(a->Row, column);
        const double vb = recording.Volts(b->Row, column);
        // A missing reading is NaN and carries over into the difference, which VoltText then shows
        // as a dash.
        readout.Values.push_back({column, va, vb, vb - va});
    }
    return readout;
}

QString VoltText(double volts, const QLocale& locale)
{
    return std::isnan(volts) ? QStringLiteral("–") : locale.toString(volts, 'f', 3);
}

QString TimeText(const Recording& recording, double ms, const QLocale& locale)
{
    QString text = plot::TimeReadout(ms, locale.decimalPoint());
    // WallAt takes whole milliseconds, so the time is rounded first; without a wall clock the text
    // ends after the axis time.
    if (const auto wall = recording.WallAt(static_cast<std::int64_t>(std::llround(ms))))
        text += QStringLiteral(" (%1%2%3)")
                    .arg(wall->toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), locale.decimalPoint(),
                         wall->toString(QStringLiteral("zzz")));
    return text;
}

QString HoverText(const Recording& recording, const plot::View& view, double ms, const QLocale& locale)
{
    const auto sample = NearestSample(recording, ms);
    if (!sample)
        return {};
    // Shows the time of the sample the values come from, not that of the pointer.
    QString text = QStringLiteral("t = %1").arg(TimeText(recording, sample->TimeMs, locale));
    for (int column = 0; column < recording.ChannelCount(); ++column)
        if (view.Shows(column))
            text += QStringLiteral("   %1: %2 V")
                        .arg(recording.ChannelName(column), VoltText(recording.Volts(sample->Row, column), locale));
    return text;
}

std::optional<std::int64_t> NearestPoint(const Recording& recording, const plot::ScaleMap& x, const plot::ScaleMap& y,
                                         double px, double py)
{
    // A few thousand points at most (the X-Y page's store): all are looked at.
    std::optional<std::int64_t> best;
    // Squared pixel distance: only the order matters, so no root is taken. Measuring in pixels
    // makes the result follow what the eye sees, whatever the two axes' scales. Of equally near
    // points the first is kept.
    double bestDistance = 0;
    for (std::int64_t point = 0; point < recording.RowCount(); ++point) {
        const double vx = recording.Volts(point, 0);
        const double vy = recording.Volts(point, 1);
        // A point lacking either reading has no place on the screen.
        if (std::isnan(vx) || std::isnan(vy))
            continue;
        // The X axis counts millivolts, as the time axis counts milliseconds.
        const double dx = x.ToPixel(vx * 1000.0) - px;
        const double dy = y.ToPixel(vy) - py;
        const double distance = dx * dx + dy * dy;
        if (!best || distance < bestDistance) {
            best = point;
            bestDistance = distance;
        }
    }
    return best;
}

QString PointText(const Recording& recording, std::int64_t point, const QLocale& locale)
{
    // The number is filled in first and the names and values together in one later pass, so a
    // channel name that contains a percent sign and a digit is not taken for a placeholder. Points
    // are counted from 1 for the reader.
    return QStringLiteral("Punkt %1: %2 = %3 V   %4 = %5 V")
        .arg(point + 1)
        .arg(recording.ChannelName(0), VoltText(recording.Volts(point, 0), locale), recording.ChannelName(1),
             VoltText(recording.Volts(point, 1), locale));
}

QString CursorTimesText(const Recording& recording, const CursorReadout& readout, const QLocale& locale)
{
    const auto at = [&](const std::optional<double>& ms) {
        return ms ? TimeText(recording, *ms, locale) : QStringLiteral("–");
    };
    QString text = QStringLiteral("t_A = %1   t_B = %2").arg(at(readout.TimeA), at(readout.TimeB));
    if (readout.DeltaMs) {
        text += QStringLiteral("   Δt = %1 s").arg(locale.toString(*readout.DeltaMs / 1000.0, 'f', 3));
        // DeltaMs can be there without FrequencyHz, when it is 0; the dash stands for that case.
        // Otherwise four significant digits: 1500 ms gives 0.6667 Hz.
        text += QStringLiteral("   1/Δt = %1")
                    .arg(readout.FrequencyHz ? locale.toString(*readout.FrequencyHz, 'g', 4) + QStringLiteral(" Hz")
                                             : QStringLiteral("–"));
    }
    return text;
}

} // namespace tervu::viewer
