// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/Palette.h"

namespace tervu::plot {

// Wraps any column into the palette, negative ones too: 9 gives entry 1, -1 entry 7.
QColor ChannelColor(int column)
{
    const int n = static_cast<int>(Palette.size());
    return QColor::fromRgba(Palette[static_cast<std::size_t>(((column % n) + n) % n)].Rgb);
}

} // namespace tervu::plot
