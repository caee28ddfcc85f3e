#include "controls/amm.h"

#include "controls/Canvas.h"
#include "controls/MeterGeometry.h"

#include <QPaintEvent>
#include <QPainter>

namespace tervu::controls {

TAnal::TAnal(QWidget* parent)
    : QWidget(parent),
      bkColor_(clWindow),
      bbColor_(clInactiveCaption),
      needleColor_(clBlack),
      scale_(QStringLiteral("0;1;2;3;4;5")),
      caption_(QStringLiteral("Volt"))
{
    // The meter paints every pixel it owns, so nothing beneath it needs
    // repainting when it redraws (eight times per overview tick).
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    resize(190, 145);
}

template <typename T, typename Accept>
void TAnal::Assign(T& field, const T& value, Accept accept)
{
    if (value == field || !accept(value))
        return;
    field = value;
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
    Assign(value_, v, kAlways);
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

QImage TAnal::Render() const
{
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return {};

    // The dial and the band together cover every pixel, so no clearing.
    QImage image(w, h, QImage::Format_RGB32);
    Canvas canvas(&image);
    canvas.Font.Face = DefaultCanvasFont();
    canvas.Font.Color = clWindowText;

    const QString scale = scale_;
    const QStringList labels = ScaleLabels(scale);
    const int n = MajorIntervals(scale);
    const MeterGeometry g = ComputeMeterGeometry(w, h);

    canvas.SetTextAlign(TA_CENTER | TA_TOP);

    canvas.Pen.Color = bkColor_;
    canvas.Brush.Color = bkColor_;
    canvas.Brush.Solid = true;
    canvas.Rectangle(0, 0, w, g.s);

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

    canvas.Pen.Color = needleColor_;
    const QPoint tip = ScalePoint(g, NeedleAngle(value_, max_), kRim);
    canvas.MoveTo(g.cx, g.cy);
    canvas.LineTo(tip.x(), tip.y());

    canvas.Brush.Color = bbColor_;
    canvas.Pen.Color = bbColor_;
    canvas.Rectangle(0, g.s, w, h);

    canvas.TextOut(g.cx, g.s + 20, QString::number(value_));
    return image;
}

void TAnal::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    ++paintCount_;
    QPainter painter(this);
    painter.drawImage(0, 0, Render());
}

} // namespace tervu::controls
