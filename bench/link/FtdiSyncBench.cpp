// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions per second on a USB adapter at 1 ms per transfer: the
// ftdi-sync port playing a tick's eight conversions as one exchange (the
// line-call path on the same adapter is BM_AdapterConversions).
#include "bench/FtdiSyncRig.h"
#include "tests/support/LevelSignals.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace {

using tervu::test::AllChannels;
using tervu::test::Levels;
using tervu::test::LevelSignals;

// The link on a platform of the benchmark's own, given back afterwards.
class OwnLink {
public:
    explicit OwnLink(tervu::link::Platform& platform)
        : previous_(Tervuhard::InstallPlatform(&platform)), previousHandle_(Tervuhard::PortHandle)
    {
        Tervuhard::PortHandle = 0; // the previous platform's: not ours to close
        Tervuhard::LineFailure();
        Opened = Tervuhard::OpenPort("COM2:1200,N,8,1") > 0 && !Tervuhard::LineFailure();
    }
    ~OwnLink()
    {
        Tervuhard::ClosePort();
        Tervuhard::InstallPlatform(previous_);
        Tervuhard::PortHandle = previousHandle_;
    }
    OwnLink(const OwnLink&) = delete;
    OwnLink& operator=(const OwnLink&) = delete;

    bool Opened = false;

private:
    tervu::link::Platform* previous_;
    std::int32_t previousHandle_;
};

// Ticks of eight for about two seconds; counts what came back exact.
void RunTicks(benchmark::State& state, std::chrono::milliseconds length)
{
    std::vector<std::int32_t> readings(8);
    long conversions = 0;
    long exact = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < length) {
            Tervuhard::ReadChannels(AllChannels, readings);
            const bool failed = Tervuhard::LineFailure();
            conversions += 8;
            for (std::size_t i = 0; i < 8; ++i)
                exact += !failed && readings[i] == Levels[i] ? 1 : 0;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["conversions_per_s"] = static_cast<double>(conversions) / seconds;
    state.counters["exact"] = conversions > 0 && exact == conversions ? 1.0 : 0.0;
}

void BM_FtdiSyncConversions(benchmark::State& state)
{
    tervu::bench::FtdiSyncRig rig(LevelSignals());
    const OwnLink link(rig.Platform());
    if (!link.Opened) {
        state.SkipWithError("the emulated chip did not open");
        return;
    }
    RunTicks(state, std::chrono::milliseconds(2000));
    // What the box found too early or too short, in the chip's time.
    state.counters["box_breaches"] = static_cast<double>(rig.Box().Breaches().size());
    // The step the open timed ("10.0 µs a step (measured)").
    const std::string step = rig.Ftdi().MeasuredStep("COM2");
    state.counters["step_us"] = step.empty() ? 0.0 : std::stod(step);
}
BENCHMARK(BM_FtdiSyncConversions)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);


} // namespace
