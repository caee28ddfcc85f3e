// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a person uses it: the port it starts on, what the overview
// shows where, the keys, the axes' texts, recordings that end by themselves,
// the colours on a dark desktop, and starting the program at all.
#include "settings/AppSettings.h"
#include "program/CommandLine.h"
#include "window/Tervu.h"
#include "recording/TimeRecording.h"
#include "recording/XYRecording.h"
#include "controls/Canvas.h"
#include "controls/Diagram.h"
#include "controls/DiagramScale.h"
#include "controls/amm.h"
#include "link/simulated/SimulatedBox.h"
#include "link/Tervuhard.h"

#include "support/WindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Readable texts in failure messages.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using tervu::controls::TAnal;
using tervu::controls::TDiagram;

// The simulated box, remembering the devices opened, on a clock the test
// moves.
class TestBox : public tervu::link::SimulatedBox {
public:
    TestBox(const tervu::link::SignalSet& signalSet, double& now)
        : SimulatedBox(signalSet, [&now] { return now; })
    {
    }
    tervu::link::Handle CreateFile(const std::string& device) override
    {
        opened.push_back(device);
        return SimulatedBox::CreateFile(device);
    }
    std::vector<std::string> opened;
};

class WindowUse : public WindowFixture<TestBox> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        tervu::link::SignalSet signalSet{};
        // Channel 1 a new reading every millisecond, channel 2 steady.
        signalSet[0].Shape = tervu::link::Waveform::Noise;
        signalSet[0].PeriodMs = 1;
        signalSet[1].Level = 2000;
        Install(std::make_unique<TestBox>(signalSet, now));
    }
    TForm1& Start()
    {
        form.reset();
        form = std::make_unique<TForm1>(tervu::settings::AppSettings(path));
        form->show();
        return *form;
    }
    // Shown and active, so that the keyboard reaches it as a user's would.
    TForm1& StartActive()
    {
        TForm1& f = Start();
        f.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        return f;
    }

    double now = 0;
};

// ---- Start-up and the overview -----------------------------------------------

TEST_F(WindowUse, StartUpOpensThePortTheSettingsFileNames)
{
    for (int n = 1; n <= 3; ++n) {
        WriteIni(QByteArrayLiteral("[Tervu812]\nCOM=") + QByteArray::number(n) + '\n');
        box->opened.clear();
        TForm1& f = Start();
        const std::string device = "COM" + std::to_string(n);
        EXPECT_EQ(box->opened, (std::vector<std::string>{device, device})) << "the nested handler opens it twice";
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f.COM[static_cast<std::size_t>(i)]->isChecked(), i == n - 1) << "COM=" << n;
        EXPECT_GT(Tervuhard::PortHandle, 0);
    }
}

QString TextOf(const QWidget* w)
{
    if (const auto* box = qobject_cast<const QGroupBox*>(w))
        return box->title();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (const auto* meter = qobject_cast<const TAnal*>(w))
        return meter->Caption();
    return {};
}

TEST_F(WindowUse, OverviewStandsAsItsLayoutTablesSay)
{
    TForm1& f = Start();
    struct Row {
        QWidget* widget;
        QWidget* parent;
        QRect geometry;
        const char* text;
        const char* hint;
    };
    std::vector<Row> rows{
        {f.GroupBox1, f.TabSheet1, {4, 8, 81, 89}, "Anschluss", ""},
        {f.COM[0], f.GroupBox1, {8, 16, 57, 17}, "Com &1", "Tervu an COM 1 angeschlossen"},
        {f.COM[1], f.GroupBox1, {8, 40, 57, 17}, "Com &2", "Tervu an COM 2 angeschlossen"},
        {f.COM[2], f.GroupBox1, {8, 64, 57, 17}, "Com &3", "Tervu an COM 3 angeschlossen"},
        {f.GroupBox2, f.TabSheet1, {4, 104, 621, 317}, "Eingänge", ""},
    };
    const QPoint panels[] = {{8, 20}, {156, 20}, {320, 20}, {468, 20}, {8, 168}, {156, 168}, {320, 168}, {468, 168}};
    const char* captions[] = {"CH1 in Volt", "CH2 in Volt", "CH3 in Volt", "CH4 in Volt",
                              "CH5 in Volt", "CH6 in Volt", "CH7 in Volt", "CH8 in Volt"};
    for (std::size_t i = 0; i < 8; ++i) {
        rows.push_back({f.Panels[i], f.GroupBox2, {panels[i], QSize(145, 129)}, "", ""});
        rows.push_back({f.Anal[i], f.Panels[i], {4, 4, 137, 105}, captions[i], ""});
        rows.push_back({f.ProgressBar[i], f.Panels[i], {4, 112, 137, 13}, "", ""});
    }
    for (const Row& r : rows) {
        const QString text = QString::fromUtf8(r.text);
        EXPECT_EQ(r.widget->parentWidget(), r.parent) << r.text;
        EXPECT_EQ(r.widget->geometry(), r.geometry) << r.text;
        EXPECT_EQ(TextOf(r.widget), text);
        EXPECT_EQ(r.widget->toolTip(), QString::fromUtf8(r.hint)) << r.text;
        EXPECT_TRUE(r.widget->isVisible()) << r.text;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(f.Anal[i]->Max(), 4095);
        EXPECT_EQ(f.Anal[i]->Scale(), "0;1;2;3;4");
        EXPECT_EQ(f.ProgressBar[i]->maximum(), 4095);
    }
    // The title and its shadow, 4 pixels right and down; the substitute font
    // may widen them, never move them.
    for (const auto& [label, pos] : {std::pair{f.Label1, QPoint(112, 24)}, std::pair{f.Label2, QPoint(116, 28)}}) {
        EXPECT_EQ(label->text(), "Tervu 8/12");
        EXPECT_EQ(label->pos(), pos);
        EXPECT_EQ(label->height(), 55);
        EXPECT_GE(label->width(), 225);
    }
}

// ---- The diagrams' texts ------------------------------------------------------

// True when the text already stands there on its cell: drawing it once more
// in the diagram's font and colours changes no pixel.
bool HasText(TDiagram* d, int x, int y, unsigned align, const QString& text, bool vertical = false)
{
    QImage again = d->Picture();
    tervu::controls::Canvas canvas(&again);
    canvas.Font = d->GetCanvas().Font;
    canvas.Font.Color = d->ColorText();
    canvas.Brush.Color = d->Color();
    canvas.SetTextAlign(align);
    if (vertical)
        canvas.TextOutVertical(x, y, text);
    else
        canvas.TextOut(x, y, text);
    return again == d->Picture();
}

TEST_F(WindowUse, AxisLabelsAndCaptionsStandWhereTheLayoutPutsThem)
{
    using namespace tervu::controls;
    TForm1& f = Start();
    // The worked example's grid, shared by both pages' diagrams.
    const int columns[] = {60, 113, 167, 220, 274, 327, 380, 434, 487, 541, 594};
    const int rows[] = {342, 311, 280, 248, 217, 186, 155, 124, 92, 61, 30};
    const std::vector<const char*> seconds{"  0", "  1", "  2", "  3", "  4", "  5", "  6", "  7", "  8", "  9", " 10"};
    const std::vector<const char*> volts{"0.0", "0.4", "0.8", "1.2", "1.6", "2.0", "2.4", "2.8", "3.2", "3.6", "4.0"};
    const std::vector<const char*> voltsY{" 0.0", " 0.4", " 0.8", " 1.2", " 1.6", " 2.0",
                                          " 2.4", " 2.8", " 3.2", " 3.6", " 4.0"};
    struct Page {
        int index;
        TDiagram* diagram;
        const std::vector<const char*>& xLabels;
        const char* captionX;
        const char* captionY;
    };
    for (const Page& page : {Page{1, f.ytdiagram, seconds, "t in s", "U in V"},
                             Page{2, f.xydiagram, volts, "Ch1 in V", "Ch2 in V"}}) {
        f.PageControl1->setCurrentIndex(page.index);
        TDiagram* d = page.diagram;
        ASSERT_EQ(d->size(), QSize(624, 392));
        const int th = d->GetCanvas().TextHeight(QStringLiteral("W"));
        const int tw = d->GetCanvas().TextWidth(QStringLiteral("W"));
        for (std::size_t i = 0; i < 11; ++i) {
            EXPECT_TRUE(HasText(d, columns[i], 346, TA_CENTER, QString::fromUtf8(page.xLabels[i])))
                << page.captionX << " X label " << page.xLabels[i];
            // Drawn before the caption: a caption cell reaching into a label
            // has wiped part of it.
            EXPECT_TRUE(HasText(d, 60 - tw, rows[i], TA_BASELINE | TA_RIGHT, QString::fromUtf8(voltsY[i])))
                << page.captionY << " Y label " << voltsY[i];
        }
        EXPECT_TRUE(HasText(d, 327, 342 + 2 * th, TA_CENTER, QString::fromUtf8(page.captionX))) << page.captionX;
        EXPECT_TRUE(HasText(d, 60 - 2 * th, 186, TA_BOTTOM | TA_CENTER, QString::fromUtf8(page.captionY), true))
            << page.captionY;
    }
}

// ---- Recordings that end by themselves ---------------------------------------

TEST_F(WindowUse, ATimeRecordingThatEndsByItselfLeavesThePageIdle)
{
    TForm1& f = Start();
    f.timeyt->setCurrentIndex(0); // 1 s, 50 samples
    f.YTBUTTONClick();
    ASSERT_EQ(f.YTBUTTON->text(), "&Stop");
    ASSERT_TRUE(f.yttimer.isActive());
    ASSERT_FALSE(f.timeyt->isEnabled());
    // Its capacity or its duration ends it, whichever comes first.
    for (int tick = 0; tick < 60 && f.TimeRec().Recording(); ++tick)
        f.yttimerTimer();
    ASSERT_FALSE(f.TimeRec().Recording());
    EXPECT_EQ(f.YTBUTTON->text(), "&Start");
    EXPECT_FALSE(f.yttimer.isActive());
    EXPECT_TRUE(f.timeyt->isEnabled());
    EXPECT_GT(f.TimeRec().SampleCount(), 0);
}

TEST_F(WindowUse, AnXYRecordingThatFillsItsMemoryLeavesThePageIdle)
{
    using tervu::controls::ToQColor;
    TForm1& f = Start();
    f.Button2Click();
    ASSERT_EQ(f.Button2->text(), "&Stop");
    ASSERT_EQ(f.Shape2->palette().color(QPalette::Window), QColor(0, 255, 0));
    // Channel 1 changes with every millisecond, so every tick stores a point.
    for (int tick = 0; tick < 3 * tervu::recording::XYCapacity && f.XYRec().Recording(); ++tick) {
        now += 1;
        f.xytimerTimer();
    }
    ASSERT_FALSE(f.XYRec().Recording());
    EXPECT_EQ(f.XYRec().PointCount(), tervu::recording::XYCapacity - 1);
    EXPECT_EQ(f.Button2->text(), "&Start");
    EXPECT_EQ(f.Shape2->palette().color(QPalette::Window), ToQColor(tervu::controls::clBtnFace)) << "indicator off";
    EXPECT_EQ(f.xygauge->value(), 8189);
    EXPECT_EQ(f.xygauge->maximum(), 8192);
    EXPECT_TRUE(f.xytimer.isActive()) << "the cursor goes on moving";
}

// ---- Keys ---------------------------------------------------------------------

// Every control of a page that can take the keyboard focus.
std::vector<QWidget*> FocusableOn(QWidget* page)
{
    std::vector<QWidget*> found;
    for (QWidget* w : page->findChildren<QWidget*>())
        if (w->focusPolicy() != Qt::NoFocus && w->isVisibleTo(page))
            found.push_back(w);
    return found;
}

TEST_F(WindowUse, ReturnAndEnterPressThePagesStartButtonWhereverTheFocusIs)
{
    TForm1& f = StartActive();
    struct Page {
        int index;
        QPushButton* button;
        std::function<bool()> recording;
    };
    for (const Page& page : {Page{1, f.YTBUTTON, [&f] { return f.TimeRec().Recording(); }},
                             Page{2, f.Button2, [&f] { return f.XYRec().Recording(); }}}) {
        f.PageControl1->setCurrentIndex(page.index);
        const std::vector<QWidget*> controls = FocusableOn(f.PageControl1->currentWidget());
        ASSERT_GE(controls.size(), 4u);
        for (QWidget* w : controls) {
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Return);
            EXPECT_TRUE(page.recording()) << w->metaObject()->className() << " " << page.index;
            EXPECT_EQ(page.button->text(), "&Stop");
            QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
            EXPECT_FALSE(page.recording()) << w->metaObject()->className() << " " << page.index;
            EXPECT_EQ(page.button->text(), "&Start");
        }
    }
    // The overview has no default button: nothing starts from there.
    f.PageControl1->setCurrentIndex(0);
    f.COM[1]->setFocus();
    QTest::keyClick(f.COM[1], Qt::Key_Return);
    EXPECT_FALSE(f.TimeRec().Recording());
    EXPECT_FALSE(f.XYRec().Recording());
}

TEST_F(WindowUse, CtrlTabTurnsThePagesFromEveryControl)
{
    TForm1& f = StartActive();
    for (int index = 0; index < 3; ++index) {
        f.PageControl1->setCurrentIndex(index);
        for (QWidget* w : FocusableOn(f.PageControl1->currentWidget())) {
            f.PageControl1->setCurrentIndex(index);
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Tab, Qt::ControlModifier);
            EXPECT_EQ(f.PageControl1->currentIndex(), (index + 1) % 3) << w->metaObject()->className();
            f.PageControl1->setCurrentIndex(index);
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_EQ(f.PageControl1->currentIndex(), (index + 2) % 3) << w->metaObject()->className();
        }
    }
    // The duration list, named for once: it used to keep the key.
    f.PageControl1->setCurrentIndex(1);
    f.timeyt->setFocus();
    ASSERT_TRUE(f.timeyt->hasFocus());
    QTest::keyClick(f.timeyt, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(f.PageControl1->currentIndex(), 2);
}

// ---- Colours ------------------------------------------------------------------

TEST_F(WindowUse, TheLightSchemeHoldsOnADarkDesktop)
{
    using namespace tervu::controls;
    QPalette dark(QColor(0x30, 0x30, 0x30), QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Base, QColor(0x10, 0x10, 0x10));
    dark.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
    QApplication::setPalette(dark);
    TForm1& f = Start();
    const auto lightness = [](QRgb c) { return QColor::fromRgb(c).lightness(); };
    EXPECT_GT(lightness(ToRgb(clWindow)), 230) << "meter faces";
    EXPECT_GT(lightness(ToRgb(clBtnFace)), 200);
    EXPECT_LT(lightness(ToRgb(clWindowText)), 40);
    EXPECT_GT(f.TabSheet1->palette().color(QPalette::Window).lightness(), 200);
    EXPECT_LT(f.COM[0]->palette().color(QPalette::WindowText).lightness(), 40);
    // A meter: mostly white face, with black ticks and needle on it.
    const QImage meter = f.Anal[0]->Render();
    int white = 0;
    int black = 0;
    for (int y = 0; y < meter.height(); ++y)
        for (int x = 0; x < meter.width(); ++x) {
            white += meter.pixel(x, y) == qRgb(255, 255, 255) ? 1 : 0;
            black += meter.pixel(x, y) == qRgb(0, 0, 0) ? 1 : 0;
        }
    EXPECT_GT(white, meter.width() * meter.height() / 3);
    EXPECT_GT(black, 50);
}

// ---- The program's command line ----------------------------------------------

TEST(ProgramStart, QtsOwnOptionsAreLeftForQt)
{
    using tervu::program::ParseCommandLine;
    const std::vector<std::vector<std::string>> accepted{
        {"-platform", "offscreen"},       {"--platform", "xcb", "--simulate"}, {"-style", "fusion"},
        {"-style=fusion", "--read"},      {"-stylesheet=a.qss"},               {"-display", ":1"},
        {"-geometry", "640x480+10+10"},   {"-qwindowgeometry", "100x100"},     {"-reverse"},
        {"-platformtheme", "gtk3"},       {"-qwindowtitle", "Tervu"},          {"-widgetcount"},
        {"-session", "x"},                {"-qmljsdebugger=port:1234"},        {"-plugin", "evdevtouch"}};
    for (const auto& args : accepted) {
        const auto r = ParseCommandLine(args);
        EXPECT_TRUE(r.Error.isEmpty()) << args.front() << ": " << r.Error.toStdString();
    }
    // The value belongs to Qt's option, not to ours.
    const auto r = ParseCommandLine({"-display", "--read", "--simulate"});
    ASSERT_TRUE(r.Error.isEmpty());
    EXPECT_FALSE(r.Opts.Read);
    EXPECT_TRUE(r.Opts.Simulate);

    const std::vector<std::vector<std::string>> refused{
        {"-platform"}, {"-bogus"}, {"-platform=offscreen"}, {"-reverse=1"}, {"-style="}, {"-"}};
    for (const auto& args : refused)
        EXPECT_FALSE(ParseCommandLine(args).Error.isEmpty()) << args.front();
}

QString ProgramPath()
{
    const QByteArray dir = qgetenv("TERVU_TEST_BINARY_DIR");
    if (!dir.isEmpty())
        return QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("tervu12"));
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tervu12"));
}

class ProgramWithoutDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(ProgramPath()).isExecutable())
            GTEST_SKIP() << "no program at " << ProgramPath().toStdString();
        ASSERT_TRUE(dir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        process.setProcessEnvironment(env);
    }
    void Start(QStringList args)
    {
        args << QStringLiteral("--simulate") << QStringLiteral("--settings") << Settings();
        process.start(ProgramPath(), args);
        ASSERT_TRUE(process.waitForStarted());
    }
    QString Settings() const { return dir.filePath(QStringLiteral("TERVU812.INI")); }

    QTemporaryDir dir;
    QProcess process;
};

TEST_F(ProgramWithoutDisplay, SaysSoInOneLineAndEndsWithStatusOne)
{
    Start({});
    ASSERT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "no abort";
    EXPECT_EQ(process.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    EXPECT_TRUE(err.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(err.contains(QStringLiteral("display")) && err.contains(QStringLiteral("--read"))
                && err.contains(QStringLiteral("--record")))
        << err.toStdString();
    EXPECT_FALSE(QFile::exists(Settings())) << "no port was chosen";
}

TEST_F(ProgramWithoutDisplay, APlatformOptionReachesQt)
{
    // With Qt's -platform the window needs no display: it starts, opens the
    // simulated port and writes the settings file.
    Start({QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QDeadlineTimer deadline(30'000);
    while (!QFile::exists(Settings()) && process.state() == QProcess::Running && !deadline.hasExpired())
        process.waitForFinished(50);
    EXPECT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(Settings()));
    process.kill();
    process.waitForFinished();
}

} // namespace
