// SPDX-License-Identifier: GPL-3.0-or-later
// A port that can play a whole sequence of line steps as one exchange with
// its hardware (an FTDI chip in synchronous bit-bang mode), instead of one
// request per line change. A platform that is one returns itself from
// Platform::Batch().
#pragma once

#include "link/Conversion.h"
#include "link/Platform.h"

#include <span>

namespace tervu::link {

class BatchPort {
public:
    virtual ~BatchPort() = default;

    // Plays the steps in order on the port h; samples[i] gets CTS as the
    // i-th SampleCts step found it (samples holds at least SampleCount
    // entries). The lines must see the same changes in the same order as
    // from one call per step. False if any part of it failed: the samples
    // then say nothing.
    virtual bool PlaySteps(Handle h, std::span<const Step> steps, std::span<bool> samples) = 0;
};

} // namespace tervu::link
