// SPDX-License-Identifier: GPL-3.0-or-later
// A GDI-style drawing surface over a QImage. Pixel rules: a line covers its
// first point and stops one short of the second; rectangles cover
// [left, right) x [top, bottom); XOR mode XORs pixel values with the pen
// colour; text stands on an opaque cell in the brush colour.
#pragma once

#include "controls/Colors.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QString>

#include <span>

namespace tervu::controls {

enum class PenMode { Copy, Xor };

// Text alignment flags, combinable as in GDI.
inline constexpr unsigned TA_LEFT = 0;
inline constexpr unsigned TA_TOP = 0;
inline constexpr unsigned TA_RIGHT = 2;
inline constexpr unsigned TA_CENTER = 6;
inline constexpr unsigned TA_BOTTOM = 8;
inline constexpr unsigned TA_BASELINE = 24;

struct Pen {
    TColor Color = clBlack;
    int Width = 1;
    PenMode Mode = PenMode::Copy;
};

struct Brush {
    TColor Color = clWindow;
    bool Solid = true; // a clear brush fills nothing and leaves text transparent
};

struct Font {
    QFont Face;
    TColor Color = clWindowText;
    // Height of a text's cell in pixels when the face's own is smaller; the
    // glyphs keep their baseline in the middle of the extra room.
    int CellHeight = 0;
};

// The canvas default font: 8 points at 96 dpi, 11 pixels.
QFont DefaultCanvasFont(const QString& family = QStringLiteral("MS Sans Serif"));

class Canvas {
public:
    explicit Canvas(QImage* target = nullptr);

    void SetTarget(QImage* target) { target_ = target; }
    QImage* Target() const { return target_; }

    struct Pen Pen;
    struct Brush Brush;
    struct Font Font;

    void SetTextAlign(unsigned align) { align_ = align; }
    unsigned TextAlign() const { return align_; }

    QPoint PenPos() const { return penPos_; }
    void MoveTo(int x, int y);
    // Draws from the pen position up to, not including, (x, y).
    void LineTo(int x, int y);
    // Each segment leaves out its end point.
    void Polyline(std::span<const QPoint> points);
    // Outline in the pen, inside in the brush; covers [l, r) x [t, b).
    // Both follow the pen mode; the pen position stays.
    void Rectangle(int left, int top, int right, int bottom);
    // Brush only, no outline, always copied.
    void FillRect(int left, int top, int right, int bottom);

    void TextOut(int x, int y, const QString& text);
    // Text reading upward; the alignment refers to the unturned text.
    void TextOutVertical(int x, int y, const QString& text);
    int TextWidth(const QString& text) const;
    int TextHeight(const QString& text) const;

    void SetPixel(int x, int y, TColor color);

private:
    void Plot(int x, int y, QRgb pen);
    bool OutsideOnOneSide(QPoint a, QPoint b) const;
    void Fill(int left, int top, int right, int bottom, PenMode mode);
    void DrawText(int x, int y, const QString& text, bool vertical);

    QImage* target_ = nullptr;
    QPoint penPos_;
    unsigned align_ = TA_LEFT | TA_TOP;
};

} // namespace tervu::controls
