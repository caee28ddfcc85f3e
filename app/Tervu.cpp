/*
 * Builds the main window with an overview, a time diagram and an X-Y diagram, and drives them from
 * timers. A tick does not read the converter itself: it posts a batch to the link runner, the
 * batch works on copied values where the link lives, and the completion it returns updates
 * recordings and widgets. Each kind of batch has an epoch, raised when an answer still out would
 * be stale, so that it is dropped. A port that opens sets portWorks_, and PortLost clears it when
 * line requests fail. FormCreate needs the pages built; FormDestroy stops timers and link before
 * the recordings go.
 */
#include "app/Tervu.h"

#include "app/DiagramPlotter.h"
#include "app/PageKeys.h"
#include "app/PortChoice.h"
#include "app/SaveFile.h"
#include "app/SettingsKeys.h"
#include "app/TimeRecording.h"
#include "app/XYRecording.h"
#include "controls/Diagram.h"
#include "controls/LevelBar.h"
#include "controls/amm.h"
#include "link/Tervuhard.h"

#include <QApplication>
#include <QButtonGroup>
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
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

using tervu::app::AppSettings;
using tervu::app::Completion;
using tervu::controls::TColor;
namespace keys = tervu::app::keys;

namespace {

constexpr TColor DarkGreen = 16384;
constexpr TColor LightYellow = 8454143;
constexpr TColor TraceGreen = 65280;
constexpr int StripHeight = 33;
constexpr QSize DesignClientSize(632, 453);
constexpr QSize DesignPageSize(624, 425);

QString Text(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QFont WindowFont()
{
    // Sized in pixels like the layout's geometry, so the text keeps its proportion to the fixed
    // positions whatever the screen's dpi.
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}

// Two overlapping pages, the copy button's glyph.
QPixmap CopyGlyph()
{
    QPixmap pm(20, 19);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const auto page = [&p](int x, int y) {
        p.setPen(QColor(0, 0, 0));
        p.setBrush(QColor(255, 255, 255));
        p.drawRect(x, y, 10, 12);
        p.setPen(QColor(0, 0, 128));
        for (int row = y + 3; row < y + 11; row += 2)
            p.drawLine(x + 2, row, x + 8, row);
    };
    page(2, 1);
    page(8, 5);
    return pm;
}

// At its layout position, widened when the substitute font needs more room
// than the one the layout was made for.
void PlaceWidening(QWidget* w, QRect geometry)
{
    w->setGeometry(QRect(geometry.topLeft(),
                         QSize(std::max(geometry.width(), w->sizeHint().width()), geometry.height())));
}

// The Start/Stop button at the left of a recording page's strip.
QPushButton* StartButton(QWidget* strip, const QString& hint)
{
    auto* b = new QPushButton(QStringLiteral("&Start"), strip);
    b->setGeometry(4, 4, 73, 25);
    b->setToolTip(hint);
    b->setDefault(true);
    return b;
}

// The flat copy button beside it.
QToolButton* CopyButton(QWidget* strip)
{
    auto* b = new QToolButton(strip);
    b->setGeometry(80, 4, 25, 25);
    b->setAutoRaise(true);
    b->setIcon(CopyGlyph());
    b->setIconSize(QSize(20, 19));
    b->setToolTip(QStringLiteral("Kopieren als Text"));
    return b;
}

QWidget* Strip(QWidget* parent)
{
    auto* strip = new QWidget(parent);
    strip->setFixedHeight(StripHeight);
    return strip;
}

QSlider* TrackBar(QWidget* parent, int max, const QString& hint, QRect geometry)
{
    auto* t = new QSlider(Qt::Horizontal, parent);
    t->setRange(0, max);
    t->setPageStep(1);
    t->setSingleStep(1);
    t->setTickPosition(QSlider::TicksAbove);
    t->setTickInterval(1);
    t->setToolTip(hint);
    t->setGeometry(geometry);
    return t;
}

// What the two recording pages' diagrams differ in.
struct DiagramLayout {
    TColor ColorPoint;
    TColor ColorLine;
    QString CaptionX;
    QString CaptionY;
    double Xmax;
};

// In the layout's order, so that each setter paints as the layout's would.
tervu::controls::TDiagram* RecordingDiagram(QWidget* page, const QString& name, const DiagramLayout& layout)
{
    auto* d = new tervu::controls::TDiagram(page);
    d->setObjectName(name);
    d->SetColor(DarkGreen);
    d->SetColorGrid(tervu::controls::clGray);
    d->SetColorText(tervu::controls::clSilver);
    d->SetColorPoint(layout.ColorPoint);
    d->SetColorLine(layout.ColorLine);
    d->SetSample(false);
    d->SetCaptionX(layout.CaptionX);
    d->SetCaptionY(layout.CaptionY);
    d->SetCaption(QStringLiteral("Titel"));
    d->SetXmax(layout.Xmax);
    d->SetYmax(4);
    return d;
}

// The link's side of the window's batches; these run where the link lives.
std::int32_t Read(int channel)
{
    return Tervuhard::ReadChannel(channel);
}

std::uint32_t Clock()
{
    return Tervuhard::CurrentPlatform().TimeGetTime();
}

// Stands in for Read when the port does not work: a tick of the time recording then goes through
// the same code without asking the converter.
std::int32_t NoReading(int)
{
    return 0;
}

std::array<std::int32_t, 8> ReadAllChannels()
{
    std::array<std::int32_t, 8> values{};
    for (int ch = 1; ch <= 8; ++ch)
        values[static_cast<std::size_t>(ch - 1)] = Read(ch);
    return values;
}

// What a batch of line requests found, and whether any request failed.
template <typename T>
struct Checked {
    T Value;
    bool Failed;
};

// Runs a batch and tells whether one of its line requests failed. Asking LineFailure also clears
// it, so the first call drops old failures and the last one, made after the batch has finished,
// concerns this batch alone. Other link work must not come between; the callers keep to this by
// running it inside one posted batch.
template <typename Batch>
auto RunChecked(Batch batch) -> Checked<decltype(batch())>
{
    Tervuhard::LineFailure(); // forget what happened before this batch
    auto value = batch();
    return {std::move(value), Tervuhard::LineFailure()};
}

void SetShapeColor(QFrame* shape, TColor color)
{
    QPalette pal = shape->palette();
    pal.setColor(QPalette::Window, tervu::controls::ToQColor(color));
    shape->setPalette(pal);
}

} // namespace

TForm1::TForm1(AppSettings settings, QWidget* parent)
    : TForm1(std::move(settings), std::make_unique<tervu::app::InlineLinkRunner>(), parent)
{
}

TForm1::TForm1(AppSettings settings, std::unique_ptr<tervu::app::LinkRunner> link, QWidget* parent)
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
    auto* keys = new tervu::app::PageKeys(PageControl1);
    keys->SetDefaultButton(TabSheet2, YTBUTTON);
    keys->SetDefaultButton(TabSheet3, Button2);

    Timer1.setInterval(50);
    // Qt's default coarse timers may be off by about 5 percent, too much for evenly spaced
    // samples.
    yttimer.setTimerType(Qt::PreciseTimer);
    xytimer.setTimerType(Qt::PreciseTimer);
    // Holds until the speed slider is moved: FormCreate sets the slider with its signals blocked,
    // so XYTIMEChange does not run then.
    xytimer.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(&yttimer, &QTimer::timeout, this, &TForm1::yttimerTimer);
    connect(&xytimer, &QTimer::timeout, this, &TForm1::xytimerTimer);
    // Connected after the tabs were added, because adding the first one changes the current page
    // while FormCreate has not run yet.
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::PageControl1Change);

    resize(DesignClientSize);

    // Comes last, because it sets up the recordings with the plotters made in the Build methods
    // and starts timers whose ticks use both.
    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
}

void TForm1::BuildOverviewPage()
{
    const auto title = [this](QRect geometry, TColor color) {
        auto* label = new QLabel(QStringLiteral("Tervu 8/12"), TabSheet1);
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(48);
        f.setBold(true);
        f.setItalic(true);
        label->setFont(f);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, tervu::controls::ToQColor(color));
        label->setPalette(pal);
        PlaceWidening(label, geometry);
        return label;
    };
    // The shadow first, the title over it.
    Label2 = title(QRect(116, 28, 225, 55), tervu::controls::clInactiveCaption);
    Label1 = title(QRect(112, 24, 225, 55), tervu::controls::clActiveCaption);

    GroupBox1 = new QGroupBox(QStringLiteral("Anschluss"), TabSheet1);
    GroupBox1->setGeometry(4, 8, 81, 89);
    auto* group = new QButtonGroup(GroupBox1);
    for (int i = 0; i < 3; ++i) {
        const tervu::app::PortChoice& choice = tervu::app::PortChoices[static_cast<std::size_t>(i)];
        auto* button = new QRadioButton(Text(choice.Caption), GroupBox1);
        button->setObjectName(QStringLiteral("COM%1").arg(i + 1));
        button->setGeometry(8, 16 + 24 * i, 57, 17);
        button->setToolTip(Text(choice.Hint));
        group->addButton(button);
        COM[static_cast<std::size_t>(i)] = button;
        // A button that becomes checked runs its handler, whoever checked it.
        connect(button, &QRadioButton::toggled, this, [this, i](bool checked) {
            // Switching the choice toggles two buttons; the one going off must not open its port
            // again.
            if (checked)
                SelectPort(i);
        });
    }

    GroupBox2 = new QGroupBox(QStringLiteral("Eingänge"), TabSheet1);
    GroupBox2->setGeometry(4, 104, 621, 317);
    // Two rows of four; entry i belongs to channel i + 1, as do Panels, Anal and ProgressBar at
    // the same index.
    constexpr std::array<QPoint, 8> panelPos{{{8, 20}, {156, 20}, {320, 20}, {468, 20},
                                              {8, 168}, {156, 168}, {320, 168}, {468, 168}}};
    for (std::size_t i = 0; i < 8; ++i) {
        auto* panel = new QFrame(GroupBox2);
        panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        panel->setGeometry(QRect(panelPos[i], QSize(145, 129)));
        // Opaque, so that a bar's repaint stops at its panel.
        panel->setAutoFillBackground(true);
        Panels[i] = panel;

        auto* meter = new tervu::controls::TAnal(panel);
        meter->setGeometry(4, 4, 137, 105);
        // Meter and bar take raw readings in thousandths of a volt, 0 to 4095, while the scale is
        // labelled in volts.
        meter->SetMax(4095);
        meter->SetScale(QStringLiteral("0;1;2;3;4"));
        meter->SetCaption(QStringLiteral("CH%1 in Volt").arg(i + 1));
        Anal[i] = meter;

        auto* bar = new tervu::controls::TLevelBar(panel);
        bar->setGeometry(4, 112, 137, 13);
        bar->setRange(0, 4095);
        bar->setValue(0);
        bar->setTextVisible(false);
        ProgressBar[i] = bar;
    }
}

void TForm1::BuildTimePage()
{
    auto* column = new QVBoxLayout(TabSheet2);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Panel3 = Strip(TabSheet2);
    column->addWidget(Panel3);

    YTBUTTON = StartButton(Panel3, QStringLiteral("Start/Stop der Messung"));
    connect(YTBUTTON, &QPushButton::clicked, this, &TForm1::YTBUTTONClick);
    SpeedButton1 = CopyButton(Panel3);
    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);

    timeyt = new QComboBox(Panel3);
    timeyt->setGeometry(108, 7, 114, 21);
    timeyt->setEditable(false);
    // One item per row and in the table's order, since the item index serves as row index in
    // timeytChange and is what a recording is started with.
    for (const auto& row : tervu::app::DurationTable)
        timeyt->addItem(Text(row.Text));
    timeyt->setToolTip(QStringLiteral("Messdauer"));
    connect(timeyt, &QComboBox::activated, this, &TForm1::timeytChange);

    constexpr std::array<int, 8> checkLeft{232, 280, 328, 376, 432, 480, 528, 572};
    for (std::size_t i = 0; i < 8; ++i) {
        // The & makes the digit the shortcut: "Ch&1" is toggled with Alt+1.
        auto* box = new QCheckBox(QStringLiteral("Ch&%1").arg(i + 1), Panel3);
        box->setGeometry(checkLeft[i], 8, 41, 17);
        // Set before the connection, and clicked does not follow setChecked anyway, so building
        // the page does not reach CH1Click, which needs timeRecording_.
        box->setChecked(true);
        connect(box, &QCheckBox::clicked, this, &TForm1::CH1Click);
        CH[i] = box;
    }

    ytdiagram = RecordingDiagram(TabSheet2, QStringLiteral("ytdiagram"),
                                 {tervu::controls::clMaroon, tervu::controls::clTeal, QStringLiteral("t in s"),
                                  QStringLiteral("U in V"), 10});
    column->addWidget(ytdiagram, 1);

    // The recording made in FormCreate draws through this plotter, so it has to exist by then.
    // Paints that come earlier do nothing, as ytdiagramPainted checks for a recording.
    ytPlotter_ = std::make_unique<tervu::app::DiagramPlotter>(*ytdiagram);
    ytdiagram->OnPainted = [this](tervu::controls::TDiagram*) { ytdiagramPainted(); };

    AddSaveActions(TabSheet2, ytdiagram, RecordingPage::Time);
}

void TForm1::BuildXYPage()
{
    auto* column = new QVBoxLayout(TabSheet3);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Panel8 = Strip(TabSheet3);
    column->addWidget(Panel8);
    auto* inner = new QVBoxLayout(Panel8);
    inner->setContentsMargins(0, 0, 0, 0);
    Panel2 = Strip(Panel8);
    inner->addWidget(Panel2);

    Shape2 = new QFrame(Panel2);
    Shape2->setGeometry(0, 4, 4, 25);
    Shape2->setAutoFillBackground(true);
    SetShapeColor(Shape2, tervu::controls::clBtnFace);

    Button2 = StartButton(Panel2, QStringLiteral("Stat/Stop einer Messung"));
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    SpeedButton3 = CopyButton(Panel2);
    connect(SpeedButton3, &QToolButton::clicked, this, &TForm1::SpeedButton3Click);

    const auto label = [this](const QString& text, QRect geometry) {
        auto* l = new QLabel(text, Panel2);
        PlaceWidening(l, geometry);
        return l;
    };
    label(QStringLiteral("X:"), QRect(120, 8, 10, 13));
    // Slider positions count channels from 0, the captions from 1: position 0 goes with "Ch1 in
    // V".
    CHX = TrackBar(Panel2, 7, QStringLiteral("Kanal der X-Achse"), QRect(132, 0, 97, 33));
    label(QStringLiteral("Y:"), QRect(236, 8, 10, 13));
    CHY = TrackBar(Panel2, 7, QStringLiteral("Kanal der Y-Achse"), QRect(248, 0, 97, 33));
    label(QStringLiteral("Speed:"), QRect(348, 12, 34, 13));
    XYTIME = TrackBar(Panel2, 4, QStringLiteral("Meßfolge: Langsam-Schnell"), QRect(384, 0, 97, 33));
    // valueChanged also follows a setValue by the program, so FormCreate blocks the sliders'
    // signals while it sets their start values.
    connect(CHX, &QSlider::valueChanged, this, &TForm1::CHXChange);
    connect(CHY, &QSlider::valueChanged, this, &TForm1::CHYChange);
    connect(XYTIME, &QSlider::valueChanged, this, &TForm1::XYTIMEChange);

    xygauge = new QProgressBar(Panel2);
    xygauge->setGeometry(484, 12, 137, 13);
    xygauge->setRange(0, 100);
    xygauge->setValue(0);
    xygauge->setTextVisible(false);
    xygauge->setToolTip(QStringLiteral("Meßpunktspeicher"));

    xydiagram = RecordingDiagram(TabSheet3, QStringLiteral("xydiagram"),
                                 {LightYellow, tervu::controls::clGreen, QStringLiteral("Ch1 in V"),
                                  QStringLiteral("Ch2 in V"), 4});
    column->addWidget(xydiagram, 1);

    xyPlotter_ = std::make_unique<tervu::app::DiagramPlotter>(*xydiagram);
    xydiagram->OnPainted = [this](tervu::controls::TDiagram*) { xydiagramPainted(); };

    AddSaveActions(TabSheet3, xydiagram, RecordingPage::XY);
}

// ---- Start-up, port choice and overview -------------------------------------

void TForm1::FormCreate()
{
    // An interval of 0 or less leaves the overview without updates, as StartTimer1IfActive does
    // not start the timer then. An entry that is not a number reads as 0 and has the same effect.
    timer1Interval_ = settings_.ReadInt(keys::Section, keys::Timer1, keys::Timer1Default);
    {
        const QSignalBlocker block(timeyt);
        timeyt->setCurrentIndex(3);
    }
    // The window completes ticks itself; these serve a direct Tick() only.
    timeRecording_ = std::make_unique<tervu::app::TimeRecording>(Read, Clock, *ytPlotter_);
    {
        const QSignalBlocker block(XYTIME);
        XYTIME->setValue(3);
    }
    xyRecording_ = std::make_unique<tervu::app::XYRecording>(Read, *xyPlotter_);
    {
        const QSignalBlocker bx(CHX);
        const QSignalBlocker by(CHY);
        CHX->setValue(0);
        CHY->setValue(1);
    }
    StartTimer1IfActive();
    // Runs for the window's whole life, also while nothing is recorded and on the other pages;
    // each usable pair goes to Complete.
    xytimer.start();
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again after the window was hidden, but the size is fitted and the port from
    // the settings opened just once.
    if (!shown_) {
        shown_ = true;
        FitToDesignSize();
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

void TForm1::FitToDesignSize()
{
    // The tab bar and frame take what the style needs; the pages get their
    // design size, which is what the diagrams' layout values assume.
    layout()->activate();
    const QSize page = PageControl1->currentWidget()->size();
    // Grows or shrinks the window by what the page lacks: a page of 620 x 420 makes it 4 wider and
    // 5 higher.
    if (page.isValid() && page != DesignPageSize)
        resize(size() + (DesignPageSize - page));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::FormShow()
{
    // Goes to SelectPort without checking a button; PortOpened checks it once the port has opened.
    // A number other than 1 to 3 opens nothing and leaves the choice to the user.
    const int n = settings_.ReadInt(keys::Section, keys::Com, keys::ComDefault);
    if (n == 1)
        COM1Click();
    else if (n == 2)
        COM2Click();
    else if (n == 3)
        COM3Click();
}

void TForm1::FormDestroy()
{
    // The timers go first, so that no tick posts to a runner that is about to go.
    Timer1.stop();
    yttimer.stop();
    xytimer.stop();
    // Waits for the batch in hand; nothing completes after this.
    link_.reset();
    // The diagrams may outlive the recordings during child destruction.
    if (ytdiagram != nullptr)
        ytdiagram->OnPainted = nullptr;
    if (xydiagram != nullptr)
        xydiagram->OnPainted = nullptr;
    // By now neither a completion nor a paint hook can reach the recordings. They go while the
    // plotters they draw through still exist.
    xyRecording_.reset();
    timeRecording_.reset();
}

void TForm1::COM1Click() { SelectPort(0); }
void TForm1::COM2Click() { SelectPort(1); }
void TForm1::COM3Click() { SelectPort(2); }

namespace {

void Uncheck(QRadioButton* button)
{
    // An exclusive group will not let its checked button go otherwise.
    QButtonGroup* group = button->group();
    // Without exclusivity setChecked(false) takes effect; the toggled signal it sends is ignored,
    // as the handler acts on checked buttons only.
    group->setExclusive(false);
    button->setChecked(false);
    group->setExclusive(true);
}

} // namespace

// Asks the link to open a port and leaves the result to PortOpened. openSerial_ numbers the
// requests, so that a completion can tell whether it belongs to the newest: after COM1 (1) and
// quickly COM2 (2), the first answer finds 2 and counts as superseded. opensPending_ is the number
// of answers still due, which PortLost needs. The settings text is copied, as the batch may run
// after this method has returned. The batch itself touches no member; counters and buttons change
// in the completion.
void TForm1::SelectPort(int index)
{
    const std::string settings(tervu::app::PortChoices[static_cast<std::size_t>(index)].Settings);
    const unsigned serial = ++openSerial_;
    ++opensPending_;
    link_->Post([this, index, serial, settings] {
        const bool ok = Tervuhard::OpenPort(settings) > 0;
        return Completion([this, index, serial, ok] {
            --opensPending_;
            PortOpened(index, ok, serial == openSerial_);
        });
    });
}

// Brings the buttons, portWorks_ and the settings file in line with the result. When the port from
// the settings opens at start-up, its button is still unchecked, and checking it posts a second
// open. That one finds the button checked, so setChecked sends no signal and the chain ends.
void TForm1::PortOpened(int index, bool ok, bool latest)
{
    const tervu::app::PortChoice& choice = tervu::app::PortChoices[static_cast<std::size_t>(index)];
    QRadioButton* button = COM[static_cast<std::size_t>(index)];
    // A choice made since owns the buttons; this open still happened, and
    // was closed again by the next one.
    if (latest) {
        portWorks_ = ok;
        if (ok)
            button->setChecked(true); // runs the handler once more when it was unchecked
        else if (button->isChecked())
            Uncheck(button);
    }
    // A failed open writes nothing, so the file keeps the last port that worked. A superseded open
    // that succeeded is stored too; the newer choice replaces it only when it opens as well.
    if (ok && (button->isChecked() || !latest))
        settings_.WriteString(keys::Section, keys::Com, Text(choice.ComValue));
}

void TForm1::PortLost()
{
    // Whichever batch first finds that line requests failed does the work; later calls do nothing
    // until a port has opened again.
    if (!portWorks_)
        return;
    portWorks_ = false;
    // A choice made meanwhile owns the buttons, and its open closes the lost
    // port first; a close queued behind it would take the new one.
    if (opensPending_ > 0)
        return;
    // Just the buttons are cleared: the settings file keeps its port for the next start.
    for (QRadioButton* button : COM) {
        if (button->isChecked())
            Uncheck(button);
    }
    // Frees the device, so that the adapter plugged in again gets its name back.
    link_->Post([] {
        Tervuhard::ClosePort();
        return Completion();
    });
}

void TForm1::StartTimer1IfActive()
{
    if (PageControl1->currentIndex() == 0 && timer1Interval_ > 0) {
        Timer1.start(timer1Interval_);
    } else {
        Timer1.stop();
        // A batch still out was asked for the page just left; the new epoch makes its answer
        // stale.
        ++overview_.Epoch;
    }
}

void TForm1::Timer1Timer()
{
    // A batch still out merges this tick into it, as a busy thread's timer
    // events merge; a port that does not work is not asked.
    if (overview_.Busy || !portWorks_)
        return;
    // The epoch travels with the batch and comes back to Answered, which tells whether the answer
    // is still wanted.
    const unsigned epoch = overview_.Ask();
    link_->Post([this, epoch] {
        const auto r = RunChecked(ReadAllChannels);
        return Completion([this, epoch, r] {
            if (!overview_.Answered(epoch))
                return;
            // Values of a failed batch are not shown; meters and bars keep the last good ones.
            if (r.Failed) {
                PortLost();
                return;
            }
            for (std::size_t i = 0; i < 8; ++i) {
                ProgressBar[i]->setValue(r.Value[i]);
                Anal[i]->SetValue(r.Value[i]);
            }
        });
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
    // The list is disabled while recording, so the axis does not change under a running recording.
    const auto& row = tervu::app::DurationTable[static_cast<std::size_t>(timeyt->currentIndex())];
    ytdiagram->SetXmax(row.Xmax());
    ytdiagram->SetXdiv(row.Xdiv);
}

void TForm1::YTBUTTONClick()
{
    // Raised before Start or Stop, so that a sample asked for earlier cannot end up in a new
    // recording.
    ++timeBatches_.Epoch;
    if (timeRecording_->Recording())
        timeRecording_->Stop();
    else
        timeRecording_->Start(timeyt->currentIndex());
    SyncTimeControls();
}

void TForm1::yttimerTimer()
{
    if (timeBatches_.Busy || !timeRecording_->Recording())
        return;
    const unsigned epoch = timeBatches_.Ask();
    // Without a working port the tick still takes the time, so that the
    // recording ends when it is due, but no readings.
    const bool convert = portWorks_;
    // portWorks_ belongs to the window's side, so its value is copied into convert beforehand and
    // not read on the link's side.
    link_->Post([this, epoch, convert] {
        const tervu::app::ReadFn read = convert ? Read : NoReading;
        const auto taken = RunChecked([&read] { return tervu::app::TimeRecording::TakeSample(read, Clock); });
        tervu::app::TimeSample sample = taken.Value;
        // A sample counts as failed both when the port was known to be down and when a request
        // failed just now.
        sample.Failed = !convert || taken.Failed;
        return Completion([this, epoch, sample, convert] {
            if (!timeBatches_.Answered(epoch))
                return;
            // Only a fresh failure is reported; without convert the loss was known before the
            // tick. Unlike the other two timers' completions, this one goes on to Complete, as the
            // recording must still run out by its clock.
            if (convert && sample.Failed)
                PortLost();
            timeRecording_->Complete(sample);
            // Complete may have ended the recording, in which case button, list and timer go back
            // to their idle state.
            if (!timeRecording_->Recording()) {
                ++timeBatches_.Epoch;
                SyncTimeControls();
            }
        });
    });
}

void TForm1::SyncTimeControls()
{
    // Derives the controls from the recording's own state, so it has to be called after each
    // change of that state. The timer gets its interval from the recording, which is why Start
    // must come before this.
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
    // Bit i stands for channel i + 1: with Ch1 and Ch3 checked the mask is 1 | 4 = 5.
    std::uint8_t mask = 0;
    for (std::size_t i = 0; i < 8; ++i)
        if (CH[i]->isChecked())
            mask = static_cast<std::uint8_t>(mask | (1u << i));
    timeRecording_->SetChannelMask(mask);
}

void TForm1::ytdiagramPainted()
{
    // Paints can come before FormCreate has made the recording and after FormDestroy has dropped
    // it.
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
    // A pair still out was read from the old channel and must not be plotted under the new
    // caption.
    ++xyBatches_.Epoch;
    xydiagram->SetCaptionX(tervu::app::XYRecording::AxisCaption(CHX->value()));
    xyRecording_->SetChannelX(CHX->value());
}

void TForm1::CHYChange()
{
    ++xyBatches_.Epoch;
    xydiagram->SetCaptionY(tervu::app::XYRecording::AxisCaption(CHY->value()));
    xyRecording_->SetChannelY(CHY->value());
}

void TForm1::XYTIMEChange()
{
    // Also takes effect on a running timer, which begins its interval anew.
    xytimer.setInterval(tervu::app::XYRecording::SpeedInterval(XYTIME->value()));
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
    if (xyBatches_.Busy || !portWorks_)
        return;
    const unsigned epoch = xyBatches_.Ask();
    // Read here and copied, because the sliders may move while the batch is out; CHXChange and
    // CHYChange then make its answer stale.
    const int cx = xyRecording_->ChannelX();
    const int cy = xyRecording_->ChannelY();
    link_->Post([this, epoch, cx, cy] {
        const auto pair = RunChecked([cx, cy] { return tervu::app::XYRecording::TakePair(Read, cx, cy); });
        return Completion([this, epoch, pair] {
            if (!xyBatches_.Answered(epoch))
                return;
            if (pair.Failed) {
                PortLost();
                return;
            }
            // Remembered before Complete, which may end the recording: the controls need one last
            // update then, to show Start again and the final gauge.
            const bool was = xyRecording_->Recording();
            xyRecording_->Complete(pair.Value[0], pair.Value[1]);
            if (was)
                SyncXYControls();
        });
    });
}

void TForm1::SyncXYControls()
{
    const bool recording = xyRecording_->Recording();
    SetShapeColor(Shape2, recording ? TraceGreen : tervu::controls::clBtnFace);
    Button2->setText(recording ? QStringLiteral("&Stop") : QStringLiteral("&Start"));
    // The maximum goes first: QProgressBar ignores a value outside its range, so a position above
    // the old maximum would be lost.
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
    // Captures by value, because the shortcut and the menu call it long after this method has
    // returned.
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
        // Made anew for each request and destroyed after exec returns, so its actions do not pile
        // up.
        QMenu menu(diagram);
        menu.addAction(QStringLiteral("Kopieren als Text"), this, copy);
        menu.addAction(QStringLiteral("Als Text speichern …"), this, [this, which] { SaveTextAs(which); });
        menu.addAction(QStringLiteral("Als Bild speichern …"), this, [this, which] { SavePictureAs(which); });
        menu.exec(diagram->mapToGlobal(pos));
    });

    // This method runs once per page; the second call finds both functions set, and one that is
    // already in place is kept.
    if (!AskSavePath)
        AskSavePath = [this](const QString& caption, const QString& suggested, const QString& filter) {
            return QFileDialog::getSaveFileName(this, caption, suggested, filter);
        };
    if (!ShowSaveError)
        ShowSaveError = [this](const QString& message) {
            QMessageBox::warning(this, QStringLiteral("Tervu 8x12bit"), message);
        };
}

tervu::controls::TDiagram* TForm1::DiagramOf(RecordingPage page) const
{
    return page == RecordingPage::Time ? ytdiagram : xydiagram;
}

QString TForm1::ExportText(RecordingPage page) const
{
    // Uses the desktop's locale, unlike the recorder, which takes the C locale unless asked
    // otherwise.
    return page == RecordingPage::Time ? timeRecording_->Export(QLocale::system())
                                       : xyRecording_->Export(QLocale::system());
}

bool TForm1::Saved(const QString& path, const QString& why)
{
    // An empty reason means success. Both texts go into one arg call, so that a "%2" within the
    // path is not taken for the place of the reason.
    if (!why.isEmpty() && ShowSaveError)
        ShowSaveError(QStringLiteral("Die Datei \"%1\" konnte nicht geschrieben werden:\n%2").arg(path, why));
    return why.isEmpty();
}

bool TForm1::SaveText(RecordingPage page, const QString& path)
{
    return Saved(path, tervu::app::SaveTextFile(path, ExportText(page)));
}

bool TForm1::SavePicture(RecordingPage page, const QString& path)
{
    return Saved(path, tervu::app::SavePngFile(path, DiagramOf(page)->Picture()));
}

void TForm1::SaveTextAs(RecordingPage page)
{
    const QString suggested = page == RecordingPage::Time ? QStringLiteral("zeit-diagramm.txt")
                                                          : QStringLiteral("xy-diagramm.txt");
    const QString path = AskSavePath(QStringLiteral("Als Text speichern"), suggested,
                                     QStringLiteral("Text (*.txt);;Alle Dateien (*)"));
    // An empty path means that the dialog was cancelled.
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
