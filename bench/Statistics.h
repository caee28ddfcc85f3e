// SPDX-License-Identifier: GPL-3.0-or-later
// The best of the repetitions, reported beside the median: on a shared
// machine every disturbance only adds time, so the fastest run is the closest
// to what the code itself costs.
#pragma once

#include <algorithm>
#include <vector>

namespace tervu::bench {

inline double Best(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

} // namespace tervu::bench
