// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/Diagram.h"

#include "controls/DiagramScale.h"

#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <array>

namespace tervu::controls {

TDiagram::TDiagram(QWidget* parent) : QWidget(parent)
{
    canvas_.Font.Face = DefaultCanvasFont(QStringLiteral("ARIAL"));
    // The label and caption positions count in text heights of the layout's
    // Arial at 8 points, whose cell stood 14 pixels high. Its metric twin
    // draws the same glyphs in a 12-pixel cell, and the Y caption's cell,
    // two such heights left of the axis, then reached into the tick labels.
    canvas_.Font.CellHeight = LayoutTextHeight;
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(300, 200);
    FitPicture();
}

template <typename T>
void TDiagram::StoreAndPaint(T& field, T value)
{
    if (field == value)
        return;
    field = value;
    Paint();
}

void TDiagram::SetColor(TColor value) { StoreAndPaint(color_, value); }
void TDiagram::SetColorGrid(TColor value) { StoreAndPaint(colorGrid_, value); }
void TDiagram::SetColorText(TColor value) { StoreAndPaint(colorText_, value); }
void TDiagram::SetColorPoint(TColor value) { colorPoint_ = value; }
void TDiagram::SetColorLine(TColor value) { colorLine_ = value; }
void TDiagram::SetSample(bool value) { StoreAndPaint(sample_, value); }
void TDiagram::SetXmin(double value) { StoreAndPaint(xmin_, value); }
void TDiagram::SetXmax(double value) { StoreAndPaint(xmax_, value); }
void TDiagram::SetXdiv(double value) { StoreAndPaint(xdiv_, value); }
void TDiagram::SetYmin(double value) { StoreAndPaint(ymin_, value); }
void TDiagram::SetYmax(double value) { StoreAndPaint(ymax_, value); }
void TDiagram::SetYdiv(double value) { StoreAndPaint(ydiv_, value); }

// The picture always has the control's size; a new one starts in the
// background colour until the next Paint.
void TDiagram::FitPicture()
{
    if (picture_.size() == size())
        return;
    picture_ = QImage(size(), QImage::Format_RGB32);
    if (!picture_.isNull())
        picture_.fill(ToRgb(color_));
    canvas_.SetTarget(picture_.isNull() ? nullptr : &picture_);
}

void TDiagram::Paint()
{
    FitPicture();
    // One screen update covers the whole picture, including what OnPainted
    // draws; a region per segment would cost more than the drawing.
    const bool outer = !inPaint_;
    inPaint_ = true;

    DiagramScaleState& s = SharedScale();
    s.PlotLeft = LeftMargin;
    s.PlotTop = TopMargin;
    s.PlotWidth = width() - s.PlotLeft - RightMargin;
    s.PlotHeight = height() - s.PlotTop - BottomMargin;

    canvas_.Brush.Solid = true;
    canvas_.Brush.Color = color_;
    canvas_.FillRect(0, 0, width(), height());

    canvas_.Pen.Width = GridWidth;
    canvas_.Pen.Color = colorGrid_;
    canvas_.Font.Color = colorText_;

    DrawAxes(xmin_, xmax_, xdiv_, ymin_, ymax_, ydiv_);

    if (sample_) {
        DrawLine(10, 10, 25, 25);
        DrawPoint(25, 25);
    }
    update();

    if (OnPainted)
        OnPainted(this);
    if (outer)
        inPaint_ = false;
}

void TDiagram::Invalidate()
{
    if (paintPending_)
        return;
    paintPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            paintPending_ = false;
            // A hidden diagram has nothing on screen to renew, and painting
            // it would hand the shared scale to it; showing it paints.
            if (isVisible())
                Paint();
        },
        Qt::QueuedConnection);
}

void TDiagram::DrawAxes(double xmin, double xmax, double xdiv, double ymin, double ymax, double ydiv)
{
    xdiv = EffectiveStep(xmin, xmax, xdiv);
    ydiv = EffectiveStep(ymin, ymax, ydiv);
    if (!(xmax > xmin) || !(ymax > ymin))
        return;

    DiagramScaleState& s = SharedScale();
    s.ScaleXmin = xmin;
    s.ScaleXmax = xmax;
    s.ScaleYmin = ymin;
    s.ScaleYmax = ymax;
    s.XStep = xdiv;
    s.YStep = ydiv;

    // A failure only stops the drawing where it happened.
    try {
        DrawAxisX();
        DrawAxisY();
    } catch (...) {
    }
}

void TDiagram::DrawAxisX()
{
    const DiagramScaleState& s = SharedScale();
    const int th = canvas_.TextHeight(QStringLiteral("W"));
    const int bottom = s.PlotTop + s.PlotHeight;
    canvas_.SetTextAlign(TA_CENTER);

    for (const AxisTick& tick : AxisTicks(s.ScaleXmin, s.ScaleXmax, s.XStep, XLabelField)) {
        const int px = MapX(s, tick.Value);
        canvas_.MoveTo(px, bottom);
        canvas_.LineTo(px, s.PlotTop);
        canvas_.TextOut(px, bottom + 4, tick.Label);
    }

    canvas_.MoveTo(s.PlotLeft, bottom);
    canvas_.LineTo(s.PlotLeft + s.PlotWidth, bottom);
    canvas_.TextOut(s.PlotLeft + s.PlotWidth / 2, bottom + 2 * th, captionX_);
}

void TDiagram::DrawAxisY()
{
    const DiagramScaleState& s = SharedScale();
    const int tw = canvas_.TextWidth(QStringLiteral("W"));
    const int th = canvas_.TextHeight(QStringLiteral("W"));
    canvas_.SetTextAlign(TA_BASELINE | TA_RIGHT);

    for (const AxisTick& tick : AxisTicks(s.ScaleYmin, s.ScaleYmax, s.YStep, YLabelField)) {
        const int py = MapY(s, tick.Value);
        canvas_.MoveTo(s.PlotLeft, py);
        canvas_.LineTo(s.PlotLeft + s.PlotWidth, py);
        canvas_.TextOut(s.PlotLeft - tw, py, tick.Label);
    }

    canvas_.MoveTo(s.PlotLeft, s.PlotTop);
    canvas_.LineTo(s.PlotLeft, s.PlotTop + s.PlotHeight);
    canvas_.SetTextAlign(TA_BOTTOM | TA_CENTER);
    TextOutVertical(s.PlotLeft - 2 * th, s.PlotTop + s.PlotHeight / 2, captionY_);
}

void TDiagram::TextOutVertical(int x, int y, const QString& text)
{
    if (text.isEmpty())
        return;
    canvas_.TextOutVertical(x, y, text);
}

// Four separate segments, each without its end point, so every outline pixel
// is set once and a second XOR pass takes the marker away again.
void TDiagram::DrawMarker(int px, int py)
{
    const int h = MarkerSize;
    const std::array<std::array<QPoint, 2>, 4> segments{{
        {QPoint(px, py - h), QPoint(px + h, py)},
        {QPoint(px + h, py), QPoint(px, py + h)},
        {QPoint(px, py + h), QPoint(px - h, py)},
        {QPoint(px - h, py), QPoint(px, py - h)},
    }};
    for (const auto& segment : segments)
        canvas_.Polyline(segment);
}

void TDiagram::DrawLine(double x1, double y1, double x2, double y2)
{
    canvas_.Pen.Color = colorLine_;
    const QPoint a(MapX(x1), MapY(y1));
    const QPoint b(MapX(x2), MapY(y2));
    canvas_.MoveTo(a.x(), a.y());
    canvas_.LineTo(b.x(), b.y());
    ShowArea(a, b);
}

void TDiagram::DrawPoint(double x, double y)
{
    canvas_.Pen.Color = colorPoint_;
    const QPoint p(MapX(x), MapY(y));
    DrawMarker(p.x(), p.y());
    const QPoint h(MarkerSize, MarkerSize);
    ShowArea(p - h, p + h);
}

// Drawing outside Paint shows at once, without a new axes pass.
void TDiagram::ShowArea(QPoint a, QPoint b)
{
    if (inPaint_)
        return;
    const int w = std::max(canvas_.Pen.Width, 1);
    update(QRect(a, b).normalized().adjusted(-w, -w, w, w));
}

void TDiagram::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    painter.drawImage(area.topLeft(), picture_, area);
}

void TDiagram::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FitPicture();
    // The first show delivers its resize before the show itself; that show
    // paints, once.
    if (isVisible())
        Paint();
}

void TDiagram::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Paint();
}

} // namespace tervu::controls
