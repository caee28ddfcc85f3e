// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/PlotPainter.h"

#include "plot/Palette.h"
#include "plot/Ticks.h"
#include "recordfile/Decimate.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tervu::plot {

namespace {

using recordfile::Kind;
using recordfile::NoReading;
using recordfile::Recording;

// Lays a recording out in a rectangle and draws it. MakeFrame turns area, view and style into the
// plot rectangle, the two scale maps and the legend box; Paint builds that frame itself, then
// draws grid, labels, session breaks, traces or X-Y points, cursors and legend in that order, so
// that later items cover earlier ones. For an X-Y recording the time map carries the first
// column's millivolts, which is why many steps branch on IsXY. A caller that hit-tests must give
// MakeFrame the same area, view and style as Paint got.
constexpr double TickSpacing = 80;  // px between time labels at least
constexpr double ValueSpacing = 36; // px between value labels at least
const QColor GridColor(0xe4, 0xe4, 0xe4);
const QColor AxisColor(0x40, 0x40, 0x40);
const QColor BreakColor(0x90, 0x90, 0x90);
const QColor CursorColor(0x20, 0x20, 0x20);

// The margins and boxes of the layout are mostly multiples of these two, so they grow with the
// font.
struct Metrics {
    double Line = 14;  // text line height
    double Digit = 7;  // width of a digit
};

Metrics MetricsOf(const QFont& font)
{
    const QFontMetricsF fm(font);
    return {fm.height(), fm.horizontalAdvance(QLatin1Char('0'))};
}

bool IsXY(const Recording& recording)
{
    return recording.GetKind() == Kind::XY;
}

// Readings count millivolts, so 2500 is mapped as 2.5 V. NoReading has to be filtered out before,
// or it would be placed as a voltage.
double ToY(const Frame& f, std::uint16_t count)
{
    return f.Value.ToPixel(count / 1000.0);
}

// One channel's trace: the rows themselves where they are fewer than the
// columns, else min/max per column; never joined across a gap.
void DrawTrace(QPainter& p, const Frame& f, const Recording& r, int column, const View& view,
               const std::vector<recordfile::Column>& cols)
{
    const recordfile::RowSpan span = recordfile::RowsInRange(r, view.T0Ms, view.T1Ms);
    // Rounded up so that a partly covered last pixel has a column too: 300.2 px give 301.
    const int columns = std::max(1, static_cast<int>(std::ceil(f.Plot.width())));
    QPolygonF line;
    // Ends the current piece of the trace and starts an empty one. A single reading between two
    // gaps makes no line, so it is drawn as a point.
    const auto flush = [&] {
        if (line.size() == 1)
            p.drawPoint(line.front());
        else if (line.size() > 1)
            p.drawPolyline(line);
        line.clear();
    };
    // Up to two rows per pixel column, each reading is drawn itself. Paint makes the same test to
    // decide whether to decimate and passes an empty cols when it did not; were the two limits to
    // differ, dense traces could come out blank.
    if (span.Count() <= 2 * columns) {
        for (std::int64_t row = span.First; row < span.End; ++row) {
            const std::uint16_t v = r.Reading(row, column);
            // A break ends the piece before this row, but the row still starts the next piece; a
            // missing reading ends the piece and adds nothing.
            if (v == NoReading || r.BreakBefore(row))
                flush();
            if (v == NoReading)
                continue;
            line << QPointF(f.Time.ToPixel(static_cast<double>(r.TimeMs(row))), ToY(f, v));
        }
        flush();
        return;
    }
    for (int c = 0; c < columns && c < static_cast<int>(cols.size()); ++c) {
        const recordfile::Column& col = cols[static_cast<std::size_t>(c)];
        // An empty column adds no point and does not itself end the piece; the BreakBefore of a
        // later column decides whether the line is cut.
        if (col.Empty) {
            continue;
        }
        if (col.BreakBefore)
            flush();
        // Half a pixel further, the middle of the column.
        const double x = f.Plot.left() + c + 0.5;
        line << QPointF(x, ToY(f, col.First));
        // First, both extremes, then last: the vertical stroke shows the column's whole range,
        // while neighbouring columns are joined at real first and last readings. The extremes
        // follow the direction of the signal: first 10, min 5, max 90, last 80 is drawn as 10, 5,
        // 90, 80; a falling column takes the maximum before the minimum.
        if (col.Min != col.Max) {
            line << QPointF(x, ToY(f, col.First <= col.Last ? col.Min : col.Max));
            line << QPointF(x, ToY(f, col.First <= col.Last ? col.Max : col.Min));
        }
        line << QPointF(x, ToY(f, col.Last));
    }
    flush();
}

// Column 0 is X and column 1 is Y. X stays in millivolts because an X-Y view's time range is in
// millivolts, while Y becomes volts. All rows are visited whatever the view, and points centred
// outside the plot are dropped.
void DrawPoints(QPainter& p, const Frame& f, const Recording& r)
{
    const double d = 1.5;
    for (std::int64_t row = 0; row < r.RowCount(); ++row) {
        const std::uint16_t x = r.Reading(row, 0);
        const std::uint16_t y = r.Reading(row, 1);
        if (x == NoReading || y == NoReading)
            continue;
        const QPointF at(f.Time.ToPixel(x), f.Value.ToPixel(y / 1000.0));
        if (f.Plot.contains(at))
            p.drawEllipse(at, d, d);
    }
}

QString UnitText(TimeUnit unit)
{
    switch (unit) {
    case TimeUnit::Seconds:
        return QStringLiteral("t in s");
    case TimeUnit::Minutes:
        return QStringLiteral("t in min");
    case TimeUnit::HoursMinutesSeconds:
        break;
    }
    return QStringLiteral("t in h:mm:ss");
}

// The row arithmetic here is what LegendEntryAt inverts; change both together, or clicks land on
// the wrong channel.
QRectF LegendEntry(const Frame& f, const Metrics& m, int index)
{
    return {f.Legend.left() + m.Digit * 0.5, f.LegendFirstEntry + index * f.LegendEntryHeight, f.Legend.width() - m.Digit,
            f.LegendEntryHeight};
}

} // namespace

// Inverts LegendEntry's rows: with the first entry at y 20 and rows 14 high, y 50 gives floor(30 /
// 14) = 2. The narrow padding above and below the entries lies in the box but gives -1, as does an
// empty legend box, which contains no point.
int Frame::LegendEntryAt(const QPointF& point, const Recording& recording) const
{
    if (!Legend.contains(point) || recording.ChannelCount() == 0)
        return -1;
    const int index = static_cast<int>(std::floor((point.y() - LegendFirstEntry) / std::max(LegendEntryHeight, 1.0)));
    return index >= 0 && index < recording.ChannelCount() ? index : -1;
}

Frame MakeFrame(const QRectF& area, const View& view, const Recording& recording, const PlotStyle& style)
{
    const Metrics m = MetricsOf(style.Font);
    Frame f;
    f.Area = area;
    // Room for the value labels: digits 7 px wide give 57 px.
    const double left = m.Digit * 7 + 8;
    const double top = m.Line * (style.Title ? 2.4 : 1.4);
    // Time labels and axis title need 2.6 lines, the wall clock row one more: at 14 px a line that
    // is 40.4 px or 54.4 px.
    const double bottom = m.Line * (recording.HasWallClock() && !IsXY(recording) ? 3.6 : 2.6) + 4;
    const double right = m.Digit * 2;
    // At least 10 px each way, so the maps never get an empty pixel range; in a tiny target the
    // plot then reaches beyond area.
    f.Plot = QRectF(area.left() + left, area.top() + top, std::max(area.width() - left - right, 10.0),
                    std::max(area.height() - top - bottom, 10.0));
    f.Time = ScaleMap{view.T0Ms, view.T1Ms, f.Plot.left(), f.Plot.right()};
    // Bottom before top, since y pixels grow downwards and values upwards.
    f.Value = ScaleMap{view.V0, view.V1, f.Plot.bottom(), f.Plot.top()};
    // Otherwise the legend box stays empty, which Paint and LegendEntryAt both take as no legend.
    if (style.Legend && recording.ChannelCount() > 0) {
        const double width = m.Digit * 7;
        const double height = m.Line * recording.ChannelCount() + m.Digit * 0.6;
        f.Legend = QRectF(f.Plot.right() - width - m.Digit, f.Plot.top() + m.Digit, width, height);
        f.LegendFirstEntry = f.Legend.top() + m.Digit * 0.3;
        f.LegendEntryHeight = m.Line;
    }
    return f;
}

void Paint(QPainter& p, const QRectF& area, const Recording& recording, const View& view, const PlotStyle& style)
{
    p.save();
    p.setFont(style.Font);
    const Metrics m = MetricsOf(style.Font);
    const Frame f = MakeFrame(area, view, recording, style);
    const bool xy = IsXY(recording);
    p.fillRect(area, Qt::white);
    p.setRenderHint(QPainter::Antialiasing, false);

    // Grid and labels.
    const QString& point = style.DecimalPoint;
    // An X-Y range in millivolts is divided by 1000 to get ticks in volts; placing them on the
    // time map multiplies by 1000 again.
    const std::vector<Tick> values = ValueTicks(view.V0, view.V1, f.Plot.height(), ValueSpacing, point);
    const std::vector<Tick> times =
        xy ? ValueTicks(view.T0Ms / 1000.0, view.T1Ms / 1000.0, f.Plot.width(), TickSpacing, point)
           : TimeTicks(view.T0Ms, view.T1Ms, f.Plot.width(), TickSpacing, point);
    // Width 0 is a cosmetic pen, one device pixel wide under any transformation.
    p.setPen(QPen(GridColor, 0));
    for (const Tick& t : values)
        p.drawLine(QPointF(f.Plot.left(), f.Value.ToPixel(t.Value)), QPointF(f.Plot.right(), f.Value.ToPixel(t.Value)));
    for (const Tick& t : times) {
        const double x = f.Time.ToPixel(xy ? t.Value * 1000.0 : t.Value);
        p.drawLine(QPointF(x, f.Plot.top()), QPointF(x, f.Plot.bottom()));
    }
    p.setPen(QPen(AxisColor, 0));
    p.drawRect(f.Plot);
    for (const Tick& t : values) {
        const double y = f.Value.ToPixel(t.Value);
        p.drawLine(QPointF(f.Plot.left() - 4, y), QPointF(f.Plot.left(), y));
        p.drawText(QRectF(area.left(), y - m.Line / 2, f.Plot.left() - area.left() - 6, m.Line),
                   Qt::AlignRight | Qt::AlignVCenter, t.Label);
    }
    for (const Tick& t : times) {
        const double x = f.Time.ToPixel(xy ? t.Value * 1000.0 : t.Value);
        p.drawLine(QPointF(x, f.Plot.bottom()), QPointF(x, f.Plot.bottom() + 4));
        // The box is as wide as the smallest distance between ticks, so the boxes of neighbouring
        // labels do not overlap.
        p.drawText(QRectF(x - TickSpacing / 2, f.Plot.bottom() + 4, TickSpacing, m.Line), Qt::AlignCenter, t.Label);
    }
    const QString yTitle = xy ? QStringLiteral("%1 in V").arg(recording.ChannelName(1)) : QStringLiteral("U in V");
    p.drawText(QRectF(area.left() + 4, f.Plot.top() - m.Line * 1.2, f.Plot.width(), m.Line), Qt::AlignLeft | Qt::AlignVCenter,
               yTitle);
    const QString xTitle = xy ? QStringLiteral("%1 in V").arg(recording.ChannelName(0)) : UnitText(UnitFor(view.T1Ms - view.T0Ms));
    const bool wallRow = !xy && recording.HasWallClock();
    const double titleY = f.Plot.bottom() + 4 + m.Line * (wallRow ? 2.1 : 1.1);
    p.drawText(QRectF(f.Plot.left(), titleY, f.Plot.width(), m.Line), Qt::AlignRight | Qt::AlignVCenter, xTitle);
    if (wallRow) {
        const double y = f.Plot.bottom() + 4 + m.Line;
        const std::vector<Tick> wall =
            WallTicks(view.T0Ms, view.T1Ms, f.Plot.width(), TickSpacing * 1.4, *recording.WallOrigin(), point);
        for (const Tick& t : wall) {
            const double x = f.Time.ToPixel(t.Value);
            p.drawText(QRectF(x - TickSpacing, y, TickSpacing * 2, m.Line), Qt::AlignCenter, t.Label);
        }
        // Whole minutes with their sign: -12600 s become -210, shown as "UTC-03:30". Taking the
        // absolute value before dividing keeps the sign out of both number fields.
        const int offset = recording.WallOrigin()->offsetFromUtc() / 60;
        p.drawText(QRectF(f.Plot.left(), titleY, f.Plot.width(), m.Line), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Uhrzeit (UTC%1%2:%3)")
                       .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                       .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                       .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0')));
    }
    if (style.Title)
        p.drawText(QRectF(area.left() + 4, area.top() + 2, area.width() - 8, m.Line), Qt::AlignLeft | Qt::AlignVCenter,
                   style.TitleText);

    // The inner save limits the clip to breaks, traces and cursors; its restore also takes back
    // their pens and the antialiasing of the X-Y points.
    p.save();
    p.setClipRect(f.Plot);
    // Session breaks: a dashed line in the middle of the gap between them.
    if (!xy) {
        p.setPen(QPen(BreakColor, 0, Qt::DashLine));
        for (std::size_t s = 1; s < recording.Sessions().size(); ++s) {
            const std::int64_t row = recording.Sessions()[s].FirstRow;
            // A break needs a row on either side; this also keeps row - 1 and row inside the
            // recording.
            if (row <= 0 || row >= recording.RowCount())
                continue;
            const double x = (f.Time.ToPixel(static_cast<double>(recording.TimeMs(row - 1))) +
                              f.Time.ToPixel(static_cast<double>(recording.TimeMs(row)))) / 2;
            p.drawLine(QPointF(x, f.Plot.top()), QPointF(x, f.Plot.bottom()));
        }
    }
    if (xy) {
        p.setPen(QPen(ChannelColor(0), 0));
        p.setBrush(ChannelColor(0));
        p.setRenderHint(QPainter::Antialiasing, true);
        DrawPoints(p, f, recording);
        p.setBrush(Qt::NoBrush);
    } else {
        // The pixel columns' rows, looked up once for all channels.
        const int columns = std::max(1, static_cast<int>(std::ceil(f.Plot.width())));
        const recordfile::RowSpan span = recordfile::RowsInRange(recording, view.T0Ms, view.T1Ms);
        std::vector<std::vector<recordfile::Column>> decimated;
        if (span.Count() > 2 * columns)
            decimated = recordfile::DecimateAll(
                recording, recordfile::ColumnRows(recording, f.Time.ToValue(f.Plot.left()),
                                                  f.Time.ToValue(f.Plot.left() + columns), columns));
        for (int c = 0; c < recording.ChannelCount(); ++c) {
            if (!view.Shows(c))
                continue;
            QPen pen(ChannelColor(c), style.LineWidth);
            // Cosmetic keeps LineWidth in device pixels; the bevel join avoids the long spikes a
            // mitre would put on sharp min/max turns.
            pen.setCosmetic(true);
            pen.setJoinStyle(Qt::BevelJoin);
            p.setPen(pen);
            // An lvalue of the same type, so that the conditional binds a reference and copies no
            // channel's columns.
            static const std::vector<recordfile::Column> none;
            DrawTrace(p, f, recording, c, view, decimated.empty() ? none : decimated[static_cast<std::size_t>(c)]);
        }
    }
    // The cursors.
    const auto cursor = [&](const std::optional<double>& at, const QString& name) {
        // An unset cursor draws nothing; one outside the time range is cut off by the clip.
        if (!at)
            return;
        const double x = f.Time.ToPixel(*at);
        p.setPen(QPen(CursorColor, 0, Qt::DashDotLine));
        p.drawLine(QPointF(x, f.Plot.top()), QPointF(x, f.Plot.bottom()));
        p.drawText(QRectF(x + 3, f.Plot.top() + 2, m.Digit * 3, m.Line), Qt::AlignLeft | Qt::AlignVCenter, name);
    };
    if (!xy) {
        cursor(view.CursorA, QStringLiteral("A"));
        cursor(view.CursorB, QStringLiteral("B"));
    }
    p.restore();

    // The legend: every channel, those switched off greyed.
    if (style.Legend && !f.Legend.isEmpty() && !xy) {
        p.setPen(QPen(GridColor.darker(130), 0));
        p.setBrush(Qt::white); // opaque: the rasterizer's fast path
        p.drawRect(f.Legend);
        p.setBrush(Qt::NoBrush);
        for (int c = 0; c < recording.ChannelCount(); ++c) {
            const QRectF e = LegendEntry(f, m, c);
            const bool shown = view.Shows(c);
            const QColor colour = shown ? ChannelColor(c) : QColor(0xc0, 0xc0, 0xc0);
            QPen pen(colour, 3);
            pen.setCosmetic(true);
            p.setPen(pen);
            const double y = e.center().y();
            p.drawLine(QPointF(e.left(), y), QPointF(e.left() + m.Digit * 2, y));
            p.setPen(shown ? AxisColor : QColor(0xa0, 0xa0, 0xa0));
            p.drawText(QRectF(e.left() + m.Digit * 2.6, e.top(), e.width() - m.Digit * 2.6, e.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, recording.ChannelName(c));
        }
    }
    p.restore();
}

} // namespace tervu::plot
