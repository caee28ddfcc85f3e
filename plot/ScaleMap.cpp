// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/ScaleMap.h"

#include <cmath>

namespace tervu::plot {

// The absolute slope, so a flipped axis gives a positive value; no pixels give 0.
double ScaleMap::ValuePerPixel() const
{
    return P1 == P0 ? 0.0 : std::fabs((V1 - V0) / (P1 - P0));
}

} // namespace tervu::plot
