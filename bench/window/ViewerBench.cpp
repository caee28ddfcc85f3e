// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer window on a 24-hour recording at 20 ms (4.32 million rows of
// eight channels), generated once into a temporary file: a repaint at every
// zoom from the whole day down to 20 samples, a wheel step, the hover
// readout, and how soon a row appended to a growing file is in the view.
#include "bench/window/ViewerBench.h"

#include "viewer/ViewerWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr std::int64_t DayRows = 24LL * 3600 * 1000 / 20;

// Channel c of row r: slow waves of different periods, so that every
// decimated column has a real range.
int Reading(std::int64_t row, int channel)
{
    const std::int64_t period = 3000 + 977 * channel;
    const std::int64_t phase = row % period;
    return static_cast<int>((phase < period / 2 ? phase : period - phase) * 4095 / (period / 2));
}

void AppendRows(QFile& file, std::int64_t from, std::int64_t to)
{
    QByteArray chunk;
    chunk.reserve(1 << 22);
    char line[128];
    for (std::int64_t row = from; row < to; ++row) {
        int n = std::snprintf(line, sizeof line, "%lld.%02lld", static_cast<long long>(row / 50),
                              static_cast<long long>(row % 50 * 2));
        // As the program writes them: no trailing zeros.
        if (line[n - 1] == '0')
            --n;
        if (line[n - 1] == '0')
            n -= 2;
        for (int c = 0; c < 8; ++c) {
            const int mv = Reading(row, c);
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "\t%d.%03d", mv / 1000, mv % 1000);
        }
        line[n++] = '\r';
        line[n++] = '\n';
        chunk.append(line, n);
        if (chunk.size() > (1 << 22) - 256) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    file.flush();
}

struct Day {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("tag.txt"));
    std::unique_ptr<tervu::viewer::ViewerWindow> viewer;

    Day()
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V\r\n");
        AppendRows(file, 0, DayRows);
        file.close();
        tervu::recordfile::Refusal refusal;
        viewer = tervu::viewer::ViewerWindow::OpenFile(path, refusal);
        if (!viewer)
            return;
        viewer->PollTimer.stop();
        viewer->LoadTimer.stop();
        while (viewer->Source().Loading())
            viewer->Poll();
        viewer->LoadTimer.stop();
        viewer->resize(1280, 800);
        viewer->show();
        QApplication::processEvents();
    }
};

std::unique_ptr<Day>& DayHolder()
{
    static std::unique_ptr<Day> day;
    return day;
}

Day& TheDay()
{
    if (!DayHolder())
        DayHolder() = std::make_unique<Day>();
    return *DayHolder();
}

bool Ready(benchmark::State& state)
{
    if (TheDay().viewer && TheDay().viewer->Data().RowCount() >= DayRows)
        return true;
    state.SkipWithError("the 24-hour recording did not open");
    return false;
}

// Spans from the whole day down to 20 samples (400 ms), ending mid-day.
double SpanMs(std::int64_t index)
{
    constexpr double spans[] = {86'400'000, 3'600'000, 60'000, 10'000, 400, 69'120'000};
    return spans[index];
}

void BM_ViewerRepaint(benchmark::State& state)
{
    if (!Ready(state))
        return;
    tervu::viewer::ViewerWindow& viewer = *TheDay().viewer;
    const double span = SpanMs(state.range(0));
    const double end = span >= 86'400'000 ? static_cast<double>(viewer.Data().LastMs()) : 43'200'000.0;
    viewer.Plot->SetView(tervu::plot::ShowTimes(viewer.Plot->View(), end - span, end), tervu::viewer::Change::Moved);
    for (auto _ : state)
        viewer.Plot->repaint();
    state.counters["span_ms"] = span;
}
BENCHMARK(BM_ViewerRepaint)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The statistics of all eight channels over most of the day, as the table
// and its copy take them after each zoom.
void BM_ViewerStats(benchmark::State& state)
{
    if (!Ready(state))
        return;
    tervu::viewer::ViewerWindow& viewer = *TheDay().viewer;
    viewer.Plot->SetView(tervu::plot::ShowTimes(viewer.Plot->View(), 1000, 69'121'000), tervu::viewer::Change::Moved);
    for (auto _ : state)
        benchmark::DoNotOptimize(viewer.StatsText());
}
BENCHMARK(BM_ViewerStats)->Unit(benchmark::kMillisecond);

// One notch in and out again at the pointer, each drawn.
void BM_ViewerWheelStep(benchmark::State& state)
{
    if (!Ready(state))
        return;
    tervu::viewer::ViewerWindow& viewer = *TheDay().viewer;
    viewer.Plot->Act(tervu::viewer::Action::Reset);
    const QPointF at = viewer.Plot->CurrentFrame().Plot.center();
    int notch = 1;
    for (auto _ : state) {
        QWheelEvent event(at, viewer.Plot->mapToGlobal(at), QPoint(), QPoint(0, 120 * notch), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer.Plot, &event);
        viewer.Plot->repaint();
        notch = -notch;
    }
}
BENCHMARK(BM_ViewerWheelStep)->Unit(benchmark::kMillisecond);

// The pointer moves across the whole day: the readout of the nearest sample.
void BM_ViewerHover(benchmark::State& state)
{
    if (!Ready(state))
        return;
    tervu::viewer::ViewerWindow& viewer = *TheDay().viewer;
    viewer.Plot->Act(tervu::viewer::Action::Reset);
    const QRectF plot = viewer.Plot->CurrentFrame().Plot;
    double x = plot.left() + 1;
    for (auto _ : state) {
        const QPointF at(x, plot.center().y());
        QMouseEvent event(QEvent::MouseMove, at, viewer.Plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(viewer.Plot, &event);
        benchmark::DoNotOptimize(viewer.HoverReadout->text());
        x = x + 7 < plot.right() ? x + 7 : plot.left() + 1;
    }
}
BENCHMARK(BM_ViewerHover)->Unit(benchmark::kMicrosecond);

// A row appended to the growing file, then the event loop runs with the
// viewer's own timer until the row is in the view.
void BM_ViewerLiveLatency(benchmark::State& state)
{
    if (!Ready(state))
        return;
    tervu::viewer::ViewerWindow& viewer = *TheDay().viewer;
    viewer.Follow();
    viewer.PollTimer.start();
    QFile file(TheDay().path);
    if (!file.open(QIODevice::Append)) {
        state.SkipWithError("the file cannot be appended to");
        return;
    }
    std::int64_t rows = viewer.Data().RowCount();
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer since;
        since.start();
        AppendRows(file, rows, rows + 1);
        ++rows;
        while (viewer.Data().RowCount() < rows || viewer.Plot->View().T1Ms < static_cast<double>(viewer.Data().LastMs()))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        viewer.Plot->repaint();
        const double ms = static_cast<double>(since.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        worst = std::max(worst, ms);
    }
    viewer.PollTimer.stop();
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_ViewerLiveLatency)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

} // namespace

namespace tervu::bench {

void ReleaseViewerDay()
{
    DayHolder().reset();
}

} // namespace tervu::bench
