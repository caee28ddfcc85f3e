// The price of reading right on a USB adapter: conversions per second at
// about 1 ms a request, on an FTDI chip (its driver asks the chip for the
// status every time) and on a CH340 (its driver answers from a cache that
// shows a change up to 2.5 ms late, so each status read first waits the
// kind's settle time, as the real port does).
#include "link/Tervuhard.h"
#include "link/ports/AdapterKind.h"
#include "link/simulated/SimulatedBox.h"
#include "tests/support/LevelSignals.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using tervu::link::AdapterKind;
using tervu::test::Levels;
using tervu::test::LevelSignals;

constexpr auto RoundTrip = std::chrono::microseconds(1000);

// The box behind a USB adapter: every request a round trip that blocks the
// caller, status reads answered as CTS was lag earlier, and, as the port
// platform does for the adapter's kind, a sleep before each status read.
class AdapterModel : public tervu::link::SimulatedBox {
public:
    AdapterModel(std::chrono::microseconds lag, std::chrono::milliseconds settle)
        : SimulatedBox(LevelSignals())
        , lag_(lag)
        , settle_(settle)
    {
    }

    bool SetCommBreak(tervu::link::Handle h) override
    {
        const bool ok = SimulatedBox::SetCommBreak(h);
        Changed(h);
        std::this_thread::sleep_for(RoundTrip);
        return ok;
    }
    bool EscapeCommFunction(tervu::link::Handle h, tervu::link::EscapeFunction f) override
    {
        const bool ok = SimulatedBox::EscapeCommFunction(h, f);
        Changed(h);
        std::this_thread::sleep_for(RoundTrip);
        return ok;
    }
    bool GetCommModemStatus(tervu::link::Handle h, std::uint32_t& status) override
    {
        if (settle_.count() > 0)
            std::this_thread::sleep_for(settle_);
        const bool ok = SimulatedBox::GetCommModemStatus(h, status);
        const Clock::time_point seen = Clock::now() - lag_;
        bool cts = false;
        for (const auto& [when, on] : history_)
            if (when <= seen)
                cts = on;
        status = cts ? tervu::link::MsCtsOn : 0;
        std::this_thread::sleep_for(RoundTrip);
        return ok;
    }

private:
    void Changed(tervu::link::Handle h)
    {
        std::uint32_t status = 0;
        SimulatedBox::GetCommModemStatus(h, status);
        history_.emplace_back(Clock::now(), (status & tervu::link::MsCtsOn) != 0);
        while (history_.size() > 64)
            history_.pop_front();
    }

    std::chrono::microseconds lag_;
    std::chrono::milliseconds settle_;
    std::deque<std::pair<Clock::time_point, bool>> history_;
};

// Arguments: the adapter kind, and the lag of its driver's status in us.
void BM_AdapterConversions(benchmark::State& state)
{
    const auto kind = static_cast<AdapterKind>(state.range(0));
    const std::chrono::microseconds lag(state.range(1));
    const auto settle = std::chrono::milliseconds(SettleMs(tervu::link::RuleFor(kind), tervu::link::PortSystem::Linux));
    AdapterModel box(lag, settle);
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(&box);
    const std::int32_t previousHandle = Tervuhard::PortHandle;
    Tervuhard::PortHandle = 0; // belongs to the previous platform: not ours to close
    if (Tervuhard::OpenPort("COM2:1200,N,8,1") <= 0) {
        state.SkipWithError("the model did not open");
        return;
    }
    double perSecond = 0.0;
    bool exact = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int channel = 1; channel <= 8; ++channel)
            exact = Tervuhard::ReadChannel(channel) == Levels[static_cast<std::size_t>(channel - 1)] && exact;
        const std::chrono::duration<double> took = Clock::now() - start;
        perSecond = 8.0 / took.count();
    }
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);
    Tervuhard::PortHandle = previousHandle;
    state.SetLabel(std::string(tervu::link::KindName(kind)) + ", status read after " + std::to_string(settle.count())
                   + " ms");
    state.counters["conversions_per_s"] = perSecond;
    state.counters["exact"] = exact ? 1.0 : 0.0;
}
BENCHMARK(BM_AdapterConversions)
    ->Args({static_cast<long>(AdapterKind::Ftdi), 0})
    ->Args({static_cast<long>(AdapterKind::Ch341), 2500})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
