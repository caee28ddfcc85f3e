// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/SyncBitBang.h"

#include <algorithm>

namespace tervu::link::ftdi {

namespace {

// Bytes that last at least ns at stepNs a byte.
std::size_t BytesFor(std::int64_t ns, std::int64_t stepNs)
{
    return static_cast<std::size_t>((ns + stepNs - 1) / stepNs);
}

} // namespace

EncodedSteps EncodeSteps(std::span<const Step> steps, LineLevels start, std::int64_t stepNs)
{
    if (stepNs <= 0)
        stepNs = StepNanoseconds;
    EncodedSteps out;
    out.Bytes.reserve(steps.size() + 4);
    const std::size_t hold = std::max<std::size_t>(1, BytesFor(LineHoldNanoseconds, stepNs));
    const std::size_t settle = std::max<std::size_t>(1, BytesFor(ReceiverDelayNanoseconds, stepNs));
    LineLevels lines = start;
    // The byte that last moved the clock: a sample waits for the box's
    // answer to come back through the cable after it.
    std::size_t clockMoved = 0;
    bool clockMovedAny = false;
    const auto change = [&](LineLevels to) {
        lines = to;
        out.Bytes.insert(out.Bytes.end(), hold, PinsFor(lines));
    };
    for (const Step& step : steps) {
        switch (step.What) {
        case Action::SetData: {
            LineLevels to = lines;
            to.Rts = step.Value != 0;
            change(to);
            break;
        }
        case Action::SetClock: {
            LineLevels to = lines;
            to.Dtr = step.Value != 0;
            clockMoved = out.Bytes.size();
            clockMovedAny = true;
            change(to);
            break;
        }
        case Action::SampleCts:
            // The sample is read as its byte begins: settle bytes after the
            // clock's byte began.
            while (clockMovedAny && out.Bytes.size() < clockMoved + settle)
                out.Bytes.push_back(PinsFor(lines));
            out.SampleAt.push_back(out.Bytes.size());
            out.Bytes.push_back(PinsFor(lines));
            break;
        case Action::WaitUs:
            out.Bytes.insert(out.Bytes.end(), BytesFor(std::int64_t{step.Value} * 1000, stepNs), PinsFor(lines));
            break;
        }
    }
    out.End = lines;
    return out;
}

bool DecodeSamples(const EncodedSteps& encoded, std::span<const std::uint8_t> returned, std::span<bool> samples)
{
    if (returned.size() < encoded.Bytes.size() || samples.size() < encoded.SampleAt.size())
        return false;
    for (std::size_t i = 0; i < encoded.SampleAt.size(); ++i)
        samples[i] = CtsOn(returned[encoded.SampleAt[i]]);
    return true;
}

} // namespace tervu::link::ftdi
