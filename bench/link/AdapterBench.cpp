// SPDX-License-Identifier: GPL-3.0-or-later
// The price of reading right on a USB adapter: conversions per second at
// about 1 ms a line request, on an FTDI chip (its driver asks the chip for
// the status every time) and on a CH340 (its driver answers status reads
// from a cache, ch341_tiocmget, that the chip's interrupt packets refresh:
// a change shows about 2.5 ms late, now and then later still). On the
// CH340 the link waits before the samples that count and confirms them, as
// it does on the real port.
#include "link/CachedStatus.h"
#include "link/Tervuhard.h"
#include "link/ports/AdapterKind.h"
#include "link/simulated/SimulatedBox.h"
#include "tests/support/LevelSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

// The box behind a USB adapter: every line request a round trip that
// blocks the caller. On a caching kind a status read answers at once from
// the cache, which takes each CTS change lag after it happened, every
// lateEvery-th one late after, none before the one ahead of it; elsewhere a
// status read is a round trip too.
class AdapterModel : public tervu::link::SimulatedBox, public tervu::link::CachedStatus {
public:
    AdapterModel(bool caches, std::chrono::microseconds lag, int lateEvery, std::chrono::microseconds late,
                 std::chrono::milliseconds settle)
        : SimulatedBox(LevelSignals())
        , caches_(caches)
        , lag_(lag)
        , lateEvery_(lateEvery)
        , late_(late)
        , timing_{settle}
    {
    }

    int Attempts = 0;

    bool SetCommBreak(tervu::link::Handle h) override
    {
        std::this_thread::sleep_for(RoundTrip);
        const bool ok = SimulatedBox::SetCommBreak(h);
        Changed(h);
        return ok;
    }
    bool EscapeCommFunction(tervu::link::Handle h, tervu::link::EscapeFunction f) override
    {
        std::this_thread::sleep_for(RoundTrip);
        const bool ok = SimulatedBox::EscapeCommFunction(h, f);
        if (f == tervu::link::EscapeFunction::SetDtr && rises_++ % 24 == 0)
            ++Attempts;
        Changed(h);
        return ok;
    }
    bool GetCommModemStatus(tervu::link::Handle h, std::uint32_t& status) override
    {
        const bool ok = SimulatedBox::GetCommModemStatus(h, status);
        if (!caches_) {
            std::this_thread::sleep_for(RoundTrip);
            return ok;
        }
        status = *Cts() ? tervu::link::MsCtsOn : 0;
        return ok;
    }
    tervu::link::CachedStatus* Cached(tervu::link::Handle h) override { return caches_ && h > 0 ? this : nullptr; }

    tervu::link::StatusTiming Timing() const override { return timing_; }
    void SetTiming(const tervu::link::StatusTiming& timing) override { timing_ = timing; }
    std::optional<std::uint32_t> CtsChanges() override
    {
        Deliver();
        return taken_;
    }
    std::optional<bool> Cts() override
    {
        Deliver();
        return cached_;
    }
    void Refuse(const std::string&) override {}
    void Suspect(const std::string&) override {}

private:
    void Changed(tervu::link::Handle h)
    {
        std::uint32_t status = 0;
        SimulatedBox::GetCommModemStatus(h, status);
        const bool cts = (status & tervu::link::MsCtsOn) != 0;
        if (cts == noted_)
            return;
        noted_ = cts;
        ++changes_;
        const bool late = lateEvery_ > 0 && changes_ % lateEvery_ == 0;
        lastDue_ = std::max(Clock::now() + (late ? late_ : lag_), lastDue_);
        pending_.emplace_back(lastDue_, cts);
    }
    void Deliver()
    {
        const Clock::time_point now = Clock::now();
        while (!pending_.empty() && pending_.front().first <= now) {
            cached_ = pending_.front().second;
            ++taken_;
            pending_.pop_front();
        }
    }

    bool caches_;
    std::chrono::microseconds lag_;
    int lateEvery_;
    std::chrono::microseconds late_;
    tervu::link::StatusTiming timing_;
    bool noted_ = false;
    bool cached_ = false;
    int changes_ = 0;
    int rises_ = 0;
    std::uint32_t taken_ = 0;
    Clock::time_point lastDue_{};
    std::deque<std::pair<Clock::time_point, bool>> pending_;
};

// Arguments: the adapter kind, the lag of its driver's status in us, and
// how often a change comes three times as late (0: never).
void BM_AdapterConversions(benchmark::State& state)
{
    const auto kind = static_cast<AdapterKind>(state.range(0));
    const std::chrono::microseconds lag(state.range(1));
    const int lateEvery = static_cast<int>(state.range(2));
    const auto settle = std::chrono::milliseconds(SettleMs(tervu::link::RuleFor(kind), tervu::link::PortSystem::Linux));
    AdapterModel box(settle.count() > 0, lag, lateEvery, lag * 3, settle);
    tervu::link::Platform* previous = Tervuhard::InstallPlatform(&box);
    const std::int32_t previousHandle = Tervuhard::PortHandle;
    Tervuhard::PortHandle = 0; // belongs to the previous platform: not ours to close
    if (Tervuhard::OpenPort("COM2:1200,N,8,1") <= 0) {
        state.SkipWithError("the model did not open");
        return;
    }
    double perSecond = 0.0;
    bool exact = true;
    int conversions = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int channel = 1; channel <= 8; ++channel)
            exact = Tervuhard::ReadChannel(channel) == Levels[static_cast<std::size_t>(channel - 1)] && exact;
        exact = !Tervuhard::LineFailure() && exact;
        conversions += 8;
        const std::chrono::duration<double> took = Clock::now() - start;
        perSecond = 8.0 / took.count();
    }
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous);
    Tervuhard::PortHandle = previousHandle;
    state.SetLabel(std::string(tervu::link::KindName(kind)) + (lateEvery > 0 ? ", with a tail" : "")
                   + ", status read after " + std::to_string(box.Timing().Settle.count() / 1000) + " ms"
                   + (box.Timing().Raised ? " (raised)" : ""));
    state.counters["conversions_per_s"] = perSecond;
    state.counters["exact"] = exact ? 1.0 : 0.0;
    state.counters["repeated"] = box.Attempts - conversions;
}
BENCHMARK(BM_AdapterConversions)
    ->Args({static_cast<long>(AdapterKind::Ftdi), 0, 0})
    ->Args({static_cast<long>(AdapterKind::Ch341), 2500, 0})
    ->Args({static_cast<long>(AdapterKind::Ch341), 2500, 7})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
