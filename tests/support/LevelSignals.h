// SPDX-License-Identifier: GPL-3.0-or-later
// Eight constant readings that come back exact only if every bit of every
// channel does: both ends of the range, the lowest bit alone, mid-scale and
// the edges between the nibbles. And reading them back through the link.
#pragma once

#include "link/Tervuhard.h"
#include "link/simulated/SimulatedBox.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace tervu::test {

inline constexpr std::array<int, 8> Levels{0, 1, 1000, 2048, 4095, 15, 16, 4080};

// The box's channels held at Levels.
inline link::SignalSet LevelSignals()
{
    link::SignalSet signalSet;
    for (std::size_t i = 0; i < Levels.size(); ++i)
        signalSet[i].Level = Levels[i];
    return signalSet;
}

inline const std::vector<int> AllChannels{1, 2, 3, 4, 5, 6, 7, 8};

// The eight readings of one call through the link; -1 where none came.
inline std::vector<std::int32_t> ReadAll()
{
    std::vector<std::int32_t> readings(8, -1);
    Tervuhard::ReadChannels(AllChannels, readings);
    return readings;
}

} // namespace tervu::test

namespace tervu::link {

// An edge the box saw, readable in a failed expectation.
inline void PrintTo(const SimulatedBox::Edge& edge, std::ostream* os)
{
    const char* names[] = {"break", "RTS", "DTR"};
    *os << names[static_cast<int>(edge.Which)] << (edge.On ? " on" : " off");
}

} // namespace tervu::link
