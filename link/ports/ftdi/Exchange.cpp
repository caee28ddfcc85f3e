// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/ftdi/Exchange.h"

#include <algorithm>
#include <chrono>

namespace tervu::link::ftdi {

ExchangeResult FtdiDevice::Play(std::span<const std::uint8_t> out, std::span<std::uint8_t> returned)
{
    return Exchange(*this, out, returned);
}

std::int64_t FtdiDevice::NowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

ExchangeResult Exchange(FtdiDevice& device, std::span<const std::uint8_t> out, std::span<std::uint8_t> returned,
                        std::size_t window)
{
    if (returned.size() < out.size())
        return {false, "no room for the samples"};
    std::size_t written = 0;
    std::size_t read = 0;
    int empty = 0;
    while (read < out.size()) {
        const std::size_t outstanding = written - read;
        if (written < out.size() && outstanding < window) {
            const std::size_t n = std::min(out.size() - written, window - outstanding);
            if (!device.Write(out.subspan(written, n)))
                return {false, device.LastError()};
            written += n;
        }
        const int got = device.Read(returned.subspan(read, written - read));
        if (got < 0)
            return {false, device.LastError()};
        if (got == 0) {
            if (++empty >= MaxEmptyReads)
                return {false, "the chip stopped answering (" + std::to_string(out.size() - read) + " of "
                                   + std::to_string(out.size()) + " samples missing)"};
            continue;
        }
        empty = 0;
        read += static_cast<std::size_t>(got);
    }
    return {true, {}};
}

} // namespace tervu::link::ftdi
