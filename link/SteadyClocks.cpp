// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/SteadyClocks.h"

#include "link/CommSettings.h"

#include <chrono>

namespace tervu::link {

std::uint32_t SteadyMilliseconds()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

std::int64_t SteadyCounterFrequency()
{
    using Period = std::chrono::steady_clock::period;
    return Period::den / Period::num;
}

std::int64_t SteadyCounter()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

std::uint32_t Platform::TimeGetTime()
{
    return SteadyMilliseconds();
}

std::int64_t Platform::QueryPerformanceFrequency()
{
    return SteadyCounterFrequency();
}

std::int64_t Platform::QueryPerformanceCounter()
{
    return SteadyCounter();
}

bool NoPortPlatform::BuildCommDcb(const std::string& settings, Dcb& dcb)
{
    return ParseCommSettings(settings, dcb);
}

} // namespace tervu::link
