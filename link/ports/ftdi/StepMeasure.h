// SPDX-License-Identifier: GPL-3.0-or-later
// The chip's real step, timed at open: the rule its byte clock follows is
// known from documents and libraries only, so the open plays idle bytes
// and times them on the host's steady clock.
#pragma once

#include "link/ports/ftdi/FtdiDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tervu::link::ftdi {

// Short runs of idle bytes and a long one; the long one's time less the
// shortest short one's cancels what does not grow with the run (the first
// and last transfer, the host's own time). 2,000 bytes
// are 20 ms at 10 us a step, long beside a USB transfer's millisecond, and
// still about 0.3 ms at 0.16 us, where the overlapped transfers let the
// chip set the pace up to the USB's own (about a byte a microsecond at full
// speed): either way far below the shortest step the box takes.
inline constexpr std::size_t ShortMeasureBytes = 200;
inline constexpr int ShortMeasureRuns = 3;
inline constexpr std::size_t LongMeasureBytes = 2000;

struct StepMeasurement {
    bool Ok = false;
    std::int64_t StepNs = 0; // when Ok
    std::string Why;         // when not
};

// Plays idle bytes (pins as they are) and times them.
StepMeasurement MeasureStep(FtdiDevice& device, std::uint8_t pins);

// "10.0 µs" for 10,000 ns.
std::string StepText(std::int64_t ns);

} // namespace tervu::link::ftdi
