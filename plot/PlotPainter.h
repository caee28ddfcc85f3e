// SPDX-License-Identifier: GPL-3.0-or-later
// Draws a view of a recording onto any QPainter: the window's repaint, a PNG
// (QImage) and a PDF (QPdfWriter, vector lines). Axes with ticks, the
// wall clock under the time axis where the file has it, the traces from the
// min/max decimation with gaps left open, session breaks, the cursors, a
// legend. No widgets.
#pragma once

#include "plot/ScaleMap.h"
#include "plot/View.h"
#include "recordfile/Recording.h"

#include <QFont>
#include <QRectF>
#include <QString>

namespace tervu::plot {

// Where things are for a target rectangle: the plot area inside the axes and
// the two maps. The window hit-tests with the same frame the painter used.
struct Frame {
    QRectF Area;  // the target rectangle
    QRectF Plot;  // inside the axes
    ScaleMap Time;  // axis ms <-> x pixel
    ScaleMap Value; // V <-> y pixel
    QRectF Legend;  // the legend's box, top right inside the plot
    double LegendFirstEntry = 0; // y of the first entry's top
    double LegendEntryHeight = 0;
    // The legend entry under a point: column index, or -1.
    int LegendEntryAt(const QPointF& point, const recordfile::Recording& recording) const;
};

struct PlotStyle {
    QFont Font;            // default: the application's
    double LineWidth = 1.0; // in pixels (device units)
    bool Legend = true;
    bool Title = false;     // the file's name above the plot
    QString TitleText;
    // The labels' decimal separator; the viewer gives its readouts' (the locale's).
    QString DecimalPoint = QStringLiteral(",");
};

// The frame for a target rectangle and view; Paint uses the same.
Frame MakeFrame(const QRectF& area, const View& view, const recordfile::Recording& recording,
                const PlotStyle& style = {});

// Draws the view into area. For an X-Y export the points, X against Y.
void Paint(QPainter& painter, const QRectF& area, const recordfile::Recording& recording, const View& view,
           const PlotStyle& style = {});

} // namespace tervu::plot
