// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/amm.h"

#include "controls/Canvas.h"
#include "controls/MeterGeometry.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cstring>

namespace tervu::controls {

TAnal::TAnal(QWidget* parent)
    : QWidget(parent),
      bkColor_(clWindow),
      bbColor_(clInactiveCaption),
      needleColor_(clBlack),
      scale_(QStringLiteral("0;1;2;3;4;5")),
      caption_(QStringLiteral("Volt")),
      frameCanvas_(&frame_)
{
    frameCanvas_.SetTextAlign(TA_CENTER | TA_TOP);
    // The meter paints every pixel it owns, so nothing beneath it needs
    // repainting when it redraws (eight times per overview tick).
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    resize(190, 145);
}

template <typename T, typename Accept>
void TAnal::Assign(T& field, const T& value, Accept accept, ScalePicture picture)
{
    if (value == field || !accept(value))
        return;
    field = value;
    if (picture == ScalePicture::Drop)
        scalePicture_ = QImage();
    repaint(); // at once, not at some later paint event
}

namespace {

constexpr auto kAlways = [](const auto&) { return true; };

} // namespace

void TAnal::SetBKColor(TColor c)
{
    Assign(bkColor_, c, kAlways);
}

void TAnal::SetBBColor(TColor c)
{
    Assign(bbColor_, c, kAlways);
}

void TAnal::SetNeedleColor(TColor c)
{
    Assign(needleColor_, c, kAlways);
}

void TAnal::SetValue(int v)
{
    // Only the needle and the readout follow the value.
    Assign(value_, v, kAlways, ScalePicture::Keep);
}

void TAnal::SetMax(int m)
{
    // Max > 1 keeps the needle angle free of a division by zero.
    Assign(max_, m, [](int x) { return x > 1; });
}

void TAnal::SetMinor(int m)
{
    Assign(minor_, m, [](int x) { return x >= 0 && x <= 10; });
}

void TAnal::SetScale(const QString& s)
{
    Assign(scale_, s, [](const QString& x) { return x.size() > 2; });
}

void TAnal::SetCaption(const QString& s)
{
    Assign(caption_, s, kAlways);
}

void TAnal::SetStale(bool stale)
{
    // The veil goes over the finished picture; the kept scale stays.
    Assign(stale_, stale, kAlways, ScalePicture::Keep);
}

namespace {

// The canvas's default font and text colour, every text top-centred.
Canvas MeterCanvas(QImage* image)
{
    Canvas canvas(image);
    canvas.SetTextAlign(TA_CENTER | TA_TOP);
    return canvas;
}

} // namespace

QImage TAnal::NewPicture() const
{
    if (width() <= 0 || height() <= 0)
        return {};
    // The dial and the band together cover every pixel, so no clearing.
    return QImage(width(), height(), QImage::Format_RGB32);
}

QImage TAnal::Render() const
{
    QImage image = NewPicture();
    if (image.isNull())
        return image;
    Canvas canvas = MeterCanvas(&image);
    const MeterGeometry g = ComputeMeterGeometry(width(), height());
    DrawScale(canvas, g);
    DrawMoving(canvas, g);
    DrawVeil(image);
    return image;
}

QImage TAnal::Picture()
{
    // A picture of another size is one from before a resize; a hidden
    // meter gets no resize event, so the size itself is the test.
    if (scalePicture_.size() != size()) {
        scalePicture_ = NewPicture();
        if (scalePicture_.isNull())
            return {};
        Canvas canvas = MeterCanvas(&scalePicture_);
        DrawScale(canvas, ComputeMeterGeometry(width(), height()));
        frame_ = NewPicture();
    }
    // Always the same image, so its memory and paint engine are reused.
    std::memcpy(frame_.bits(), scalePicture_.constBits(), static_cast<std::size_t>(frame_.sizeInBytes()));
    DrawMoving(frameCanvas_, ComputeMeterGeometry(width(), height()));
    DrawVeil(frame_);
    return frame_;
}

void TAnal::DrawVeil(QImage& image) const
{
    if (!stale_)
        return;
    QPainter painter(&image);
    painter.fillRect(image.rect(), StaleVeil());
}

void TAnal::DrawScale(Canvas& canvas, const MeterGeometry& g) const
{
    const QStringList labels = ScaleLabels(scale_);
    const int n = MajorIntervals(scale_);

    canvas.Pen.Color = bkColor_;
    canvas.Brush.Color = bkColor_;
    canvas.Brush.Solid = true;
    canvas.Rectangle(0, 0, width(), g.s);

    canvas.TextOut(g.cx, g.s - 20, caption_);

    canvas.Pen.Color = clBlack;
    const auto line = [&canvas, &g](double theta, long double from, long double to) {
        const QPoint a = ScalePoint(g, theta, from);
        const QPoint b = ScalePoint(g, theta, to);
        canvas.MoveTo(a.x(), a.y());
        canvas.LineTo(b.x(), b.y());
    };
    for (int k = 0; k <= n; ++k) {
        const double theta = MajorTickAngle(k, n);
        line(theta, kTickInner, kRim);
        const QPoint anchor = ScalePoint(g, theta, kLabel);
        canvas.TextOut(anchor.x(), anchor.y(), labels.at(k));
        for (const double minorTheta : MinorTickAngles(theta, n, minor_))
            line(minorTheta, kMinorOuter, kTickInner);
    }
}

void TAnal::DrawMoving(Canvas& canvas, const MeterGeometry& g) const
{
    canvas.Pen.Color = needleColor_;
    const QPoint tip = ScalePoint(g, NeedleAngle(value_, max_), kRim);
    canvas.MoveTo(g.cx, g.cy);
    canvas.LineTo(tip.x(), tip.y());

    canvas.Brush.Color = bbColor_;
    canvas.Brush.Solid = true;
    canvas.Pen.Color = bbColor_;
    canvas.Rectangle(0, g.s, width(), height());

    canvas.TextOut(g.cx, g.s + 20, QString::number(value_));
}

void TAnal::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    ++paintCount_;
    QPainter painter(this);
    painter.drawImage(0, 0, Picture());
}

void TAnal::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
        // System colours and the face may have changed with the desktop.
        scalePicture_ = QImage();
        frameCanvas_.Font.Face = DefaultCanvasFont();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

} // namespace tervu::controls
