// SPDX-License-Identifier: GPL-3.0-or-later
// ftdi-sync under Wine through the test-only ftd2xx.dll (the emulated
// FT232R, 1 ms per USB transfer): conversions per second in ticks of
// eight, an overview tick, and a one-second time recording at 20 ms.
// Prints "name value" lines for scripts/bench --wine; the box's timing
// breaches are in the DLL's log.
//
//   tervu_d2xx_bench COMn
#include "link/Tervuhard.h"
#include "link/ports/PortRouter.h"
#include "link/ports/Win32Platform.h"
#include "link/ports/ftdi/D2xxChipFinder.h"
#include "link/ports/ftdi/FtdiSyncPlatform.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::array<int, 8> Channels{1, 2, 3, 4, 5, 6, 7, 8};
// The box's inputs the bench's DLL is given (TERVU_D2XX_SIGNALS).
constexpr std::array<std::int32_t, 8> Levels{0, 1, 1000, 2048, 4095, 15, 16, 4080};

bool Tick(std::vector<std::int32_t>& readings)
{
    Tervuhard::ReadChannels(Channels, readings);
    const bool failed = Tervuhard::LineFailure();
    bool exact = !failed;
    for (std::size_t i = 0; i < readings.size(); ++i)
        exact = exact && readings[i] == Levels[i];
    return exact;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tervu_d2xx_bench COMn\n");
        return 2;
    }
    tervu::link::PortTable table;
    table.Map("COM2", argv[1]);
    table.Choose("COM2", std::string_view("ftdi-sync"));
    auto ftdi = std::make_unique<tervu::link::ftdi::FtdiSyncPlatform>(
        table, std::make_unique<tervu::link::ftdi::D2xxChipFinder>(table));
    tervu::link::ftdi::FtdiSyncPlatform& fast = *ftdi;
    tervu::link::PortRouter platform(table, std::make_unique<tervu::link::Win32Platform>(table), std::move(ftdi));
    Tervuhard::InstallPlatform(&platform);
    if (Tervuhard::OpenPort("COM2:1200,N,8,1") <= 0 || Tervuhard::LineFailure()) {
        std::fprintf(stderr, "tervu_d2xx_bench: %s\n", fast.LastError().c_str());
        return 1;
    }
    std::printf("step %s\n", fast.MeasuredStep("COM2").c_str());

    std::vector<std::int32_t> readings(8);
    // Ticks of eight for two seconds.
    long conversions = 0;
    bool exact = true;
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(2)) {
        exact = Tick(readings) && exact;
        conversions += 8;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("conversions_per_s %.1f\n", static_cast<double>(conversions) / seconds);

    // The overview's tick: its eight channels in one call.
    double slowestTickMs = 0.0;
    for (int i = 0; i < 20; ++i) {
        const Clock::time_point t = Clock::now();
        exact = Tick(readings) && exact;
        slowestTickMs = std::max(slowestTickMs, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::printf("overview_tick_ms %.2f\n", slowestTickMs);

    // A one-second time recording at 20 ms: a sample is kept when it is
    // back before the next one is due, as the window's time page skips a
    // tick whose batch is still out.
    int kept = 0;
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < 50; ++i) {
        const Clock::time_point due = begin + std::chrono::milliseconds(20 * i);
        std::this_thread::sleep_until(due);
        const bool ok = Tick(readings);
        exact = ok && exact;
        kept += ok && Clock::now() < due + std::chrono::milliseconds(20) ? 1 : 0;
    }
    std::printf("recording_kept %d\n", kept);
    std::printf("exact %d\n", exact ? 1 : 0);
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(nullptr);
    return 0;
}
