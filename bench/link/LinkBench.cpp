// SPDX-License-Identifier: GPL-3.0-or-later
// What the link itself costs per conversion, against the 99 line calls it
// makes, each of which is one system call on a real port.
#include "link/Platform.h"
#include "link/Tervuhard.h"

#include "bench/Statistics.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using tervu::link::CommTimeouts;
using tervu::link::Dcb;
using tervu::link::EscapeFunction;
using tervu::link::Handle;

constexpr int LineCallsPerConversion = 99; // 3 bytes x (8 bits x 4 calls + 1)

// Line calls that cost nothing, and clocks that jump a second per reading so
// that the 7 us settling wait ends at its first look at the clock.
class FreePlatform final : public tervu::link::Platform {
public:
    Handle CreateFile(const std::string&) override { return 1; }
    void ClearCommError(Handle) override {}
    bool GetCommState(Handle, Dcb&) override { return true; }
    bool BuildCommDcb(const std::string&, Dcb&) override { return true; }
    bool SetCommState(Handle, const Dcb&) override { return true; }
    bool SetCommTimeouts(Handle, const CommTimeouts&) override { return true; }
    bool SetCommBreak(Handle) override { return true; }
    bool EscapeCommFunction(Handle, EscapeFunction) override { return true; }
    bool GetCommModemStatus(Handle, std::uint32_t& status) override
    {
        status = cts_ ^= tervu::link::MsCtsOn;
        return true;
    }
    bool CloseHandle(Handle) override { return true; }
    std::uint32_t TimeGetTime() override { return ms_ += 1000; }
    std::int64_t QueryPerformanceFrequency() override { return TicksPerSecond; }
    std::int64_t QueryPerformanceCounter() override { return counter_ += TicksPerSecond; }

private:
    static constexpr std::int64_t TicksPerSecond = 1000000;
    std::uint32_t cts_ = 0;
    std::uint32_t ms_ = 0;
    std::int64_t counter_ = 0;
};

// Puts the free platform under the link with a port open on it, and gives
// back whatever was there before.
class FreeLink {
public:
    FreeLink() : previous_(Tervuhard::InstallPlatform(&platform_)), previousHandle_(Tervuhard::PortHandle)
    {
        Tervuhard::PortHandle = 0; // belongs to the previous platform: not ours to close
        Tervuhard::OpenPort("COM2:1200,N,8,1");
    }
    ~FreeLink()
    {
        Tervuhard::ClosePort();
        Tervuhard::InstallPlatform(previous_);
        Tervuhard::PortHandle = previousHandle_;
    }
    FreeLink(const FreeLink&) = delete;
    FreeLink& operator=(const FreeLink&) = delete;

private:
    FreePlatform platform_;
    tervu::link::Platform* previous_;
    std::int32_t previousHandle_;
};

void BM_ReadChannelFreePlatform(benchmark::State& state)
{
    const FreeLink link;
    if (Tervuhard::PortHandle <= 0) {
        state.SkipWithError("the free platform did not open");
        return;
    }
    int channel = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Tervuhard::ReadChannel(channel));
        channel = channel % 8 + 1;
    }
}
BENCHMARK(BM_ReadChannelFreePlatform)->Unit(benchmark::kNanosecond)
    ->ComputeStatistics("best", tervu::bench::Best);

// A pseudo-terminal's slave end: a tty the kernel answers without hardware.
class PtySlave {
public:
    PtySlave()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        if (const char* name = ptsname(master_))
            slave_ = open(name, O_RDWR | O_NOCTTY);
    }
    ~PtySlave()
    {
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
    }
    PtySlave(const PtySlave&) = delete;
    PtySlave& operator=(const PtySlave&) = delete;

    int Fd() const { return slave_; }

private:
    int master_ = -1;
    int slave_ = -1;
};

// The modem-status query has no pty implementation and fails at once, but
// only after a full kernel entry, which is what each line call costs.
void BM_ModemStatusSyscalls99(benchmark::State& state)
{
    const PtySlave pty;
    if (pty.Fd() < 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    int status = 0;
    const int first = ioctl(pty.Fd(), TIOCMGET, &status);
    state.SetLabel(first == 0 ? "TIOCMGET ok" : std::string("TIOCMGET fails: ") + std::strerror(errno));
    for (auto _ : state) {
        for (int i = 0; i < LineCallsPerConversion; ++i)
            benchmark::DoNotOptimize(ioctl(pty.Fd(), TIOCMGET, &status));
    }
}
BENCHMARK(BM_ModemStatusSyscalls99)->Unit(benchmark::kNanosecond)
    ->ComputeStatistics("best", tervu::bench::Best);

} // namespace
