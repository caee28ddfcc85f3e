#include "link/ports/ftdi/SyncBitBang.h"

namespace tervu::link::ftdi {

EncodedSteps EncodeSteps(std::span<const Step> steps, LineLevels start, int stepUs)
{
    EncodedSteps out;
    out.Bytes.reserve(steps.size() + 4);
    LineLevels lines = start;
    for (const Step& step : steps) {
        switch (step.What) {
        case Action::SetData:
            lines.Rts = step.Value != 0;
            out.Bytes.push_back(PinsFor(lines));
            break;
        case Action::SetClock:
            lines.Dtr = step.Value != 0;
            out.Bytes.push_back(PinsFor(lines));
            break;
        case Action::SampleCts:
            out.SampleAt.push_back(out.Bytes.size());
            out.Bytes.push_back(PinsFor(lines));
            break;
        case Action::WaitUs: {
            const int idle = stepUs > 0 ? (step.Value + stepUs - 1) / stepUs : step.Value;
            for (int i = 0; i < idle; ++i)
                out.Bytes.push_back(PinsFor(lines));
            break;
        }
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
