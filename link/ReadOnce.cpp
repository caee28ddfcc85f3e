// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ReadOnce.h"

#include "link/ConsoleText.h"
#include "link/Tervuhard.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

namespace tervu::link {

namespace {

ReadResult Failure(std::string message, std::string note = {})
{
    return ReadResult{1, {}, std::move(message), std::move(note)};
}

std::string LinesFailed(const std::string& device, const std::string& when)
{
    return device + ": the port refused a line request " + when
        + " (adapter unplugged?); no readings";
}

// The port's line as the conversions left it: a settle raised after late
// status, a quirk suspected.
std::string AdapterAfter(const ReadPort& port)
{
    return port.AdapterNow ? port.AdapterNow() : port.Adapter;
}

} // namespace

ReadResult ReadOnce(const ReadPort& port)
{
    Tervuhard::LineFailure(); // whatever went before is not ours
    if (Tervuhard::OpenPort(port.Settings) <= 0) {
        const std::string why = port.WhyNotOpened ? port.WhyNotOpened() : port.Device + ": cannot be opened";
        return Failure("cannot open " + why);
    }
    // Without break the box has no supply, so conversions would read nothing.
    if (Tervuhard::LineFailure())
        return Failure(LinesFailed(port.Device, "while opening it"), port.Adapter);

    std::string line;
    for (int channel = 1; channel <= 8; ++channel) {
        std::int32_t reading = 0;
        Tervuhard::ReadChannels(std::span<const int>(&channel, 1), std::span<std::int32_t>(&reading, 1), port.Stop);
        if (port.Stop != nullptr && port.Stop->load())
            return Failure(port.Device + ": stopped before the readings were taken; no readings", AdapterAfter(port));
        if (Tervuhard::LineFailure()) {
            const std::string& refused = Tervuhard::FailureReason();
            return Failure(refused.empty()
                               ? LinesFailed(port.Device, "in the conversion of channel " + std::to_string(channel))
                               : port.Device + ": " + refused,
                           AdapterAfter(port));
        }
        if (channel > 1)
            line += '\t';
        line += std::to_string(reading);
    }
    line += '\n';
    return ReadResult{0, std::move(line), {}, AdapterAfter(port)};
}

int ReadAndPrint(const std::string& program, const ReadPort& port)
{
    const ReadResult result = ReadOnce(port);
    if (!result.Note.empty())
        WriteText(stderr, program + ": " + Printable(result.Note) + "\n");
    if (result.ExitCode != 0) {
        WriteText(stderr, program + ": " + Printable(result.Message) + "\n");
        return result.ExitCode;
    }
    // Readings that went nowhere (a full disk, a closed stream) are no
    // reading.
    if (!WriteText(stdout, result.Line)) {
        WriteText(stderr, program + ": cannot write the readings to standard output: "
                              + std::strerror(WriteError(stdout)) + "\n");
        return 1;
    }
    return 0;
}

} // namespace tervu::link
