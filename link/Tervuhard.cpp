#include "link/Tervuhard.h"

#include "link/SteadyClocks.h"

#include <cassert>
#include <cmath>
#include <thread>

namespace Tervuhard {

std::int32_t PortHandle = 0;
std::int64_t MicroTimerStart = 0;
double SecondsPerTick = 0.0;

namespace {

tervu::link::NoPortPlatform& NoPort()
{
    static tervu::link::NoPortPlatform platform;
    return platform;
}

tervu::link::Platform* Installed = nullptr;

// Atomic only so that a call from the wrong thread is caught rather than
// being a race of its own.
std::atomic<std::thread::id> Owner{std::this_thread::get_id()};

void CheckOwner()
{
    assert(Owner.load(std::memory_order_relaxed) == std::this_thread::get_id()
           && "the converter link is driven from a thread that does not own it");
}

tervu::link::Platform& P()
{
    CheckOwner();
    return Installed != nullptr ? *Installed : NoPort();
}

bool LineFailed = false;

bool HasPort()
{
    return PortHandle > 0;
}

// One failed request is enough to make a conversion worthless.
void Note(bool ok)
{
    CheckOwner();
    if (!ok)
        LineFailed = true;
}

} // namespace

tervu::link::Platform* InstallPlatform(tervu::link::Platform* platform)
{
    tervu::link::Platform* previous = Installed;
    Installed = platform;
    ClaimOwner();
    return previous;
}

void ClaimOwner()
{
    Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

tervu::link::Platform& CurrentPlatform()
{
    return P();
}

std::int32_t OpenPort(const std::string& settings)
{
    ClosePort();
    const std::string device = settings.substr(0, 4);
    PortHandle = P().CreateFile(device);
    if (PortHandle <= 0)
        return 0;

    P().ClearCommError(PortHandle);
    tervu::link::Dcb dcb;
    P().GetCommState(PortHandle, dcb);
    dcb.Flags = 1;
    P().BuildCommDcb(settings, dcb);
    // A port we could not configure is closed again rather than kept locked
    // away from other programs while we report failure.
    if (!P().SetCommState(PortHandle, dcb) || !P().SetCommTimeouts(PortHandle, PortTimeouts)) {
        ClosePort();
        return 0;
    }

    SetBreakLine();
    DelayMs(100);
    SetClockLine(false);
    SetDataLine(false);
    return PortHandle;
}

void ClosePort()
{
    CheckOwner();
    if (PortHandle > 0)
        P().CloseHandle(PortHandle);
    PortHandle = 0;
}

std::int32_t ReadChannel(int channel)
{
    if (channel < 1 || channel > 8)
        return 0;
    TransferByte(CommandByte(channel));
    DelayUs(7);
    const int first = TransferByte(0);
    const int second = TransferByte(0);
    return first * 16 + second / 16;
}

void ReadChannels(std::span<const int> channels, std::span<std::int32_t> readings,
                  const std::atomic<bool>* stop)
{
    for (std::size_t i = 0; i < channels.size() && i < readings.size(); ++i) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return;
        readings[i] = ReadChannel(channels[i]);
    }
}

int TransferByte(int out)
{
    int weight = 128;
    int in = 0;
    for (int bit = 0; bit < 8; ++bit) {
        SetDataLine((out & weight) != 0);
        SetClockLine(true);
        SetClockLine(false);
        if (ReadDataLine() == 1)
            in += weight;
        weight /= 2;
    }
    SetDataLine(false);
    return in;
}

bool LineFailure()
{
    CheckOwner();
    const bool failed = LineFailed;
    LineFailed = false;
    return failed;
}

void SetDataLine(bool on)
{
    Note(HasPort()
         && P().EscapeCommFunction(PortHandle, on ? tervu::link::EscapeFunction::SetRts
                                                  : tervu::link::EscapeFunction::ClrRts));
}

void SetClockLine(bool on)
{
    Note(HasPort()
         && P().EscapeCommFunction(PortHandle, on ? tervu::link::EscapeFunction::SetDtr
                                                  : tervu::link::EscapeFunction::ClrDtr));
}

void SetBreakLine()
{
    Note(HasPort() && P().SetCommBreak(PortHandle));
}

int ReadDataLine()
{
    std::uint32_t status = 0;
    Note(HasPort() && P().GetCommModemStatus(PortHandle, status));
    return (status & tervu::link::MsCtsOn) != 0 ? 1 : 0;
}

void DelayMs(std::uint32_t ms)
{
    const std::uint32_t start = P().TimeGetTime();
    while (static_cast<std::uint32_t>(P().TimeGetTime() - start) < ms) {
    }
}

void DelayUs(std::int32_t us)
{
    StartMicroTimer();
    while (MicroSecondsElapsed() < static_cast<double>(us)) {
    }
}

void StartMicroTimer()
{
    SecondsPerTick = 1.0 / static_cast<double>(P().QueryPerformanceFrequency());
    MicroTimerStart = P().QueryPerformanceCounter();
}

double MicroSecondsElapsed()
{
    const std::int64_t ticks = P().QueryPerformanceCounter() - MicroTimerStart;
    // nearbyint rounds halves to even in the default rounding mode.
    return std::nearbyint(static_cast<double>(ticks) * SecondsPerTick * 1000000.0);
}

} // namespace Tervuhard
