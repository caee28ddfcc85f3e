// SPDX-License-Identifier: GPL-3.0-or-later
// The window at work: an overview tick, full repaints of both diagrams, the
// exports at capacity, the sampling timer of a short recording and the
// memory all this takes.
#include "bench/window/BenchWindow.h"
#include "bench/Statistics.h"

#include "recording/TimeRecording.h"
#include "recording/XYRecording.h"
#include "controls/Diagram.h"
#include "controls/amm.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

namespace {

using tervu::bench::FlushPaints;
using tervu::bench::Window;

constexpr int OverviewPage = 0;
constexpr int TimePage = 1;
constexpr int XYPage = 2;

// Counts the paint events that reach the watched widgets, so a benchmark can
// show that what it claims to draw was drawn, and nothing more.
class PaintCounter : public QObject {
public:
    void Watch(QObject* object) { object->installEventFilter(this); }
    long Count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count_;
        return QObject::eventFilter(watched, event);
    }

private:
    long count_ = 0;
};

// Two sets of eight constant inputs, different on every channel, so that
// every meter and bar changes on every tick.
int InputLevel(int channel, bool second)
{
    return second ? 3000 - 100 * channel : 1000 + 100 * channel;
}

void SetInputs(tervu::link::SimulatedBox& box, bool second)
{
    for (int ch = 1; ch <= 8; ++ch) {
        tervu::link::Signal s;
        s.Level = InputLevel(ch, second);
        box.SetSignal(ch, s);
    }
}

// Out of line, so that a profiler can single it out.
[[gnu::noinline]] void OverviewTick(tervu::bench::BenchWindow& w)
{
    TForm1& f = w.Form();
    // The set the meters do not show yet.
    SetInputs(w.Box(), f.Anal[0]->Value() == InputLevel(1, false));
    f.Timer1Timer();
    FlushPaints();
}

void BM_OverviewTick(benchmark::State& state)
{
    auto& w = Window();
    TForm1& f = w.Form();
    w.ShowPage(OverviewPage);
    w.Quiet();
    const tervu::link::SignalSet saved = w.Box().Signals();

    PaintCounter meters;
    PaintCounter bars;
    PaintCounter window;
    for (std::size_t i = 0; i < 8; ++i) {
        meters.Watch(f.Anal[i]);
        bars.Watch(f.ProgressBar[i]);
    }
    window.Watch(&f);

    for (auto _ : state)
        OverviewTick(w);

    const auto ticks = static_cast<double>(state.iterations());
    state.counters["meter_paints_per_tick"] = static_cast<double>(meters.Count()) / ticks;
    state.counters["bar_paints_per_tick"] = static_cast<double>(bars.Count()) / ticks;
    state.counters["window_paints_per_tick"] = static_cast<double>(window.Count()) / ticks;
    for (std::size_t i = 0; i < 8; ++i)
        w.Box().SetSignal(static_cast<int>(i) + 1, saved[i]);
    w.Resume();
}
BENCHMARK(BM_OverviewTick)->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("best", tervu::bench::Best);

// Paint() clears the picture, draws the axes and, through OnPainted, every
// stored trace; the flush puts the picture on screen.
void MeasureFullRepaint(benchmark::State& state, int page, tervu::controls::TDiagram* diagram)
{
    auto& w = Window();
    w.ShowPage(page);
    w.Quiet();
    for (auto _ : state) {
        diagram->Paint();
        FlushPaints();
    }
    w.Resume();
}

void BM_TimeDiagramFullRepaint(benchmark::State& state)
{
    TForm1& f = Window().Form();
    state.counters["samples"] = f.TimeRec().SampleCount();
    state.counters["channels_shown"] = std::popcount(f.TimeRec().ChannelMask());
    MeasureFullRepaint(state, TimePage, f.ytdiagram);
}
BENCHMARK(BM_TimeDiagramFullRepaint)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("best", tervu::bench::Best);

void BM_XYDiagramFullRepaint(benchmark::State& state)
{
    TForm1& f = Window().Form();
    state.counters["points"] = f.XYRec().PointCount();
    MeasureFullRepaint(state, XYPage, f.xydiagram);
}
BENCHMARK(BM_XYDiagramFullRepaint)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("best", tervu::bench::Best);

void BM_TimeExport(benchmark::State& state)
{
    TForm1& f = Window().Form();
    state.counters["samples"] = f.TimeRec().SampleCount();
    qsizetype chars = 0;
    for (auto _ : state) {
        const QString text = f.TimeRec().Export(QLocale::c());
        chars = text.size();
        benchmark::DoNotOptimize(chars);
    }
    state.counters["chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_TimeExport)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("best", tervu::bench::Best);

void BM_XYExport(benchmark::State& state)
{
    TForm1& f = Window().Form();
    state.counters["points"] = f.XYRec().PointCount();
    qsizetype chars = 0;
    for (auto _ : state) {
        const QString text = f.XYRec().Export(QLocale::c());
        chars = text.size();
        benchmark::DoNotOptimize(chars);
    }
    state.counters["chars"] = static_cast<double>(chars);
}
BENCHMARK(BM_XYExport)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("best", tervu::bench::Best);

// A one-second recording on the real timer, as a user would start it.
void BM_SamplingOneSecond(benchmark::State& state)
{
    constexpr int OneSecondRow = 0;
    constexpr int PollMs = 5;
    constexpr int SafetyMs = 5000;
    constexpr double AllowedDeviationMs = 2.0;
    auto& w = Window();
    TForm1& f = w.Form();
    const auto& row = tervu::recording::DurationTable[OneSecondRow];

    for (auto _ : state) {
        w.ShowPage(TimePage);
        f.timeyt->setCurrentIndex(OneSecondRow);
        f.timeytChange();
        f.YTBUTTONClick();

        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!f.TimeRec().Recording())
                loop.quit();
        });
        poll.start(PollMs);
        QTimer::singleShot(SafetyMs, &loop, &QEventLoop::quit);
        loop.exec();
        if (f.TimeRec().Recording())
            f.YTBUTTONClick(); // timed out: stop it
    }

    const int n = f.TimeRec().SampleCount();
    double worst = 0.0;
    std::string late; // the intervals that missed, for the console
    for (int i = 1; i < n; ++i) {
        const double interval = static_cast<double>(f.TimeRec().Record(i).ElapsedMs)
            - static_cast<double>(f.TimeRec().Record(i - 1).ElapsedMs);
        const double deviation = std::abs(interval - row.IntervalMs());
        worst = std::max(worst, deviation);
        if (deviation > AllowedDeviationMs)
            late += " #" + std::to_string(i) + "=" + std::to_string(static_cast<int>(interval)) + "ms";
    }
    if (!late.empty())
        state.SetLabel("off:" + late);
    state.counters["samples"] = n;
    state.counters["samples_expected"] = row.Samples;
    state.counters["worst_interval_dev_ms"] = worst;
    state.counters["interval_ms"] = row.IntervalMs();
    w.ShowPage(OverviewPage);
}
BENCHMARK(BM_SamplingOneSecond)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// The same timer with nothing to do, for comparison: how late this machine
// delivers a 20 ms timer at all, while the window idles beside it.
void BM_BareTimerReference(benchmark::State& state)
{
    constexpr int IntervalMs = 20;
    constexpr int Ticks = 50;
    Window();
    std::vector<qint64> at;
    at.reserve(Ticks);
    for (auto _ : state) {
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QElapsedTimer clock;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            at.push_back(clock.nsecsElapsed());
            if (static_cast<int>(at.size()) == Ticks)
                loop.quit();
        });
        clock.start();
        timer.start(IntervalMs);
        loop.exec();
    }
    double worst = 0.0;
    for (std::size_t i = 1; i < at.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<double>(at[i] - at[i - 1]) / 1e6 - IntervalMs));
    state.counters["worst_interval_dev_ms"] = worst;
}
BENCHMARK(BM_BareTimerReference)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// The high-water mark of the whole run: the window, both recordings at
// capacity, every repaint and export above.
void BM_PeakMemory(benchmark::State& state)
{
    Window();
    for (auto _ : state) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB
    }
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Repetitions(1);

} // namespace
