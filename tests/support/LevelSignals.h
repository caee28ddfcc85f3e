// Eight constant readings that come back exact only if every bit of every
// channel does: both ends of the range, the lowest bit alone, mid-scale and
// the edges between the nibbles.
#pragma once

#include "link/simulated/SimulatedBox.h"

#include <array>
#include <cstddef>
#include <ostream>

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

} // namespace tervu::test

namespace tervu::link {

// An edge the box saw, readable in a failed expectation.
inline void PrintTo(const SimulatedBox::Edge& edge, std::ostream* os)
{
    const char* names[] = {"break", "RTS", "DTR"};
    *os << names[static_cast<int>(edge.Which)] << (edge.On ? " on" : " off");
}

} // namespace tervu::link
