// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/Platform.h"

#include <cstdint>

namespace tervu::link {

// The two clocks of the platform, both from the steady clock: what a
// Platform reads unless it overrides them.
std::uint32_t SteadyMilliseconds();
std::int64_t SteadyCounterFrequency();
std::int64_t SteadyCounter();

// A platform with the steady clocks and no port: every open fails and the
// line calls do nothing.
class NoPortPlatform : public Platform {
public:
    Handle CreateFile(const std::string&) override { return -1; }
    void ClearCommError(Handle) override {}
    bool GetCommState(Handle, Dcb&) override { return false; }
    bool BuildCommDcb(const std::string& settings, Dcb& dcb) override;
    bool SetCommState(Handle, const Dcb&) override { return false; }
    bool SetCommTimeouts(Handle, const CommTimeouts&) override { return false; }
    bool SetCommBreak(Handle) override { return false; }
    bool EscapeCommFunction(Handle, EscapeFunction) override { return false; }
    bool GetCommModemStatus(Handle, std::uint32_t& status) override
    {
        status = 0;
        return false;
    }
    bool CloseHandle(Handle) override { return false; }
};

} // namespace tervu::link
