// SPDX-License-Identifier: GPL-3.0-or-later
// The window on the ftdi-sync port at 1 ms per USB transfer (the emulated
// chip in this process, bench/FtdiSyncRig.h): the overview must refresh
// every 50 ms and a one-second recording must take all 50 samples, as on a
// built-in port.
#include "bench/FtdiSyncRig.h"
#include "bench/window/BenchWindow.h"

#include "window/LinkRunner.h"
#include "window/Tervu.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using tervu::bench::RunEvents;

constexpr int WarmUpMs = 300;

// Channel 8 is noise that changes every half millisecond: each overview
// refresh moves its bar.
tervu::link::SignalSet ChangingSignals()
{
    tervu::link::SignalSet signalSet = tervu::link::DefaultSignals();
    signalSet[7] = tervu::link::StandardSignal(tervu::link::Waveform::Noise, 8);
    signalSet[7].PeriodMs = 0.5;
    return signalSet;
}

// The rig under the link for a window of the benchmark's own; the shared
// window calls the link inline, so it goes first.
class RigWindow {
public:
    RigWindow() : rig_(ChangingSignals())
    {
        tervu::bench::ReleaseWindow();
        previous_ = Tervuhard::InstallPlatform(&rig_.Platform());
        form_ = std::make_unique<TForm1>(
            tervu::settings::AppSettings(dir_.filePath(QStringLiteral("TERVU812.INI"))),
            std::make_unique<tervu::window::LinkThread>());
        form_->show();
        RunEvents(WarmUpMs);
    }
    ~RigWindow()
    {
        form_.reset();
        Tervuhard::ClosePort();
        Tervuhard::InstallPlatform(previous_);
    }
    RigWindow(const RigWindow&) = delete;
    RigWindow& operator=(const RigWindow&) = delete;

    TForm1& Form() { return *form_; }

private:
    QTemporaryDir dir_;
    tervu::bench::FtdiSyncRig rig_;
    tervu::link::Platform* previous_ = nullptr;
    std::unique_ptr<TForm1> form_;
};

void BM_FtdiSyncWindowOverview(benchmark::State& state)
{
    constexpr int RunMs = 3000;
    double perSecond = 0.0;
    for (auto _ : state) {
        RigWindow w;
        long moves = 0;
        QObject::connect(w.Form().ProgressBar[7], &QProgressBar::valueChanged, [&moves] { ++moves; });
        QElapsedTimer elapsed;
        elapsed.start();
        RunEvents(RunMs);
        perSecond = static_cast<double>(moves) * 1000.0 / static_cast<double>(elapsed.elapsed());
    }
    state.counters["overview_refreshes_per_s"] = perSecond;
}
BENCHMARK(BM_FtdiSyncWindowOverview)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

void BM_FtdiSyncWindowSamplingOneSecond(benchmark::State& state)
{
    int samples = 0;
    for (auto _ : state) {
        RigWindow w;
        samples = tervu::bench::RecordOneSecond(w.Form());
    }
    state.counters["samples"] = samples;
}
BENCHMARK(BM_FtdiSyncWindowSamplingOneSecond)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

} // namespace
