// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/Tervu.h"

#include "window/LayoutShared.h"

#include "window/DiagramPlotter.h"
#include "window/PageKeys.h"
#include "window/PortSession.h"
#include "window/SaveExport.h"
#include "settings/SettingsKeys.h"
#include "recording/TimeRecording.h"
#include "recording/XYRecording.h"
#include "controls/Diagram.h"
#include "controls/LevelBar.h"
#include "controls/amm.h"
#include "link/Tervuhard.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <span>

using tervu::settings::AppSettings;
using tervu::window::Completion;
using tervu::controls::TColor;
namespace keys = tervu::settings::keys;

using namespace tervu::window;

namespace {

// The link's side of the window's batches; these run where the link lives.
using Tervuhard::AllChannels;

// Converts, giving up between two conversions once stop is raised.
tervu::recording::ReadChannelsFn ReadUnless(const std::atomic<bool>& stop)
{
    return [&stop](std::span<const int> channels, std::span<std::int32_t> readings) {
        Tervuhard::ReadChannels(channels, readings, &stop);
    };
}

void NoReadings(std::span<const int>, std::span<std::int32_t>) {}

std::uint32_t Clock()
{
    return Tervuhard::CurrentPlatform().TimeGetTime();
}

} // namespace

TForm1::TForm1(AppSettings settings, QWidget* parent)
    : TForm1(std::move(settings), std::make_unique<tervu::window::InlineLinkRunner>(), parent)
{
}

TForm1::TForm1(AppSettings settings, std::unique_ptr<tervu::window::LinkRunner> link, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), link_(std::move(link))
{
    // The layout's colours (black needles on the window colour, the title's
    // caption colours) were chosen against a light desktop; on a dark one
    // they would nearly vanish, so the program keeps the light scheme: for
    // the system colours, popups and dialogs through the application, and
    // for this window, made before the call, itself.
    QApplication::setPalette(tervu::controls::LightPalette());
    setPalette(tervu::controls::LightPalette());
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tervu 8x12bit "));
    setWindowIcon(QIcon(QStringLiteral(":/tervu/tervu12.png")));
    setFont(WindowFont());
    // Whatever thread runs the jobs drives the link from now on.
    link_->Post([] {
        Tervuhard::ClaimOwner();
        return Completion();
    });

    PageControl1 = new QTabWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PageControl1);
    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    TabSheet3 = new QWidget;
    // Opaque pages keep a child's repaint from dragging the window's own paint.
    for (QWidget* page : {TabSheet1, TabSheet2, TabSheet3})
        page->setAutoFillBackground(true);
    PageControl1->addTab(TabSheet1, QStringLiteral("Übersicht"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Zeit-Diagramm"));
    PageControl1->addTab(TabSheet3, QStringLiteral("XY-Diagramm"));

    BuildOverviewPage();
    BuildTimePage();
    BuildXYPage();
    tervu::window::PortSession::Widgets portWidgets{COM, portstatus, this, [this](bool stale) {
        for (std::size_t i = 0; i < 8; ++i) {
            Anal[i]->SetStale(stale);
            static_cast<tervu::controls::TLevelBar*>(ProgressBar[i])->SetStale(stale);
        }
    }};
    ports_ = std::make_unique<tervu::window::PortSession>(settings_, *link_, std::move(portWidgets));
    auto* keys = new tervu::window::PageKeys(PageControl1);
    keys->SetDefaultButton(TabSheet2, YTBUTTON);
    keys->SetDefaultButton(TabSheet3, Button2);
    auto* openKey = new QShortcut(QKeySequence::Open, this);
    openKey->setContext(Qt::WindowShortcut);
    connect(openKey, &QShortcut::activated, this, &TForm1::OpenRecordingAs);
    AskOpenPath = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Aufzeichnung öffnen"), QString(),
                                            QStringLiteral("Aufzeichnungen (*.txt *.tsv);;Alle Dateien (*)"));
    };

    Timer1.setInterval(50);
    yttimer.setTimerType(Qt::PreciseTimer);
    xytimer.setTimerType(Qt::PreciseTimer);
    xytimer.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(&yttimer, &QTimer::timeout, this, &TForm1::yttimerTimer);
    connect(&xytimer, &QTimer::timeout, this, &TForm1::xytimerTimer);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::PageControl1Change);

    resize(DesignClientSize);

    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
}

bool TForm1::PortWorks() const
{
    return ports_->Works();
}

// ---- Start-up, port choice and overview -------------------------------------

void TForm1::FormCreate()
{
    timer1Interval_ = settings_.ReadInt(keys::Section, keys::Timer1, keys::Timer1Default);
    {
        const QSignalBlocker block(timeyt);
        timeyt->setCurrentIndex(3);
    }
    timeRecording_ = std::make_unique<tervu::recording::TimeRecording>(*ytPlotter_);
    {
        const QSignalBlocker block(XYTIME);
        XYTIME->setValue(3);
    }
    xyRecording_ = std::make_unique<tervu::recording::XYRecording>(*xyPlotter_);
    {
        const QSignalBlocker bx(CHX);
        const QSignalBlocker by(CHY);
        CHX->setValue(0);
        CHY->setValue(1);
    }
    StartTimer1IfActive();
    xytimer.start();
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FitToDesignSize();
        ports_->UpdateHints();
        FormShow();
    }
}

void TForm1::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The window's own paint redraws the time traces; only worth it when
    // the time diagram is on screen within the painted region.
    if (ytdiagram->isVisible()
        && event->region().intersects(QRect(ytdiagram->mapTo(this, QPoint(0, 0)), ytdiagram->size())))
        ytdiagramPainted();
}

void TForm1::FormShow()
{
    ports_->ShowStatus();
    const int n = settings_.ReadInt(keys::Section, keys::Com, keys::ComDefault);
    if (n == 1)
        COM1Click();
    else if (n == 2)
        COM2Click();
    else if (n == 3)
        COM3Click();
    else
        ports_->SetStatus({tervu::window::PortState::NoneChosen, {}, {}, {}});
}

void TForm1::EndLink()
{
    if (!link_)
        return;
    Timer1.stop();
    yttimer.stop();
    xytimer.stop();
    // Waits for the conversion in hand and for the opens still queued;
    // nothing completes after this.
    link_.reset();
    // Back on this thread, as before the window.
    Tervuhard::ClaimOwner();
    ports_->LinkGone();
}

void TForm1::FormDestroy()
{
    EndLink();
    // The diagrams may outlive the recordings during child destruction.
    if (ytdiagram != nullptr)
        ytdiagram->OnPainted = nullptr;
    if (xydiagram != nullptr)
        xydiagram->OnPainted = nullptr;
    xyRecording_.reset();
    timeRecording_.reset();
}

void TForm1::COM1Click() { ports_->Select(0); }
void TForm1::COM2Click() { ports_->Select(1); }
void TForm1::COM3Click() { ports_->Select(2); }

void TForm1::StartTimer1IfActive()
{
    if (PageControl1->currentIndex() == 0 && timer1Interval_ > 0) {
        Timer1.start(timer1Interval_);
    } else {
        Timer1.stop();
        ++overview_.Epoch;
    }
}

template <typename Take, typename Answer>
void TForm1::AskLink(Batches& batches, Take take, Answer answer)
{
    // A batch still out merges this tick into it, as a busy thread's timer
    // events merge. After EndLink nothing is asked.
    if (batches.Busy || !link_)
        return;
    const unsigned epoch = batches.Ask();
    const std::atomic<bool>* stop = &link_->Stopping();
    link_->Post([this, &batches, epoch, stop, take = std::move(take), answer = std::move(answer)] {
        Tervuhard::LineFailure(); // forget what happened before this batch
        auto value = take(*stop);
        const bool failed = Tervuhard::LineFailure();
        if (stop->load())
            return Completion(); // nobody hears of it, and it may be cut short
        return Completion([this, &batches, epoch, value = std::move(value), failed, answer] {
            const bool counts = batches.Answered(epoch);
            // Before the epoch: the answers come back in the order asked, so
            // a failure is the port's state now, whatever changed meanwhile.
            if (failed)
                ports_->Lost();
            else
                ports_->Answered();
            if (counts)
                answer(value, failed);
        });
    });
}

void TForm1::Timer1Timer()
{
    // A port that does not work is not asked.
    if (!ports_->Works())
        return;
    AskLink(
        overview_,
        [](const std::atomic<bool>& stop) {
            std::array<std::int32_t, 8> values{};
            ReadUnless(stop)(AllChannels, values);
            return values;
        },
        [this](const std::array<std::int32_t, 8>& values, bool failed) {
            if (failed)
                return;
            for (std::size_t i = 0; i < 8; ++i) {
                ProgressBar[i]->setValue(values[i]);
                Anal[i]->SetValue(values[i]);
            }
        });
}

void TForm1::PageControl1Change()
{
    StartTimer1IfActive();
    if (PageControl1->currentIndex() == 1)
        CH1Click();
}

// ---- Time recording ---------------------------------------------------------

void TForm1::timeytChange()
{
    ++timeBatches_.Epoch;
    const auto& row = tervu::recording::DurationTable[static_cast<std::size_t>(timeyt->currentIndex())];
    ytdiagram->SetXmax(row.Xmax());
    ytdiagram->SetXdiv(row.Xdiv);
}

void TForm1::YTBUTTONClick()
{
    ++timeBatches_.Epoch;
    if (timeRecording_->Recording()) {
        timeRecording_->Stop();
    } else {
        timeRecording_->Start(timeyt->currentIndex());
        emit TimeRecordingStarted();
    }
    SyncTimeControls();
}

void TForm1::yttimerTimer()
{
    if (!timeRecording_->Recording())
        return;
    AskLink(
        timeBatches_,
        [](const std::atomic<bool>& stop) {
            // Without an open port the tick still takes the time, so that the
            // recording ends when it is due, but no readings. Asked here, not
            // when the tick fired: a port chosen again may open just ahead.
            const bool convert = Tervuhard::PortHandle > 0;
            tervu::recording::TimeSample sample =
                tervu::recording::TimeRecording::TakeSample(convert ? ReadUnless(stop) : NoReadings, Clock);
            sample.Failed = !convert;
            return sample;
        },
        [this](tervu::recording::TimeSample sample, bool failed) {
            sample.Failed = sample.Failed || failed;
            const int before = timeRecording_->SampleCount();
            timeRecording_->Complete(sample);
            if (timeRecording_->SampleCount() > before)
                emit TimeSampleStored(before);
            if (!timeRecording_->Recording()) {
                ++timeBatches_.Epoch;
                SyncTimeControls();
            }
        });
}

void TForm1::SyncTimeControls()
{
    const bool recording = timeRecording_->Recording();
    YTBUTTON->setText(recording ? QStringLiteral("&Stop") : QStringLiteral("&Start"));
    timeyt->setEnabled(!recording);
    if (recording)
        yttimer.start(timeRecording_->IntervalMs());
    else
        yttimer.stop();
}

void TForm1::CH1Click()
{
    std::uint8_t mask = 0;
    for (std::size_t i = 0; i < 8; ++i)
        if (CH[i]->isChecked())
            mask = static_cast<std::uint8_t>(mask | (1u << i));
    timeRecording_->SetChannelMask(mask);
}

void TForm1::ytdiagramPainted()
{
    if (timeRecording_)
        timeRecording_->Redraw();
}

void TForm1::SpeedButton1Click()
{
    QGuiApplication::clipboard()->setText(ExportText(RecordingPage::Time));
}

// ---- X-Y recording ----------------------------------------------------------

void TForm1::CHXChange()
{
    ++xyBatches_.Epoch;
    xydiagram->SetCaptionX(tervu::recording::XYRecording::AxisCaption(CHX->value()));
    xyRecording_->SetChannelX(CHX->value());
}

void TForm1::CHYChange()
{
    ++xyBatches_.Epoch;
    xydiagram->SetCaptionY(tervu::recording::XYRecording::AxisCaption(CHY->value()));
    xyRecording_->SetChannelY(CHY->value());
}

void TForm1::XYTIMEChange()
{
    xytimer.setInterval(tervu::recording::XYRecording::SpeedInterval(XYTIME->value()));
}

void TForm1::Button2Click()
{
    ++xyBatches_.Epoch;
    if (xyRecording_->Recording())
        xyRecording_->Stop();
    else
        xyRecording_->Start();
    SyncXYControls();
}

void TForm1::xytimerTimer()
{
    if (!ports_->Works())
        return;
    const int cx = xyRecording_->ChannelX();
    const int cy = xyRecording_->ChannelY();
    AskLink(
        xyBatches_,
        [cx, cy](const std::atomic<bool>& stop) {
            return tervu::recording::XYRecording::TakePair(ReadUnless(stop), cx, cy);
        },
        [this](const std::array<std::int32_t, 2>& pair, bool failed) {
            if (failed)
                return;
            const bool was = xyRecording_->Recording();
            xyRecording_->Complete(pair[0], pair[1]);
            if (was)
                SyncXYControls();
        });
}

void TForm1::SyncXYControls()
{
    const bool recording = xyRecording_->Recording();
    SetShapeColor(Shape2, recording ? TraceGreen : tervu::controls::clBtnFace);
    Button2->setText(recording ? QStringLiteral("&Stop") : QStringLiteral("&Start"));
    xygauge->setMaximum(xyRecording_->GaugeMaximum());
    xygauge->setValue(xyRecording_->GaugePosition());
}

void TForm1::xydiagramPainted()
{
    if (xyRecording_)
        xyRecording_->Redraw();
}

void TForm1::SpeedButton3Click()
{
    QGuiApplication::clipboard()->setText(ExportText(RecordingPage::XY));
}

// ---- Saving -----------------------------------------------------------------

void TForm1::AddSaveActions(QWidget* page, tervu::controls::TDiagram* diagram, RecordingPage which)
{
    const auto copy = [this, which] {
        if (which == RecordingPage::Time)
            SpeedButton1Click();
        else
            SpeedButton3Click();
    };
    auto* copyKey = new QShortcut(QKeySequence::Copy, page);
    // Hidden pages' shortcuts are inactive, so each page copies its own data
    // wherever the keyboard focus is.
    copyKey->setContext(Qt::WindowShortcut);
    connect(copyKey, &QShortcut::activated, this, copy);
    auto* saveKey = new QShortcut(QKeySequence::Save, page);
    saveKey->setContext(Qt::WindowShortcut);
    connect(saveKey, &QShortcut::activated, this, [this, which] { SaveTextAs(which); });

    diagram->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(diagram, &QWidget::customContextMenuRequested, this, [this, diagram, which, copy](const QPoint& pos) {
        QMenu menu(diagram);
        menu.addAction(QStringLiteral("Kopieren als Text"), this, copy);
        menu.addAction(QStringLiteral("Als Text speichern …"), this, [this, which] { SaveTextAs(which); });
        menu.addAction(QStringLiteral("Als Bild speichern …"), this, [this, which] { SavePictureAs(which); });
        if (which == RecordingPage::Time && ViewTimeRecording) {
            menu.addSeparator();
            menu.addAction(QStringLiteral("In der Ansicht öffnen"), this, [this] { ViewTimeRecording(); });
            menu.addAction(QStringLiteral("Aufzeichnung öffnen …"), this, &TForm1::OpenRecordingAs);
        }
        menu.exec(diagram->mapToGlobal(pos));
    });

    if (!AskSavePath)
        AskSavePath = [this](const QString& caption, const QString& suggested, const QString& filter) {
            return QFileDialog::getSaveFileName(this, caption, suggested, filter);
        };
    if (!ShowSaveError)
        ShowSaveError = [this](const QString& message) {
            QMessageBox::warning(this, QStringLiteral("Tervu 8x12bit"), message);
        };
}

void TForm1::OpenRecordingAs()
{
    if (!OpenRecording)
        return;
    const QString path = AskOpenPath();
    if (!path.isEmpty())
        OpenRecording(path);
}

tervu::controls::TDiagram* TForm1::DiagramOf(RecordingPage page) const
{
    return page == RecordingPage::Time ? ytdiagram : xydiagram;
}

QString TForm1::ExportText(RecordingPage page) const
{
    return page == RecordingPage::Time ? timeRecording_->Export(QLocale::system())
                                       : xyRecording_->Export(QLocale::system());
}

bool TForm1::Saved(const QString& path, const QString& why)
{
    if (!why.isEmpty() && ShowSaveError)
        ShowSaveError(QStringLiteral("Die Datei \"%1\" konnte nicht geschrieben werden:\n%2").arg(path, why));
    return why.isEmpty();
}

bool TForm1::SaveText(RecordingPage page, const QString& path)
{
    return Saved(path, tervu::window::SaveTextFile(path, ExportText(page)));
}

bool TForm1::SavePicture(RecordingPage page, const QString& path)
{
    return Saved(path, tervu::window::SavePngFile(path, DiagramOf(page)->Picture()));
}

void TForm1::SaveTextAs(RecordingPage page)
{
    const QString suggested = page == RecordingPage::Time ? QStringLiteral("zeit-diagramm.txt")
                                                          : QStringLiteral("xy-diagramm.txt");
    const QString path = AskSavePath(QStringLiteral("Als Text speichern"), suggested,
                                     QStringLiteral("Text (*.txt);;Alle Dateien (*)"));
    if (!path.isEmpty())
        SaveText(page, path);
}

void TForm1::SavePictureAs(RecordingPage page)
{
    const QString suggested = page == RecordingPage::Time ? QStringLiteral("zeit-diagramm.png")
                                                          : QStringLiteral("xy-diagramm.png");
    const QString path =
        AskSavePath(QStringLiteral("Als Bild speichern"), suggested, QStringLiteral("PNG-Bild (*.png)"));
    if (!path.isEmpty())
        SavePicture(page, path);
}
