// SPDX-License-Identifier: GPL-3.0-or-later
// The linear map between an axis' values and pixels, both ways. Pure.
#pragma once

namespace tervu::plot {

struct ScaleMap {
    double V0 = 0, V1 = 1; // values at the two ends
    double P0 = 0, P1 = 1; // pixels at the two ends (P1 < P0 for a value axis going up)

    double ToPixel(double v) const { return V1 == V0 ? P0 : P0 + (v - V0) * (P1 - P0) / (V1 - V0); }
    double ToValue(double p) const { return P1 == P0 ? V0 : V0 + (p - P0) * (V1 - V0) / (P1 - P0); }
    // Value per pixel (positive).
    double ValuePerPixel() const;
};

} // namespace tervu::plot
