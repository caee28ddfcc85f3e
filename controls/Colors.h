// SPDX-License-Identifier: GPL-3.0-or-later
// Colour values as the instrument controls and the window layout use them:
// 32 bits with red in the low byte, or a system colour name that follows the
// running desktop's palette.
#pragma once

#include <QColor>
#include <QPalette>
#include <QRgb>

#include <cstdint>

namespace tervu::controls {

using TColor = std::uint32_t;

inline constexpr TColor RGBColor(int r, int g, int b)
{
    return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;

// System colours carry the high bit and the palette index in the low byte.
inline constexpr TColor clActiveCaption = 0x80000002;
inline constexpr TColor clInactiveCaption = 0x80000003;
inline constexpr TColor clWindow = 0x80000005;
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clBtnFace = 0x8000000F;

constexpr bool IsSystemColor(TColor c)
{
    return (c & 0xFF000000u) == 0x80000000u;
}

// The light scheme the window's colours were chosen against, complete in
// every role and group so that no desktop theme shows through.
QPalette LightPalette();

// Laid over a meter or bar whose reading is stale: the face colour, mostly
// opaque, so that the picture stays legible but cannot pass for live.
QColor StaleVeil();

// Resolves system colours through the application palette.
QRgb ToRgb(TColor c);
QColor ToQColor(TColor c);
TColor FromQColor(const QColor& c);

} // namespace tervu::controls
