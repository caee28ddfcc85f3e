// SPDX-License-Identifier: GPL-3.0-or-later
// The window's layout: the three pages' controls, positions, captions and
// hints, as the design places them.
#include "window/Tervu.h"

#include "window/LayoutShared.h"

#include "window/DiagramPlotter.h"
#include "window/PortMenu.h"
#include "window/PortSession.h"
#include "settings/PortChoice.h"
#include "recording/Durations.h"
#include "controls/Diagram.h"
#include "controls/LevelBar.h"
#include "controls/amm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

using tervu::controls::TColor;

using namespace tervu::window;

namespace tervu::window {

// The size is in pixels, not points, because the controls stand at fixed pixel positions and text
// that grew with the screen's resolution would no longer fit them. The style hint makes Qt pick
// another sans serif face where the named one is not installed.
QFont WindowFont()
{
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}

// Only the Window role changes; the rest of the palette is kept. The colour shows only on a frame
// that fills its own background, so the caller must also call setAutoFillBackground(true), as
// BuildXYPage does for Shape2.
void SetShapeColor(QFrame* shape, TColor color)
{
    QPalette pal = shape->palette();
    pal.setColor(QPalette::Window, tervu::controls::ToQColor(color));
    shape->setPalette(pal);
}

} // namespace tervu::window

namespace {

// Two overlapping pages, the copy button's glyph.
QPixmap CopyGlyph()
{
    QPixmap pm(20, 19);
    // A new pixmap's contents are undefined, so it is cleared before a painter opens on it; what
    // the pages leave free stays transparent and shows the button behind.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const auto page = [&p](int x, int y) {
        p.setPen(QColor(0, 0, 0));
        p.setBrush(QColor(255, 255, 255));
        p.drawRect(x, y, 10, 12);
        p.setPen(QColor(0, 0, 128));
        // Every second row gets a line of text: for the page at y = 1 these are rows 4, 6, 8 and
        // 10.
        for (int row = y + 3; row < y + 11; row += 2)
            p.drawLine(x + 2, row, x + 8, row);
    };
    page(2, 1);
    // Drawn second, so that its white fill hides the corner of the first page beneath it.
    page(8, 5);
    return pm;
}

// At its layout position, widened when the substitute font needs more room
// than the one the layout was made for.
void PlaceWidening(QWidget* w, QRect geometry)
{
    // The size hint depends on the font, so a caller sets the font first, as the title does. Only
    // the width can grow; the top left corner and the height stay as given, and a control to the
    // right is not moved.
    w->setGeometry(QRect(geometry.topLeft(),
                         QSize(std::max(geometry.width(), w->sizeHint().width()), geometry.height())));
}

// The Start/Stop button at the left of a recording page's strip.
QPushButton* StartButton(QWidget* strip, const QString& hint)
{
    auto* b = new QPushButton(QStringLiteral("&Start"), strip);
    // Button, copy button and the next control share one row: this one ends at x = 77, the copy
    // button covers 80 to 105, and the time page's combo box starts at 108. Widening one means
    // moving the others.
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

// The fixed height lets the page's column layout give the remaining height to the diagram. The
// strip has no layout of its own here, so children placed by setGeometry stay where they are put.
QWidget* Strip(QWidget* parent)
{
    auto* strip = new QWidget(parent);
    strip->setFixedHeight(StripHeight);
    return strip;
}

// A slider with max + 1 positions, starting at 0. Callers connect its signal only after this
// returns, so that setting it up runs no handler.
QSlider* TrackBar(QWidget* parent, int max, const QString& hint, QRect geometry)
{
    auto* t = new QSlider(Qt::Horizontal, parent);
    t->setRange(0, max);
    // Qt's default page step is 10, which would jump from one end to the other on these short
    // ranges; with 1, a click beside the handle moves one position.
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
    // The page owns the diagram as its parent; the caller keeps a plain pointer and must not
    // delete it.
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
} // namespace

// Needs TabSheet1 to exist. The lambdas below reach ports_ only when they run, so it must be set
// before a button is checked or a menu opened. The controls belong to their Qt parents, and the
// members only point to them.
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
    // A sibling created later is stacked above the earlier ones, so swapping the two calls would
    // lay the shadow over the title.
    Label1 = title(QRect(112, 24, 225, 55), tervu::controls::clActiveCaption);

    // The free room right of the title, as high as the port group: one
    // line about the port, wrapped where it is long.
    portstatus = new QLabel(TabSheet1);
    portstatus->setObjectName(QStringLiteral("portstatus"));
    // Measured after both labels are placed, since a substitute font may have widened them.
    // Unwidened, the shadow is the farther one: its last pixel column is 116 + 225 - 1 = 340, so
    // the status text starts at 352.
    const int statusLeft = std::max(Label1->geometry().right(), Label2->geometry().right()) + 12;
    portstatus->setGeometry(statusLeft, 8, DesignPageSize.width() - 4 - statusLeft, 89);
    portstatus->setWordWrap(true);
    portstatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont statusFont = WindowFont();
    statusFont.setBold(true);
    portstatus->setFont(statusFont);

    GroupBox1 = new QGroupBox(QStringLiteral("Anschluss"), TabSheet1);
    GroupBox1->setGeometry(4, 8, 81, 89);
    // The machine's ports for the checked button; each button has its own.
    new tervu::window::ContextMenuKeys(GroupBox1,
                                       [this](const QPoint& pos) { ports_->OpenMenu(ports_->MenuIndex(), pos); });
    // The group is exclusive: checking one button unchecks the one before it.
    auto* group = new QButtonGroup(GroupBox1);
    for (int i = 0; i < 3; ++i) {
        const tervu::settings::PortChoice& choice = tervu::settings::PortChoices[static_cast<std::size_t>(i)];
        auto* button = new QRadioButton(Text(choice.Caption), GroupBox1);
        button->setObjectName(QStringLiteral("COM%1").arg(i + 1));
        // The tops are 16, 40 and 64, so the last button ends at 81, inside the group's height of
        // 89.
        button->setGeometry(8, 16 + 24 * i, 57, 17);
        button->setToolTip(Text(choice.Hint));
        group->addButton(button);
        COM[static_cast<std::size_t>(i)] = button;
        // A button that becomes checked runs its handler, whoever checked it.
        connect(button, &QRadioButton::toggled, this, [this, i](bool checked) {
            // A change of choice emits toggled twice, once for the button that is switched off;
            // only the one switched on selects a port.
            if (checked)
                ports_->Select(i);
        });
        new tervu::window::ContextMenuKeys(button, [this, i](const QPoint& pos) { ports_->OpenMenu(i, pos); });
    }

    GroupBox2 = new QGroupBox(QStringLiteral("Eingänge"), TabSheet1);
    GroupBox2->setGeometry(4, 104, 621, 317);
    // Relative to GroupBox2, two rows of four. Panels are 145 wide, so those at 8 and 156 are 3
    // pixels apart, while the step to 320 leaves a wider gap of 19 between the pairs.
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
        meter->SetMax(4095);
        meter->SetScale(QStringLiteral("0;1;2;3;4"));
        meter->SetCaption(QStringLiteral("CH%1 in Volt").arg(i + 1));
        Anal[i] = meter;

        auto* bar = new tervu::controls::TLevelBar(panel);
        bar->setGeometry(4, 112, 137, 13);
        // The same range as the meter above it, so one reading can be given to both without
        // scaling.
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
    // Items are added in the table's order, so an item's index is also its row in DurationTable.
    for (const auto& row : tervu::recording::DurationTable)
        timeyt->addItem(Text(row.Text));
    timeyt->setToolTip(QStringLiteral("Messdauer"));
    // activated comes only from a choice by the user; setting the index from code does not run
    // timeytChange.
    connect(timeyt, &QComboBox::activated, this, &TForm1::timeytChange);

    constexpr std::array<int, 8> checkLeft{232, 280, 328, 376, 432, 480, 528, 572};
    for (std::size_t i = 0; i < 8; ++i) {
        auto* box = new QCheckBox(QStringLiteral("Ch&%1").arg(i + 1), Panel3);
        box->setGeometry(checkLeft[i], 8, 41, 17);
        box->setChecked(true);
        // All eight boxes share one handler that is not told which was clicked. clicked, unlike
        // toggled, stays silent when code sets a box, so the setChecked calls of a program-side
        // update do not run it.
        connect(box, &QCheckBox::clicked, this, &TForm1::CH1Click);
        CH[i] = box;
    }

    ytdiagram = RecordingDiagram(TabSheet2, QStringLiteral("ytdiagram"),
                                 {tervu::controls::clMaroon, tervu::controls::clTeal, QStringLiteral("t in s"),
                                  QStringLiteral("U in V"), 10});
    // The stretch factor gives the diagram all the height the strip leaves, also when the window
    // is resized.
    column->addWidget(ytdiagram, 1);

    // Made before the paint hook is set, so that the plotter already exists whenever
    // ytdiagramPainted is called.
    ytPlotter_ = std::make_unique<tervu::window::DiagramPlotter>(*ytdiagram);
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
    // Panel2 fills Panel8 exactly: both have the strip's height and the layout between them has no
    // margins. The controls sit on Panel2, so their positions count from its corner.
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
    // Values run from 0 to 7, one position for each of the eight channels.
    CHX = TrackBar(Panel2, 7, QStringLiteral("Kanal der X-Achse"), QRect(132, 0, 97, 33));
    label(QStringLiteral("Y:"), QRect(236, 8, 10, 13));
    CHY = TrackBar(Panel2, 7, QStringLiteral("Kanal der Y-Achse"), QRect(248, 0, 97, 33));
    label(QStringLiteral("Speed:"), QRect(348, 12, 34, 13));
    XYTIME = TrackBar(Panel2, 4, QStringLiteral("Meßfolge: Langsam-Schnell"), QRect(384, 0, 97, 33));
    // valueChanged also fires when code moves a slider, unlike the signals used on the time page.
    // Code that sets one of these from stored state runs its handler too, unless signals are
    // blocked.
    connect(CHX, &QSlider::valueChanged, this, &TForm1::CHXChange);
    connect(CHY, &QSlider::valueChanged, this, &TForm1::CHYChange);
    connect(XYTIME, &QSlider::valueChanged, this, &TForm1::XYTIMEChange);

    xygauge = new QProgressBar(Panel2);
    xygauge->setGeometry(484, 12, 137, 13);
    // A fill level has to be scaled to 0 to 100 before it is set here.
    xygauge->setRange(0, 100);
    xygauge->setValue(0);
    xygauge->setTextVisible(false);
    xygauge->setToolTip(QStringLiteral("Meßpunktspeicher"));

    xydiagram = RecordingDiagram(TabSheet3, QStringLiteral("xydiagram"),
                                 {LightYellow, tervu::controls::clGreen, QStringLiteral("Ch1 in V"),
                                  QStringLiteral("Ch2 in V"), 4});
    column->addWidget(xydiagram, 1);

    xyPlotter_ = std::make_unique<tervu::window::DiagramPlotter>(*xydiagram);
    xydiagram->OnPainted = [this](tervu::controls::TDiagram*) { xydiagramPainted(); };

    AddSaveActions(TabSheet3, xydiagram, RecordingPage::XY);
}

// Call it once the window has its layout and its pages, since both are used without a check.
void TForm1::FitToDesignSize()
{
    // The tab bar and frame take what the style needs; the pages get their
    // design size, which is what the diagrams' layout values assume.
    layout()->activate();
    // Read after the layout is activated; before that the page could still have a size from before
    // the layout ran.
    const QSize page = PageControl1->currentWidget()->size();
    if (page.isValid() && page != DesignPageSize)
        resize(size() + (DesignPageSize - page));
    // Centred after the resize, so that rect() has the final size. The available geometry leaves
    // out task bars, and without a screen the window stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

