// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/StepMeasure.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tervu::link::ftdi {

StepMeasurement MeasureStep(FtdiDevice& device, std::uint8_t pins)
{
    const auto play = [&](std::size_t bytes, std::int64_t& took) {
        const std::vector<std::uint8_t> out(bytes, pins);
        std::vector<std::uint8_t> in(out.size());
        const std::int64_t start = device.NowNs();
        const ExchangeResult played = device.Play(out, in);
        took = device.NowNs() - start;
        return played;
    };
    // Delays of the host (another program's turn, the machine's load) only
    // ever lengthen a run. The shortest of a few short runs is the one
    // least delayed; a delay in the long run makes the step look longer,
    // never shorter, so a chip too fast cannot pass for a slow one.
    std::int64_t shortest = 0;
    for (int i = 0; i < ShortMeasureRuns; ++i) {
        std::int64_t took = 0;
        const ExchangeResult played = play(ShortMeasureBytes, took);
        if (!played.Ok)
            return {false, 0, played.Why};
        shortest = i == 0 ? took : std::min(shortest, took);
    }
    std::int64_t longer = 0;
    const ExchangeResult played = play(LongMeasureBytes, longer);
    if (!played.Ok)
        return {false, 0, played.Why};
    const std::int64_t extra = longer - shortest;
    const auto bytes = static_cast<std::int64_t>(LongMeasureBytes - ShortMeasureBytes);
    // A longer run that took no longer says only that the chip is faster
    // than the clock can tell: the fastest step there could be.
    return {true, extra > 0 ? extra / bytes : 0, {}};
}

std::string StepText(std::int64_t ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f \xC2\xB5s", static_cast<double>(ns) / 1000.0);
    return text;
}

} // namespace tervu::link::ftdi
