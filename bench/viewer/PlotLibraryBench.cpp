// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's plotting, measured three ways on a 24-hour recording at 20 ms
// (4.32 million rows × 8 channels) in a 1600 × 900 picture, at every zoom
// from the whole day down to 20 samples: the project's own painter over
// the min/max decimation, QCustomPlot 2.1 fed the same decimated columns
// (and, once, all the rows, its own sampling doing the work), and Qt Charts
// 6.4 fed the decimated columns. Each repaint includes the decimation.
#include "plot/Palette.h"
#include "plot/PlotPainter.h"
#include "recordfile/Decimate.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#ifdef TERVU_BENCH_QCUSTOMPLOT
#  include <qcustomplot.h>
#endif
#ifdef TERVU_BENCH_QTCHARTS
#  include <QtCharts/QChart>
#  include <QtCharts/QLineSeries>
#  include <QtCharts/QValueAxis>
#  include <QGraphicsScene>
#endif

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

using tervu::recordfile::Recording;

constexpr int Width = 1600;
constexpr int Height = 900;
constexpr std::int64_t DayRows = 24LL * 3600 * 50;

// The same waves the benchmark files have.
const Recording& Day()
{
    static const std::unique_ptr<Recording> day = [] {
        auto r = std::make_unique<Recording>();
        std::uint32_t noise = 12345;
        for (std::int64_t i = 0; i < DayRows; ++i) {
            const std::int64_t ms = i * 20;
            if (ms >= 3600000 && ms < 3610000)
                continue;
            std::array<std::int32_t, 8> readings{};
            for (int c = 0; c < 8; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const double wave = std::sin(static_cast<double>(ms) / (900000.0 * (c + 1)) + c);
                readings[static_cast<std::size_t>(c)] =
                    std::clamp(static_cast<int>(2048 + 1500 * wave) + static_cast<int>(noise >> 28) - 8, 0, 4095);
            }
            r->Append(static_cast<std::uint32_t>(ms), readings);
        }
        return r;
    }();
    return *day;
}

// Zoom levels: the span in ms, centred at noon.
constexpr std::array<double, 5> Spans{86400000.0, 3600000.0, 60000.0, 2000.0, 400.0};
const char* const SpanNames[] = {"24h", "1h", "1min", "2s", "20samples"};

tervu::plot::View ViewAt(int zoom)
{
    tervu::plot::View v = tervu::plot::FullView(Day());
    const double mid = 43200000.0;
    v.T0Ms = zoom == 0 ? 0 : mid - Spans[static_cast<std::size_t>(zoom)] / 2;
    v.T1Ms = zoom == 0 ? static_cast<double>(Day().LastMs()) : mid + Spans[static_cast<std::size_t>(zoom)] / 2;
    return v;
}

// Points of one channel as the libraries get them: the rows themselves
// where they are few, else four a pixel column (first, min, max, last), NaN
// at gaps (which QCustomPlot leaves open).
// The decimated columns of every channel, found once a repaint as the own
// painter finds them, so that the libraries are compared on drawing alone.
std::vector<std::vector<tervu::recordfile::Column>> AllColumns(const Recording& r, double t0, double t1, int columns)
{
    if (tervu::recordfile::RowsInRange(r, t0, t1).Count() <= 2 * columns)
        return {};
    return tervu::recordfile::DecimateAll(r, tervu::recordfile::ColumnRows(r, t0, t1, columns));
}

void Points(const Recording& r, int channel, double t0, double t1, int columns,
            const std::vector<std::vector<tervu::recordfile::Column>>& all, std::vector<double>& keys,
            std::vector<double>& values)
{
    keys.clear();
    values.clear();
    const tervu::recordfile::RowSpan span = tervu::recordfile::RowsInRange(r, t0, t1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (span.Count() <= 2 * columns) {
        for (std::int64_t row = span.First; row < span.End; ++row) {
            if (r.BreakBefore(row)) {
                keys.push_back(static_cast<double>(r.TimeMs(row)));
                values.push_back(nan);
            }
            keys.push_back(static_cast<double>(r.TimeMs(row)));
            values.push_back(r.Volts(row, channel));
        }
        return;
    }
    const std::vector<tervu::recordfile::Column>& cols = all[static_cast<std::size_t>(channel)];
    const double width = (t1 - t0) / columns;
    for (int c = 0; c < columns; ++c) {
        const auto& col = cols[static_cast<std::size_t>(c)];
        if (col.Empty)
            continue;
        const double x = t0 + width * (c + 0.5);
        if (col.BreakBefore && !keys.empty()) {
            keys.push_back(x);
            values.push_back(nan);
        }
        for (const std::uint16_t v : {col.First, col.Min, col.Max, col.Last}) {
            keys.push_back(x);
            values.push_back(v / 1000.0);
        }
    }
}

void BM_OwnPainter(benchmark::State& state)
{
    const Recording& r = Day();
    const tervu::plot::View view = ViewAt(static_cast<int>(state.range(0)));
    // The format of a window's backing store.
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    tervu::plot::PlotStyle style;
    style.Font = QApplication::font();
    for (auto _ : state) {
        QPainter p(&image);
        tervu::plot::Paint(p, QRectF(0, 0, Width, Height), r, view, style);
    }
    state.SetLabel(SpanNames[state.range(0)]);
    state.counters["recording_MB"] = static_cast<double>(r.MemoryBytes()) / 1e6;
}
BENCHMARK(BM_OwnPainter)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

#ifdef TERVU_BENCH_QCUSTOMPLOT
void SetUpCustomPlot(QCustomPlot& plot)
{
    plot.resize(Width, Height);
    for (int c = 0; c < 8; ++c)
        plot.addGraph()->setPen(QPen(tervu::plot::ChannelColor(c)));
    plot.yAxis->setRange(0, 4.2);
    plot.setNotAntialiasedElements(QCP::aeAll);
}

void BM_QCustomPlotDecimated(benchmark::State& state)
{
    const Recording& r = Day();
    const tervu::plot::View view = ViewAt(static_cast<int>(state.range(0)));
    QCustomPlot plot;
    SetUpCustomPlot(plot);
    plot.xAxis->setRange(view.T0Ms, view.T1Ms);
    QImage image(Width, Height, QImage::Format_RGB32);
    std::vector<double> keys, values;
    const int columns = Width - 80; // about the axis rectangle's width, as the own painter's
    for (auto _ : state) {
        const auto all = AllColumns(r, view.T0Ms, view.T1Ms, columns);
        for (int c = 0; c < 8; ++c) {
            Points(r, c, view.T0Ms, view.T1Ms, columns, all, keys, values);
            plot.graph(c)->setData(QVector<double>(keys.begin(), keys.end()), QVector<double>(values.begin(), values.end()), true);
        }
        QCPPainter painter(&image);
        plot.toPainter(&painter, Width, Height);
    }
    state.SetLabel(SpanNames[state.range(0)]);
}
BENCHMARK(BM_QCustomPlotDecimated)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// All rows handed over once (as a viewer without its own index would), then
// repaints with QCustomPlot's own adaptive sampling.
void BM_QCustomPlotAllRows(benchmark::State& state)
{
    const Recording& r = Day();
    const tervu::plot::View view = ViewAt(static_cast<int>(state.range(0)));
    static std::unique_ptr<QCustomPlot> plot;
    static double loadSeconds = 0;
    if (!plot) {
        plot = std::make_unique<QCustomPlot>();
        SetUpCustomPlot(*plot);
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < 8; ++c) {
            QVector<double> keys(r.RowCount()), values(r.RowCount());
            for (std::int64_t i = 0; i < r.RowCount(); ++i) {
                keys[i] = static_cast<double>(r.TimeMs(i));
                values[i] = r.Volts(i, c);
            }
            plot->graph(c)->setData(keys, values, true);
        }
        loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    plot->xAxis->setRange(view.T0Ms, view.T1Ms);
    QImage image(Width, Height, QImage::Format_RGB32);
    for (auto _ : state) {
        QCPPainter painter(&image);
        plot->toPainter(&painter, Width, Height);
    }
    state.SetLabel(SpanNames[state.range(0)]);
    state.counters["load_s"] = loadSeconds;
    // QCPGraphData: a key and a value, two doubles a point.
    state.counters["data_MB"] = static_cast<double>(r.RowCount()) * 8 * 16 / 1e6;
}
BENCHMARK(BM_QCustomPlotAllRows)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
#endif

#ifdef TERVU_BENCH_QTCHARTS
void BM_QtChartsDecimated(benchmark::State& state)
{
    const Recording& r = Day();
    const tervu::plot::View view = ViewAt(static_cast<int>(state.range(0)));
    QGraphicsScene scene;
    auto* chart = new QChart;
    scene.addItem(chart);
    chart->resize(Width, Height);
    chart->legend()->hide();
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    x->setRange(view.T0Ms, view.T1Ms);
    y->setRange(0, 4.2);
    std::vector<QLineSeries*> series;
    for (int c = 0; c < 8; ++c) {
        auto* s = new QLineSeries;
        s->setPen(QPen(tervu::plot::ChannelColor(c)));
        chart->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
        series.push_back(s);
    }
    QImage image(Width, Height, QImage::Format_RGB32);
    std::vector<double> keys, values;
    const int columns = Width - 80;
    for (auto _ : state) {
        const auto all = AllColumns(r, view.T0Ms, view.T1Ms, columns);
        for (int c = 0; c < 8; ++c) {
            Points(r, c, view.T0Ms, view.T1Ms, columns, all, keys, values);
            // A line series has no gaps: NaN points are left out.
            QList<QPointF> points;
            points.reserve(static_cast<qsizetype>(keys.size()));
            for (std::size_t i = 0; i < keys.size(); ++i)
                if (!std::isnan(values[i]))
                    points.append(QPointF(keys[i], values[i]));
            series[static_cast<std::size_t>(c)]->replace(points);
        }
        QPainter painter(&image);
        scene.render(&painter, QRectF(0, 0, Width, Height), QRectF(0, 0, Width, Height));
    }
    state.SetLabel(SpanNames[state.range(0)]);
}
BENCHMARK(BM_QtChartsDecimated)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
