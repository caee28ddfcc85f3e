// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/Canvas.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace tervu::controls {

// Draws lines, rectangles and text into a QImage that the caller supplies and this code never
// deletes. Lines and outlines end in Plot and areas in Fill; both write scan lines as 32-bit
// pixels, so the image needs a 32-bit format, while text goes through a QPainter. Pen, Brush and
// Font are read at each call, so they must be set before drawing. Without a target nothing is
// drawn, but the pen position still moves and text can still be measured.
QFont DefaultCanvasFont(const QString& family)
{
    QFont f(family);
    f.setPixelSize(11);
    f.setStyleHint(QFont::SansSerif);
    // Aliased glyphs, as the classic desktop drew them, keep pictures exact.
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

Canvas::Canvas(QImage* target) : target_(target)
{
    Font.Face = DefaultCanvasFont();
}

void Canvas::MoveTo(int x, int y)
{
    penPos_ = QPoint(x, y);
}

void Canvas::Plot(int x, int y, QRgb pen)
{
    if (target_ == nullptr)
        return;
    // The pen is a square of w pixels around the point: width 3 at x = 10 covers 9 to 11, width 2
    // covers 10 and 11.
    const int w = Pen.Width < 1 ? 1 : Pen.Width;
    const int x0 = x - (w - 1) / 2;
    const int y0 = y - (w - 1) / 2;
    for (int py = y0; py < y0 + w; ++py) {
        if (py < 0 || py >= target_->height())
            continue;
        auto* line = reinterpret_cast<QRgb*>(target_->scanLine(py));
        for (int px = x0; px < x0 + w; ++px) {
            if (px < 0 || px >= target_->width())
                continue;
            // XOR leaves alpha out and sets it opaque again, so a second pass restores the colour
            // without making the pixel transparent.
            line[px] = Pen.Mode == PenMode::Xor ? (line[px] ^ (pen & 0x00FFFFFFu)) | 0xFF000000u : pen;
        }
    }
}

void Canvas::LineTo(int x, int y)
{
    // Bresenham from the pen position; the end point is not drawn.
    int x0 = penPos_.x();
    int y0 = penPos_.y();
    // The pen moves before the early return, so a line that is skipped still leaves the next one
    // starting at the right point.
    penPos_ = QPoint(x, y);
    if (target_ == nullptr || OutsideOnOneSide(QPoint(x0, y0), penPos_))
        return;
    const QRgb pen = ToRgb(Pen.Color);
    const int dx = std::abs(x - x0);
    const int dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    // From (0, 0) to (4, 2) err starts at 2 and the loop plots (0, 0), (1, 1), (2, 1) and (3, 2).
    // Both tests below use the same e2, although the first may already have changed err.
    int err = dx + dy;
    while (x0 != x || y0 != y) {
        Plot(x0, y0, pen);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

bool Canvas::OutsideOnOneSide(QPoint a, QPoint b) const
{
    // A line whose ends both lie beyond the same edge cannot touch the
    // picture; walking its pixels would only cost time.
    const int m = std::max(Pen.Width, 1);
    const int w = target_->width();
    const int h = target_->height();
    return (a.x() < -m && b.x() < -m) || (a.y() < -m && b.y() < -m) || (a.x() >= w + m && b.x() >= w + m)
           || (a.y() >= h + m && b.y() >= h + m);
}

void Canvas::Polyline(std::span<const QPoint> points)
{
    if (points.empty())
        return;
    // A single point draws nothing, and the caller's pen position is put back at the end.
    const QPoint saved = penPos_;
    MoveTo(points[0].x(), points[0].y());
    for (std::size_t i = 1; i < points.size(); ++i)
        LineTo(points[i].x(), points[i].y());
    penPos_ = saved;
}

void Canvas::Fill(int left, int top, int right, int bottom, PenMode mode)
{
    if (target_ == nullptr || !Brush.Solid)
        return;
    const QRgb c = ToRgb(Brush.Color);
    // Clipping the bounds first spares the inner loop a test per pixel; an empty or reversed
    // rectangle simply runs no loop.
    const int x0 = std::max(left, 0);
    const int x1 = std::min(right, target_->width());
    for (int y = std::max(top, 0); y < std::min(bottom, target_->height()); ++y) {
        auto* line = reinterpret_cast<QRgb*>(target_->scanLine(y));
        for (int x = x0; x < x1; ++x)
            line[x] = mode == PenMode::Xor ? (line[x] ^ (c & 0x00FFFFFFu)) | 0xFF000000u : c;
    }
}

void Canvas::FillRect(int left, int top, int right, int bottom)
{
    Fill(left, top, right, bottom, PenMode::Copy);
}

void Canvas::Rectangle(int left, int top, int right, int bottom)
{
    if (right <= left || bottom <= top)
        return;
    // A wider pen would reach past the rectangle's edges, so only a one-pixel outline can be
    // merged into the block.
    if (Pen.Mode == PenMode::Copy && Pen.Width <= 1 && Brush.Solid && Pen.Color == Brush.Color) {
        // Outline and inside alike: one block, far cheaper than pixel by pixel.
        Fill(left, top, right, bottom, PenMode::Copy);
        return;
    }
    // The inside mixes like the pen, as GDI does, so an XOR rectangle drawn
    // twice leaves no trace.
    Fill(left + 1, top + 1, right - 1, bottom - 1, Pen.Mode);
    // Every outline pixel exactly once, also for rectangles one pixel wide
    // or high, or XOR would cancel parts of the outline.
    const int lastX = right - 1;
    const int lastY = bottom - 1;
    const QRgb pen = ToRgb(Pen.Color);
    for (int x = left; x <= lastX; ++x) {
        Plot(x, top, pen);
        if (lastY != top)
            Plot(x, lastY, pen);
    }
    // The rows above already hold the corners, so the columns leave them out. For [2, 5) x [1, 4)
    // the rows draw six pixels and the columns two, around one inside pixel.
    for (int y = top + 1; y < lastY; ++y) {
        Plot(left, y, pen);
        if (lastX != left)
            Plot(lastX, y, pen);
    }
}

int Canvas::TextWidth(const QString& text) const
{
    return QFontMetrics(Font.Face).horizontalAdvance(text);
}

namespace {

struct CellMetrics {
    int Height;
    int Ascent; // baseline below the cell's top
};

CellMetrics Cell(const struct Font& font, const QFontMetrics& fm)
{
    // With a face 13 high, ascent 10 and CellHeight 16, extra is 3: the cell is 16 high with its
    // baseline at 11, the odd pixel going below.
    const int extra = std::max(font.CellHeight - fm.height(), 0);
    return {fm.height() + extra, fm.ascent() + extra / 2};
}

} // namespace

int Canvas::TextHeight(const QString& text) const
{
    Q_UNUSED(text);
    return Cell(Font, QFontMetrics(Font.Face)).Height;
}

void Canvas::TextOut(int x, int y, const QString& text)
{
    DrawText(x, y, text, false);
}

void Canvas::TextOutVertical(int x, int y, const QString& text)
{
    if (!text.isEmpty())
        DrawText(x, y, text, true);
}

void Canvas::DrawText(int x, int y, const QString& text, bool vertical)
{
    if (target_ == nullptr)
        return;
    const QFontMetrics fm(Font.Face);
    const int w = fm.horizontalAdvance(text);
    const CellMetrics cellMetrics = Cell(Font, fm);
    const int h = cellMetrics.Height;

    // The cell in text coordinates, relative to the reference point.
    int left = 0;
    // TA_CENTER contains the bit of TA_RIGHT, and TA_BASELINE that of TA_BOTTOM, so the wider flag
    // is compared in full and first.
    if ((align_ & TA_CENTER) == TA_CENTER)
        left = -w / 2;
    else if ((align_ & TA_RIGHT) != 0)
        left = -w;
    int top = 0;
    if ((align_ & TA_BASELINE) == TA_BASELINE)
        top = -cellMetrics.Ascent;
    else if ((align_ & TA_BOTTOM) != 0)
        top = -h;

    QPainter p(target_);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    // With the origin on the reference point, the turn leaves the cell arithmetic unchanged:
    // centred vertical text 40 wide runs from y + 20 up to y - 20.
    p.translate(x, y);
    if (vertical)
        p.rotate(-90.0);
    const QRect cell(left, top, w, h);
    if (Brush.Solid)
        p.fillRect(cell, ToQColor(Brush.Color));
    p.setFont(Font.Face);
    p.setPen(ToQColor(Font.Color));
    // drawText takes the baseline, not the top, hence the ascent; with TA_BASELINE the two cancel
    // and the baseline falls on y.
    p.drawText(QPoint(left, top + cellMetrics.Ascent), text);
}

void Canvas::SetPixel(int x, int y, TColor color)
{
    if (target_ != nullptr && x >= 0 && y >= 0 && x < target_->width() && y < target_->height())
        target_->setPixel(x, y, ToRgb(color));
}

} // namespace tervu::controls
