// SPDX-License-Identifier: GPL-3.0-or-later
// What the viewer reads off a recording for its readouts: the sample nearest
// to a time, the rows of a range, the two cursors and their differences.
// Pure: a recording and a view in, figures and texts out. Values always come
// from a sample as it stands, never from between two.
#pragma once

#include "plot/ScaleMap.h"
#include "plot/View.h"
#include "recordfile/Recording.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tervu::viewer {

struct Sample {
    std::int64_t Row = 0;
    double TimeMs = 0; // on the recording's axis
};
// The sample nearest to ms; nothing in an empty recording.
std::optional<Sample> NearestSample(const recordfile::Recording& recording, double ms);

// Rows [First, End).
struct RowRange {
    std::int64_t First = 0;
    std::int64_t End = 0;
    std::int64_t Count() const { return End - First; }
};
// An X-Y export: points, one channel against another, with no time of
// their own. Its range is all its points, and it has no cursors.
bool IsXY(const recordfile::Recording& recording);

// The rows whose time lies within the view's time range, ends included.
RowRange VisibleRows(const recordfile::Recording& recording, const plot::View& view);
// The rows from cursor A's sample to cursor B's, both included, in either
// order; nothing unless both cursors are set.
std::optional<RowRange> CursorRows(const recordfile::Recording& recording, const plot::View& view);

enum class Cursor { A, B };
// A click sets A first, then B, then moves whichever is nearer.
Cursor CursorForClick(const plot::View& view, double ms);
// The cursor whose line is within `pixels` of x, the nearer of two.
std::optional<Cursor> CursorNear(const plot::View& view, const plot::ScaleMap& time, double x, double pixels);
plot::View WithCursor(plot::View view, Cursor which, std::optional<double> ms);

struct CursorValue {
    int Column = 0;
    double A = 0, B = 0, Difference = 0; // V, B - A; NaN where a sample has no reading
};
struct CursorReadout {
    std::optional<double> TimeA, TimeB; // ms of the samples the cursors stand on
    std::optional<double> DeltaMs;      // B - A
    std::optional<double> FrequencyHz;  // 1 / |Δt|, none for Δt = 0
    std::vector<CursorValue> Values;    // the visible channels, when both are set
};
CursorReadout ReadCursors(const recordfile::Recording& recording, const plot::View& view);

// "1,234" in the locale, "–" for no reading.
QString VoltText(double volts, const QLocale& locale);
// A time for a readout, with the wall clock after it where the file has it:
// "1:02:03,456 (14:05:30,123)", with the locale's decimal point as the
// values beside it have it.
QString TimeText(const recordfile::Recording& recording, double ms, const QLocale& locale);
// The hover line: the nearest sample's time and every visible channel's value.
QString HoverText(const recordfile::Recording& recording, const plot::View& view, double ms,
                  const QLocale& locale);
// The point of an X-Y export nearest to a pixel on the screen, and the hover
// line for it: "Punkt 12: Ch1 = 1,234 V   Ch2 = 2,345 V".
std::optional<std::int64_t> NearestPoint(const recordfile::Recording& recording, const plot::ScaleMap& x,
                                         const plot::ScaleMap& y, double px, double py);
QString PointText(const recordfile::Recording& recording, std::int64_t point, const QLocale& locale);
// "Δt = 1,500 s   1/Δt = 0,667 Hz" and the two times.
QString CursorTimesText(const recordfile::Recording& recording, const CursorReadout& readout,
                        const QLocale& locale);

} // namespace tervu::viewer
