// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a USB serial adapter: every line request a round trip of
// about 1 ms. The conversions crawl; the window must not.
#include "bench/window/BenchWindow.h"

#include "window/LinkRunner.h"
#include "window/Tervu.h"
#include "recording/TimeRecording.h"
#include "link/simulated/SimulatedBox.h"
#include "link/Tervuhard.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr auto RoundTrip = std::chrono::microseconds(1000);
constexpr int RunMs = 3000;
using tervu::bench::RunEvents;

constexpr int WarmUpMs = 300;
constexpr int TenSecondsRow = 3;

// The round trip blocks the caller in the driver, as a sleep does.
class SlowAdapterBox : public tervu::link::SimulatedBox {
public:
    SlowAdapterBox() : SimulatedBox(tervu::link::DefaultSignals()) {}
    bool SetCommBreak(tervu::link::Handle h) override
    {
        std::this_thread::sleep_for(RoundTrip);
        return SimulatedBox::SetCommBreak(h);
    }
    bool EscapeCommFunction(tervu::link::Handle h, tervu::link::EscapeFunction f) override
    {
        std::this_thread::sleep_for(RoundTrip);
        return SimulatedBox::EscapeCommFunction(h, f);
    }
    bool GetCommModemStatus(tervu::link::Handle h, std::uint32_t& status) override
    {
        std::this_thread::sleep_for(RoundTrip);
        return SimulatedBox::GetCommModemStatus(h, status);
    }
};

// The link thread, counting the batches it finished.
class CountingLink : public tervu::window::LinkRunner {
public:
    void Post(tervu::window::LinkJob job) override
    {
        inner_.Post([this, job = std::move(job)] {
            tervu::window::Completion done = job();
            return tervu::window::Completion([this, done] {
                ++completed;
                if (done)
                    done();
            });
        });
    }
    const std::atomic<bool>& Stopping() const override { return inner_.Stopping(); }
    long completed = 0;

private:
    tervu::window::LinkThread inner_;
};

// A 1 ms timer beside the window: the longest gap between its ticks, less
// the millisecond, is the longest stretch in which the window's thread
// could not have answered a click, a key or a repaint.
class BusyWatch {
public:
    BusyWatch()
    {
        probe_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longestNs_ = std::max(longestNs_, now - last_ - ProbeNs);
            last_ = now;
        });
        clock_.start();
        probe_.start(1);
    }
    double LongestMs() const { return static_cast<double>(longestNs_) / 1e6; }

private:
    static constexpr qint64 ProbeNs = 1000000;
    QTimer probe_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longestNs_ = 0;
};

// The link on a box of the benchmark's own, for windows that run it on a
// link thread. The shared window calls the link inline; it must not while a
// link thread owns it, so it goes first.
class OwnBox {
public:
    explicit OwnBox(tervu::link::Platform& box)
    {
        tervu::bench::ReleaseWindow();
        previous_ = Tervuhard::InstallPlatform(&box);
    }
    ~OwnBox()
    {
        Tervuhard::ClosePort();
        Tervuhard::InstallPlatform(previous_);
    }
    OwnBox(const OwnBox&) = delete;
    OwnBox& operator=(const OwnBox&) = delete;

    tervu::settings::AppSettings Settings() const
    {
        return tervu::settings::AppSettings(dir_.filePath(QStringLiteral("TERVU812.INI")));
    }

private:
    QTemporaryDir dir_;
    tervu::link::Platform* previous_ = nullptr;
};

void BM_SlowAdapterWindow(benchmark::State& state)
{
    SlowAdapterBox box;
    const OwnBox own(box);

    double longest = 0.0;
    double batchesPerSecond = 0.0;
    int samples = 0;
    for (auto _ : state) {
        auto runner = std::make_unique<CountingLink>();
        CountingLink* link = runner.get();
        auto form = std::make_unique<TForm1>(own.Settings(), std::move(runner));
        form->show();
        // The overview page is current, the cursor always runs; add a
        // recording at the shortest interval.
        form->timeyt->setCurrentIndex(TenSecondsRow);
        form->YTBUTTONClick();
        // The first paints of a new window are not what is measured.
        RunEvents(WarmUpMs);

        BusyWatch watch;
        QElapsedTimer elapsed;
        elapsed.start();
        RunEvents(RunMs);
        longest = watch.LongestMs();
        batchesPerSecond = static_cast<double>(link->completed) * 1000.0 / static_cast<double>(elapsed.elapsed());
        samples = form->TimeRec().SampleCount();
        form.reset();
    }
    state.counters["longest_busy_ms"] = longest;
    state.counters["batches_per_s"] = batchesPerSecond;
    state.counters["time_samples"] = samples;
}
BENCHMARK(BM_SlowAdapterWindow)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// The program's own arrangement on a fast port: the link thread changes
// nothing a user sees, a one-second recording still takes every sample.
void BM_LinkThreadSamplingOneSecond(benchmark::State& state)
{
    tervu::link::SimulatedBox box(tervu::link::DefaultSignals());
    const OwnBox own(box);
    int samples = 0;
    for (auto _ : state) {
        TForm1 form(own.Settings(), std::make_unique<tervu::window::LinkThread>());
        form.show();
        RunEvents(WarmUpMs);
        samples = tervu::bench::RecordOneSecond(form);
    }
    state.counters["samples"] = samples;
}
BENCHMARK(BM_LinkThreadSamplingOneSecond)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

} // namespace
