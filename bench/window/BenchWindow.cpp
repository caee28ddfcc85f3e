// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/window/BenchWindow.h"

#include "recording/TimeRecording.h"
#include "recording/XYRecording.h"
#include "link/SteadyClocks.h"
#include "link/Tervuhard.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include <stdexcept>

namespace tervu::bench {

namespace {

constexpr int TwentyMinutesRow = 11;
constexpr int FastestSpeed = 4;
// Ticks beyond capacity that may find an unchanged pair; far more than needed.
constexpr int SpareTicks = 100000;

std::unique_ptr<BenchWindow>& Instance()
{
    static std::unique_ptr<BenchWindow> window;
    return window;
}

} // namespace

namespace {

double SteadyMs()
{
    static const double ticksPerMs = static_cast<double>(link::SteadyCounterFrequency()) / 1000.0;
    return static_cast<double>(link::SteadyCounter()) / ticksPerMs;
}

} // namespace

double BenchBox::Clock::Now() const
{
    return (held ? heldAt : SteadyMs()) + offsetMs;
}

BenchBox::BenchBox() : BenchBox(std::make_shared<Clock>()) {}

BenchBox::BenchBox(std::shared_ptr<Clock> clock)
    : SimulatedBox(link::DefaultSignals(), [clock] { return clock->Now(); }), clock_(std::move(clock))
{
}

void BenchBox::Hold()
{
    if (clock_->held)
        return;
    clock_->heldAt = SteadyMs();
    clock_->held = true;
}

void BenchBox::Release()
{
    if (!clock_->held)
        return;
    clock_->offsetMs += clock_->heldAt - SteadyMs();
    clock_->held = false;
}

std::uint32_t BenchBox::TimeGetTime()
{
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(clock_->Now()));
}

BenchWindow::BenchWindow()
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary directory for the settings file");
    previous_ = Tervuhard::InstallPlatform(&box_);
    form_ = std::make_unique<TForm1>(settings::AppSettings(dir_.filePath(QStringLiteral("TERVU812.INI"))));
    form_->show();
    FlushPaints();
    if (Tervuhard::PortHandle <= 0)
        throw std::runtime_error("the window did not open the simulated port");
    FillTimeRecording();
    FillXYRecording();
    ShowPage(0);
}

BenchWindow::~BenchWindow()
{
    form_.reset();
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(previous_);
}

void BenchWindow::ShowPage(int index)
{
    form_->PageControl1->setCurrentIndex(index);
    FlushPaints();
}

void BenchWindow::Quiet()
{
    form_->Timer1.stop();
    form_->xytimer.stop();
}

void BenchWindow::Resume()
{
    // A page change restarts Timer1 only on the overview; do the same.
    if (form_->PageControl1->currentIndex() == 0)
        form_->Timer1.start();
    form_->xytimer.start();
}

void BenchWindow::FillTimeRecording()
{
    TForm1& f = *form_;
    f.timeyt->setCurrentIndex(TwentyMinutesRow);
    f.timeytChange();
    f.YTBUTTONClick();
    const int intervalMs = f.TimeRec().IntervalMs();
    box_.Hold();
    while (f.TimeRec().Recording()) {
        box_.Advance(intervalMs);
        f.yttimerTimer();
    }
    box_.Release();
    if (f.TimeRec().SampleCount() != recording::TimeBufferRecords)
        throw std::runtime_error("the time recording did not fill");
}

void BenchWindow::FillXYRecording()
{
    TForm1& f = *form_;
    f.XYTIME->setValue(FastestSpeed);
    const int intervalMs = f.xytimer.interval();
    f.Button2Click();
    box_.Hold();
    for (int i = 0; f.XYRec().Recording() && i < recording::XYCapacity + SpareTicks; ++i) {
        box_.Advance(intervalMs);
        f.xytimerTimer();
    }
    box_.Release();
    if (f.XYRec().PointCount() != recording::XYCapacity - 1)
        throw std::runtime_error("the X-Y recording did not fill");
    // Back to the layout's speed, so the window idles as it normally would.
    f.XYTIME->setValue(3);
}

BenchWindow& Window()
{
    auto& window = Instance();
    if (!window)
        window = std::make_unique<BenchWindow>();
    return *window;
}

void ReleaseWindow()
{
    Instance().reset();
}

void FlushPaints()
{
    QCoreApplication::processEvents();
}

void RunEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int RecordOneSecond(TForm1& form)
{
    constexpr int OneSecondRow = 0;
    form.PageControl1->setCurrentIndex(1);
    form.timeyt->setCurrentIndex(OneSecondRow);
    form.timeytChange();
    form.YTBUTTONClick();
    QElapsedTimer waited;
    waited.start();
    while (form.TimeRec().Recording() && waited.elapsed() < 5000)
        RunEvents(5);
    return form.TimeRec().SampleCount();
}

} // namespace tervu::bench
