// SPDX-License-Identifier: GPL-3.0-or-later
// The calls the converter link makes of a serial port and the clocks, one per
// line change. The real port, the simulated box and test fakes implement it.
#pragma once

#include <cstdint>
#include <string>

namespace tervu::link {

using Handle = std::int32_t;

class BatchPort;
class CachedStatus;

enum class ParityKind { None, Even, Odd, Mark, Space };
enum class StopBitsKind { One, OneAndHalf, Two };

// Line settings record; Flags mirrors the platform's flag word (1 = binary
// mode only: no flow control, no parity check, DTR and RTS under our control).
struct Dcb {
    std::uint32_t BaudRate = 9600;
    ParityKind Parity = ParityKind::None;
    std::uint8_t ByteSize = 8;
    StopBitsKind StopBits = StopBitsKind::One;
    std::uint32_t Flags = 0;

    bool operator==(const Dcb&) const = default;
};

// The DTR and RTS control fields of the flag word (bits 4-5 and 12-13).
enum class LineControl : std::uint32_t { Disable = 0, Enable = 1, Handshake = 2, Toggle = 3 };

constexpr LineControl DtrControl(std::uint32_t flags)
{
    return static_cast<LineControl>((flags >> 4) & 3u);
}

constexpr LineControl RtsControl(std::uint32_t flags)
{
    return static_cast<LineControl>((flags >> 12) & 3u);
}

struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;

    bool operator==(const CommTimeouts&) const = default;
};

enum class EscapeFunction : int { SetRts = 3, ClrRts = 4, SetDtr = 5, ClrDtr = 6 };

inline constexpr std::uint32_t MsCtsOn = 0x0010;

class Platform {
public:
    virtual ~Platform() = default;

    // A value greater than 0 on success; exclusive access.
    virtual Handle CreateFile(const std::string& device) = 0;
    virtual void ClearCommError(Handle h) = 0;
    virtual bool GetCommState(Handle h, Dcb& dcb) = 0;
    // Fills dcb from the whole settings string ("COM1:1200,N,8,1").
    virtual bool BuildCommDcb(const std::string& settings, Dcb& dcb) = 0;
    // Also switches DTR and RTS off (or on) as the flag word's control fields
    // say; the handshake modes leave them as they are.
    virtual bool SetCommState(Handle h, const Dcb& dcb) = 0;
    virtual bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) = 0;
    virtual bool SetCommBreak(Handle h) = 0;
    virtual bool EscapeCommFunction(Handle h, EscapeFunction f) = 0;
    // Status word; MsCtsOn is set while CTS is on. False when the status
    // could not be read; status is 0 then.
    virtual bool GetCommModemStatus(Handle h, std::uint32_t& status) = 0;
    virtual bool CloseHandle(Handle h) = 0;

    // Millisecond clock, wrapping at 2^32. All three run on the steady
    // clock unless the system has its own (link/SteadyClocks.h).
    virtual std::uint32_t TimeGetTime();
    virtual std::int64_t QueryPerformanceFrequency();
    virtual std::int64_t QueryPerformanceCounter();

    // The port's way of playing a batch of line steps as one exchange, for
    // a port that has one (link/BatchPort.h); the link then uses it instead
    // of the line calls above.
    virtual BatchPort* Batch() { return nullptr; }
    // The open port h, when its driver answers status reads from a cache
    // (link/CachedStatus.h): the link then waits before the samples it uses
    // and checks them.
    virtual CachedStatus* Cached(Handle) { return nullptr; }
};

} // namespace tervu::link
