// SPDX-License-Identifier: GPL-3.0-or-later
// Settings strings such as "COM1:1200,N,8,1": the parser must never crash,
// must leave the record alone when it refuses a string, and what it accepts
// must read back the same when written out in the canonical form.
#include "link/CommSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using tervu::link::Dcb;
using tervu::link::ParityKind;
using tervu::link::StopBitsKind;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

std::string Canonical(const Dcb& dcb)
{
    static constexpr char Parities[] = {'N', 'E', 'O', 'M', 'S'};
    static constexpr const char* StopBits[] = {"1", "1.5", "2"};
    return "COM1:" + std::to_string(dcb.BaudRate) + "," + Parities[static_cast<int>(dcb.Parity)] + ","
        + std::to_string(dcb.ByteSize) + "," + StopBits[static_cast<int>(dcb.StopBits)];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string settings(reinterpret_cast<const char*>(data), size);
    // A record no accepted string can produce in full, so every change shows.
    constexpr Dcb Before{4800, ParityKind::Odd, 6, StopBitsKind::Two, 0x12345678u};

    Dcb dcb = Before;
    if (!tervu::link::ParseCommSettings(settings, dcb)) {
        Require(dcb == Before);
        return 0;
    }
    Require(dcb.Flags == Before.Flags);
    Require(dcb.BaudRate > 0);
    Require(dcb.ByteSize >= 5 && dcb.ByteSize <= 8);
    Require(static_cast<int>(dcb.Parity) >= 0 && static_cast<int>(dcb.Parity) <= 4);
    Require(static_cast<int>(dcb.StopBits) >= 0 && static_cast<int>(dcb.StopBits) <= 2);

    Dcb again{9600, ParityKind::Even, 7, StopBitsKind::One, Before.Flags};
    Require(tervu::link::ParseCommSettings(Canonical(dcb), again));
    Require(again == dcb);
    return 0;
}
