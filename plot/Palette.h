// SPDX-License-Identifier: GPL-3.0-or-later
// The eight channels' colours: the Okabe-Ito set, which stays apart for the
// common forms of colour blindness, on a white plot.
#pragma once

#include <QColor>

#include <array>

namespace tervu::plot {

struct ChannelColour {
    QRgb Rgb;
    const char* Why;
};

inline constexpr std::array<ChannelColour, 8> Palette{{
    {0xff0072b2, "blue: darkest of the hues, the first channel reads best"},
    {0xffd55e00, "vermillion: apart from blue for every kind of colour vision"},
    {0xff009e73, "bluish green: tells from vermillion where red-green vision is weak"},
    {0xffcc79a7, "reddish purple: light, apart from the three before in lightness"},
    {0xffe69f00, "orange: apart from vermillion in lightness"},
    {0xff56b4e9, "sky blue: apart from blue in lightness"},
    {0xff000000, "black: no hue at all"},
    {0xffc4b000, "yellow, darkened from the set's F0E442 so that it shows on white"},
}};

// The colour of channel column c (0..7); columns beyond wrap round.
QColor ChannelColor(int column);

} // namespace tervu::plot
