// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AppSettings.h"
#include "window/LinkRunner.h"
#include "window/Tervu.h"
#include "recording/TimeRecording.h"
#include "recording/XYRecording.h"
#include "controls/Diagram.h"
#include "controls/amm.h"
#include "link/simulated/SimulatedBox.h"
#include "link/Tervuhard.h"
#include "support/RunUntil.h"
#include "support/WindowFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QClipboard>
#include <QImage>
#include <QFile>
#include <QProgressBar>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <tuple>

namespace {

// The simulated box, with ports that can be made to fail, opens counted and
// a clock that can be put forward.
class TestBox : public tervu::link::SimulatedBox {
public:
    using SimulatedBox::SimulatedBox;
    tervu::link::Handle CreateFile(const std::string& device) override
    {
        ++opens;
        if (failing.count(device) != 0)
            return -1;
        return SimulatedBox::CreateFile(device);
    }
    std::uint32_t TimeGetTime() override { return SimulatedBox::TimeGetTime() + aheadMs; }
    std::set<std::string> failing;
    int opens = 0;
    std::uint32_t aheadMs = 0;
};

class MainWindow : public WindowFixture<TestBox> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        tervu::link::SignalSet signalSet{};
        signalSet[0].Level = 4095;
        Install(std::make_unique<TestBox>(signalSet));
    }
    TForm1& Start()
    {
        form = std::make_unique<TForm1>(tervu::settings::AppSettings(path));
        form->show();
        return *form;
    }
};

TEST_F(MainWindow, FirstStartOpensCom2AndCreatesTheSettingsFile)
{
    TForm1& f = Start();
    EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false}));
    EXPECT_GT(Tervuhard::PortHandle, 0);
    // The nested handler run opens the port twice.
    EXPECT_EQ(box->opens, 2);
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("Tervu812/COM").toString(), "2");
    EXPECT_TRUE(f.Timer1.isActive());
    EXPECT_EQ(f.Timer1.interval(), 50);
    EXPECT_EQ(f.windowTitle(), "Tervu 8x12bit ");
    EXPECT_EQ(f.PageControl1->tabText(0), QString::fromUtf8("Übersicht"));
}

TEST_F(MainWindow, ComOutsideOneToThreeSelectsNothing)
{
    WriteIni("[Tervu812]\nCOM=4\n");
    Start();
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(box->opens, 0);
    EXPECT_EQ(Tervuhard::PortHandle, 0);
}

TEST_F(MainWindow, FailingPortLeavesNothingCheckedAndTheFileAsItWas)
{
    TForm1& f = Start();
    const QByteArray before = ReadIni();
    box->failing.insert("COM3");
    f.COM[2]->click();
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, false}));
    EXPECT_LE(Tervuhard::PortHandle, 0);
    EXPECT_EQ(ReadIni(), before);

    // The box takes one open at a time: this works only if COM2 was closed.
    f.COM[0]->click();
    EXPECT_EQ(Checked(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("Tervu812/COM").toString(), "1");
}

TEST_F(MainWindow, ClickOnTheCheckedButtonOpensAndWritesNothing)
{
    TForm1& f = Start();
    const int opens = box->opens;
    QFile::remove(path);
    f.COM[1]->click();
    EXPECT_EQ(box->opens, opens);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(MainWindow, PageSwitchesStopAndResumeTheOverview)
{
    TForm1& f = Start();
    for (const auto& [page, active] : std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {0, true}}) {
        f.PageControl1->setCurrentIndex(page);
        EXPECT_EQ(f.Timer1.isActive(), active) << "page " << page;
    }
}

TEST_F(MainWindow, FullScaleReadingFillsTheBarAndTheMeter)
{
    TForm1& f = Start();
    f.Timer1Timer();
    EXPECT_EQ(f.ProgressBar[0]->value(), 4095);
    EXPECT_EQ(f.ProgressBar[0]->value(), f.ProgressBar[0]->maximum());
    EXPECT_EQ(f.Anal[0]->Value(), f.Anal[0]->Max());
    EXPECT_EQ(f.ProgressBar[1]->value(), 0);
}

TEST_F(MainWindow, Timer1SettingIsUsedAndNeverWrittenBack)
{
    WriteIni("[Ports]\nCOM7=/dev/null-device\n\n[Tervu812]\nTimer1=200\n");
    TForm1& f = Start();
    EXPECT_EQ(f.Timer1.interval(), 200);
    const QSettings s(path, QSettings::IniFormat);
    EXPECT_EQ(s.value("Tervu812/Timer1").toString(), "200");
    EXPECT_EQ(s.value("Tervu812/COM").toString(), "2");
    EXPECT_EQ(s.value("Ports/COM7").toString(), "/dev/null-device") << "other sections are kept";
}

TEST_F(MainWindow, Timer1ZeroOrBelowNeverFires)
{
    for (const QByteArray& value : {QByteArray("0"), QByteArray("-5")}) {
        WriteIni("[Tervu812]\nTimer1=" + value + "\n");
        TForm1& f = Start();
        EXPECT_FALSE(f.Timer1.isActive()) << value.constData();
        f.PageControl1->setCurrentIndex(2);
        f.PageControl1->setCurrentIndex(0);
        EXPECT_FALSE(f.Timer1.isActive()) << value.constData();
    }
}

TEST_F(MainWindow, BadSettingsFilesStartWithTheDefaults)
{
    struct Case {
        const char* what;
        QByteArray before;
        std::vector<bool> checked;
        int interval;
        QByteArray after; // empty: the file stays byte for byte
    };
    const QByteArray handWritten("; mine\r\n[tervu812]\r\ncom=3 ; my port\r\n[Ort]\r\nOrt=B\xfcro 2\r\n");
    const QByteArray binaryTail("[Tervu812]\nCOM=3\nTimer1=200\n\0\x80[Tervu812]\nCOM=1\n", 47);
    const std::vector<Case> cases{
        {"empty", QByteArray(), {false, true, false}, 50, "[Tervu812]\nCOM=2\n"},
        {"garbage text", "garbage \x01\x02\xff\xfe [[[ = = =\nhello world", {false, true, false}, 50,
         "garbage \x01\x02\xff\xfe [[[ = = =\nhello world\n[Tervu812]\nCOM=2\n"},
        // Values without digits read as 0, as the Windows reader has it: no port, no refresh.
        {"no numbers", "[Tervu812]\nCOM=abc\nTimer1=xyz\n", {false, false, false}, 50, {}},
        {"binary", QByteArray("\0\0\0\x80", 4), {false, true, false}, 50, {}},
        {"binary after readable text", binaryTail, {false, false, true}, 200, {}},
        {"too large", "[Tervu812]\nCOM=3\n" + QByteArray(2 << 20, ';') + "\n", {false, false, true}, 50, {}},
        // The port that opens has its number written, which replaces the whole value.
        {"hand-written, lower case, CR LF", handWritten, {false, false, true}, 50,
         QByteArray(handWritten).replace("com=3 ; my port", "com=3")},
    };
    for (const Case& c : cases) {
        WriteIni(c.before);
        TForm1& f = Start();
        EXPECT_EQ(Checked(), c.checked) << c.what;
        EXPECT_EQ(f.Timer1.interval(), c.interval) << c.what;
        EXPECT_TRUE(ReadIni() == (c.after.isEmpty() ? c.before : c.after)) << c.what;
        form.reset();
    }
    // A choice changes that one value (the whole of it, up to the line's end) and nothing else.
    WriteIni(handWritten);
    Start().COM[0]->click();
    EXPECT_TRUE(ReadIni() == QByteArray(handWritten).replace("com=3 ; my port", "com=1"));
    form.reset();

    // A directory where the file should be.
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    TForm1& f = Start();
    EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false})) << "the selection works without a file";
    EXPECT_EQ(f.Timer1.interval(), 50);
}

} // namespace

namespace {

TEST_F(MainWindow, PagesHaveTheirDesignSize)
{
    TForm1& f = Start();
    f.PageControl1->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.TabSheet2->size(), QSize(624, 425));
    EXPECT_EQ(f.ytdiagram->size(), QSize(624, 392));
    f.PageControl1->setCurrentIndex(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.xydiagram->size(), QSize(624, 392));
}

} // namespace

namespace {

using Page = TForm1::RecordingPage;

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST_F(MainWindow, SavedTextIsTheCopiedTextEndingOnALineEnd)
{
    TForm1& f = Start();
    f.timeyt->setCurrentIndex(0);
    f.YTBUTTONClick();
    f.yttimerTimer();
    f.yttimerTimer();
    f.Button2Click();
    f.xytimerTimer();
    // The time page's clipboard text leaves its last line open; the X-Y
    // page's ends every line.
    for (const auto& [page, copy, lineEnd] : std::vector<std::tuple<Page, void (TForm1::*)(), QByteArray>>{
             {Page::Time, &TForm1::SpeedButton1Click, "\r\n"}, {Page::XY, &TForm1::SpeedButton3Click, ""}}) {
        (f.*copy)();
        const QString copied = QGuiApplication::clipboard()->text();
        ASSERT_FALSE(copied.isEmpty());
        const QString saved = dir.filePath(QStringLiteral("saved.txt"));
        f.AskSavePath = [&saved](const QString&, const QString&, const QString&) { return saved; };
        f.SaveTextAs(page);
        EXPECT_EQ(FileBytes(saved), copied.toUtf8() + lineEnd);
        EXPECT_TRUE(FileBytes(saved).endsWith("\r\n"));

        const QString png = dir.filePath(QStringLiteral("saved.png"));
        ASSERT_TRUE(f.SavePicture(page, png));
        EXPECT_EQ(QImage(png).convertToFormat(QImage::Format_RGB32),
                  (page == Page::Time ? f.ytdiagram : f.xydiagram)->Picture());
    }
}

TEST_F(MainWindow, UnwritableFileGetsAMessageAndKeepsTheRecording)
{
    TForm1& f = Start();
    f.timeyt->setCurrentIndex(0);
    f.YTBUTTONClick();
    f.yttimerTimer();
    const QString before = f.ExportText(Page::Time);
    QString shown;
    f.ShowSaveError = [&shown](const QString& message) { shown = message; };
    const QString target = dir.filePath(QStringLiteral("no/such/folder/x.txt"));
    EXPECT_FALSE(f.SaveText(Page::Time, target));
    EXPECT_TRUE(shown.contains(target)) << shown.toStdString();
    EXPECT_GT(shown.size(), target.size() + 40) << "names the reason too";
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(f.ExportText(Page::Time), before);
    EXPECT_EQ(f.TimeRec().SampleCount(), 1);
}

TEST_F(MainWindow, LostPortStoresNothingUntilItIsChosenAgain)
{
    TForm1& f = Start();
    f.Timer1Timer();
    f.timeyt->setCurrentIndex(11);
    f.YTBUTTONClick();
    f.Button2Click();
    for (int i = 0; i < 3; ++i) {
        f.yttimerTimer();
        f.xytimerTimer();
    }
    const int samples = f.TimeRec().SampleCount();
    const int points = f.XYRec().PointCount();
    ASSERT_GT(samples, 0);
    ASSERT_GT(points, 0);

    box->SetPlugged(false);
    for (const auto tick : {&TForm1::yttimerTimer, &TForm1::Timer1Timer, &TForm1::xytimerTimer}) {
        (f.*tick)();
        (f.*tick)();
    }
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, false})) << "the lost port unchecks its button";
    EXPECT_FALSE(f.PortWorks());
    EXPECT_EQ(f.Anal[0]->Value(), 4095) << "the meters keep their last good values";
    EXPECT_EQ(f.ProgressBar[0]->value(), 4095);
    EXPECT_EQ(f.TimeRec().SampleCount(), samples) << "no zeros stored";
    EXPECT_EQ(f.XYRec().PointCount(), points);
    EXPECT_TRUE(f.TimeRec().Recording()) << "the recording goes on";
    EXPECT_EQ(f.YTBUTTON->text(), "&Stop");
    EXPECT_LE(Tervuhard::PortHandle, 0) << "the lost port is let go";

    box->SetPlugged(true);
    f.yttimerTimer();
    EXPECT_EQ(f.TimeRec().SampleCount(), samples) << "nothing is tried before a port is chosen";
    f.COM[1]->click(); // the same port
    EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false}));
    f.yttimerTimer();
    EXPECT_EQ(f.TimeRec().SampleCount(), samples + 1);
    EXPECT_EQ(f.TimeRec().Record(0).Reading[0], 4095) << "what was recorded before stays";
    EXPECT_GT(f.TimeRec().Record(samples).ElapsedMs, f.TimeRec().Record(samples - 1).ElapsedMs);
}

} // namespace

namespace {

TEST_F(MainWindow, RecordingPagesFollowTheirStateTables)
{
    TForm1& f = Start();
    EXPECT_EQ(f.timeyt->currentIndex(), 3);
    EXPECT_EQ(f.timeyt->count(), 23);
    EXPECT_EQ(f.timeyt->itemText(0), "  1 Sekunde");
    EXPECT_FALSE(f.yttimer.isActive());

    f.YTBUTTONClick();
    EXPECT_EQ(f.YTBUTTON->text(), "&Stop");
    EXPECT_TRUE(f.yttimer.isActive());
    EXPECT_EQ(f.yttimer.interval(), 20);
    EXPECT_FALSE(f.timeyt->isEnabled());
    f.YTBUTTONClick();
    EXPECT_EQ(f.YTBUTTON->text(), "&Start");
    EXPECT_FALSE(f.yttimer.isActive());
    EXPECT_TRUE(f.timeyt->isEnabled());

    f.timeyt->setCurrentIndex(13);
    f.timeytChange();
    EXPECT_EQ(f.ytdiagram->Xmax(), 3000);
    EXPECT_EQ(f.ytdiagram->Xdiv(), 500);

    EXPECT_TRUE(f.xytimer.isActive());
    EXPECT_EQ(f.xytimer.interval(), 100);
    EXPECT_EQ(f.XYTIME->value(), 3);
    EXPECT_EQ(f.CHY->value(), 1);
    f.Button2Click();
    EXPECT_EQ(f.Button2->text(), "&Stop");
    EXPECT_EQ(f.Shape2->palette().color(QPalette::Window), QColor(0, 255, 0));
    EXPECT_EQ(f.xygauge->maximum(), 8192);
    f.Button2Click();
    EXPECT_EQ(f.Button2->text(), "&Start");

    f.CHX->setValue(2); // as the user moves it
    EXPECT_EQ(f.xydiagram->CaptionX(), "Ch3 in V");
    EXPECT_EQ(f.XYRec().ChannelX(), 2);
    f.XYTIME->setValue(0);
    EXPECT_EQ(f.xytimer.interval(), 60000);
}

} // namespace

namespace {

// Holds the window's link jobs until the test lets them run, so that a test
// can act while a batch is out.
class HeldLink : public tervu::window::LinkRunner {
public:
    void Post(tervu::window::LinkJob job) override { jobs.push_back(std::move(job)); }
    // Runs the oldest job held with its completion.
    void RunOne()
    {
        tervu::window::LinkJob job = std::move(jobs.front());
        jobs.erase(jobs.begin());
        if (tervu::window::Completion done = job())
            done();
    }
    // Runs every job held, in order.
    void Release()
    {
        while (!jobs.empty())
            RunOne();
    }
    std::vector<tervu::window::LinkJob> jobs;
};

class HeldWindow : public MainWindow {
protected:
    TForm1& StartHeld()
    {
        auto runner = std::make_unique<HeldLink>();
        link = runner.get();
        form = std::make_unique<TForm1>(tervu::settings::AppSettings(path), std::move(runner));
        form->show();
        link->Release(); // the start-up open
        return *form;
    }
    HeldLink* link = nullptr;
};

TEST_F(HeldWindow, StartUpOpensTwiceAndTicksWaitForTheirBatch)
{
    TForm1& f = StartHeld();
    EXPECT_EQ(box->opens, 2);
    EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false}));

    f.Timer1Timer();
    f.Timer1Timer(); // merged into the batch still out
    EXPECT_EQ(link->jobs.size(), 1u);
    EXPECT_EQ(f.Anal[0]->Value(), 0) << "nothing shown before the answer";
    link->Release();
    EXPECT_EQ(f.Anal[0]->Value(), 4095);
    f.Timer1Timer();
    EXPECT_EQ(link->jobs.size(), 1u) << "the next tick asks again";
}

TEST_F(HeldWindow, AnswersArrivingAfterAStateChangeAreDropped)
{
    TForm1& f = StartHeld();

    // Stop during an outstanding batch.
    f.YTBUTTONClick();
    f.yttimerTimer();
    link->Release();
    const int samples = f.TimeRec().SampleCount();
    f.yttimerTimer();
    f.YTBUTTONClick();
    link->Release();
    EXPECT_EQ(f.TimeRec().SampleCount(), samples);

    // A page switch stops the overview: its answer draws nothing.
    f.Timer1Timer();
    f.PageControl1->setCurrentIndex(2);
    link->Release();
    EXPECT_EQ(f.Anal[0]->Value(), 0);
    EXPECT_EQ(f.ProgressBar[0]->value(), 0);

    // A channel change during an X-Y batch.
    f.Button2Click();
    f.xytimerTimer();
    f.CHY->setValue(5);
    link->Release();
    EXPECT_EQ(f.XYRec().PointCount(), 0);
    f.xytimerTimer();
    link->Release();
    EXPECT_EQ(f.XYRec().PointCount(), 1) << "the next tick records again";
    EXPECT_EQ(f.XYRec().Point(0).Slot[5], 0);
}

TEST_F(HeldWindow, PortChoicesMadeWhileAnOpenIsPendingAreServedInOrder)
{
    TForm1& f = StartHeld();
    box->failing.insert("COM3");
    f.COM[0]->click();
    f.COM[2]->click();
    EXPECT_EQ(link->jobs.size(), 2u);
    link->Release();
    // COM1 opened and was written; COM3, chosen last, failed.
    EXPECT_EQ(Checked(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("Tervu812/COM").toString(), "1");
    EXPECT_FALSE(f.PortWorks());
}

TEST_F(HeldWindow, TheTimerThatMeetsALostPortFirstMarksItLostAndKeepsNothing)
{
    struct Row {
        const char* timer;
        void (TForm1::*tick)();
        std::function<void(TForm1&)> prepare;
        // Makes an answer still out count no more.
        std::function<void(TForm1&)> change;
        // What the page shows or keeps.
        std::function<std::vector<int>(TForm1&)> kept;
    };
    const std::vector<Row> rows{
        {"overview", &TForm1::Timer1Timer, [](TForm1&) {},
         [](TForm1& f) { f.PageControl1->setCurrentIndex(1); },
         [](TForm1& f) { return std::vector<int>{f.Anal[0]->Value(), f.ProgressBar[0]->value()}; }},
        {"time page", &TForm1::yttimerTimer,
         [](TForm1& f) {
             f.timeyt->setCurrentIndex(11);
             f.YTBUTTONClick();
         },
         [](TForm1& f) { f.YTBUTTONClick(); },
         [](TForm1& f) { return std::vector<int>{f.TimeRec().SampleCount()}; }},
        {"X-Y page", &TForm1::xytimerTimer, [](TForm1& f) { f.Button2Click(); },
         [](TForm1& f) { f.CHY->setValue(5); },
         [](TForm1& f) { return std::vector<int>{f.XYRec().PointCount()}; }},
    };
    for (const Row& row : rows) {
        for (const bool late : {false, true}) {
            SCOPED_TRACE(std::string(row.timer) + (late ? ", answered after a state change" : ""));
            box->SetPlugged(true);
            TForm1& f = StartHeld();
            row.prepare(f);
            (f.*row.tick)();
            link->Release();
            const std::vector<int> before = row.kept(f);
            ASSERT_TRUE(f.PortWorks());

            (f.*row.tick)();
            if (late)
                row.change(f);
            box->SetPlugged(false);
            link->RunOne(); // reads nothing but zeros
            EXPECT_FALSE(f.PortWorks());
            EXPECT_EQ(Checked(), (std::vector<bool>{false, false, false}));
            EXPECT_EQ(row.kept(f), before) << "nothing drawn or stored";
            link->Release();
            EXPECT_LE(Tervuhard::PortHandle, 0) << "the lost port is let go";
            form.reset();
        }
    }
}

TEST_F(HeldWindow, ASampleTakesTheTimeOfTheLinkNotOfTheTick)
{
    TForm1& f = StartHeld();
    f.timeyt->setCurrentIndex(11);
    f.YTBUTTONClick();
    f.yttimerTimer();
    box->aheadMs += 1000;
    link->Release();
    f.yttimerTimer();
    box->aheadMs += 5000; // the batch waits five seconds behind others
    link->Release();
    ASSERT_EQ(f.TimeRec().SampleCount(), 2);
    EXPECT_GE(f.TimeRec().Record(1).ElapsedMs, 5000u);
}

TEST_F(HeldWindow, TheFirstSampleAfterALostPortIsChosenAgainIsKept)
{
    TForm1& f = StartHeld();
    f.timeyt->setCurrentIndex(11);
    f.YTBUTTONClick();
    f.yttimerTimer();
    link->Release();
    box->SetPlugged(false);
    f.yttimerTimer();
    link->Release();
    ASSERT_FALSE(f.PortWorks());
    ASSERT_EQ(f.TimeRec().SampleCount(), 1);

    box->SetPlugged(true);
    f.COM[1]->click();
    f.yttimerTimer(); // fires while the open is still queued
    link->Release();
    EXPECT_TRUE(f.PortWorks());
    EXPECT_EQ(f.TimeRec().SampleCount(), 2);
}

TEST_F(HeldWindow, APortChosenWhileTheOldOneFailsIsKept)
{
    TForm1& f = StartHeld();
    const int opens = box->opens;
    f.Timer1Timer();
    f.COM[0]->click(); // queued behind the overview batch
    box->SetPlugged(false);
    link->RunOne(); // the batch fails: COM2 is lost
    box->SetPlugged(true);
    link->Release();
    EXPECT_EQ(Checked(), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(f.PortWorks());
    EXPECT_GT(Tervuhard::PortHandle, 0);
    EXPECT_EQ(box->opens, opens + 1) << "one open for one choice, not closed behind it and opened again";
    f.Timer1Timer();
    link->Release();
    EXPECT_EQ(f.Anal[0]->Value(), 4095);
}

// A box whose every line request takes a while, as on a USB adapter.
class SlowBox : public TestBox {
public:
    using TestBox::TestBox;
    bool EscapeCommFunction(tervu::link::Handle h, tervu::link::EscapeFunction fn) override
    {
        ++requests;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return TestBox::EscapeCommFunction(h, fn);
    }
    std::atomic<int> requests{0};
};

TEST_F(MainWindow, OnTheLinkThreadTheWindowMeasuresAndRecords)
{
    form = std::make_unique<TForm1>(tervu::settings::AppSettings(path), std::make_unique<tervu::window::LinkThread>());
    TForm1& f = *form;
    f.show();
    ASSERT_TRUE(RunUntil([&] { return f.Anal[0]->Value() == 4095; }));
    EXPECT_EQ(Checked(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(box->opens, 2);

    f.PageControl1->setCurrentIndex(1);
    f.YTBUTTONClick();
    ASSERT_TRUE(RunUntil([&] { return f.TimeRec().SampleCount() >= 5; }));
    f.YTBUTTONClick();
    const int samples = f.TimeRec().SampleCount();
    for (int i = 1; i < samples; ++i) {
        EXPECT_EQ(f.TimeRec().Record(i).Reading[0], 4095);
        EXPECT_GT(f.TimeRec().Record(i).ElapsedMs, f.TimeRec().Record(i - 1).ElapsedMs);
    }
    // The batch that may still be out is dropped after the stop.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(f.TimeRec().SampleCount(), samples);
}

TEST_F(MainWindow, ClosingTheWindowDuringABatchEndsCleanly)
{
    tervu::link::SignalSet signalSet{};
    auto slow = std::make_unique<SlowBox>(signalSet);
    Tervuhard::InstallPlatform(slow.get());
    std::thread::id closedOn;
    form = std::make_unique<TForm1>(tervu::settings::AppSettings(path),
                                    std::make_unique<tervu::window::LinkThread>([&] {
                                        closedOn = std::this_thread::get_id();
                                        Tervuhard::ClosePort();
                                    }));
    const auto closeFirst = qScopeGuard([this] { form.reset(); }); // before the box goes
    form->show();
    // Wait until a conversion is under way on the link thread.
    ASSERT_TRUE(RunUntil([&] { return slow->requests >= 150; }));
    form.reset();
    const int after = slow->requests;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(slow->requests, after) << "the link thread has stopped";
    EXPECT_EQ(Tervuhard::PortHandle, 0) << "and closed the port";
    EXPECT_NE(closedOn, std::this_thread::get_id()) << "on itself";
    Tervuhard::InstallPlatform(box.get());
}

} // namespace

namespace {

// The window as the program runs it: on its link thread, here over a slow
// box that tells when it is opened as COM1 and waits in the open.
class SlowOpenBox : public SlowBox {
public:
    using SlowBox::SlowBox;
    tervu::link::Handle CreateFile(const std::string& device) override
    {
        opening_ = device;
        return SlowBox::CreateFile(device);
    }
    bool SetCommBreak(tervu::link::Handle h) override
    {
        if (opening_ == "COM1")
            com1Waits = true; // the open's wait comes next
        return SlowBox::SetCommBreak(h);
    }
    std::atomic<bool> com1Waits{false};

private:
    std::string opening_; // the link thread's only
};

class ClosingWindow : public MainWindow {
protected:
    TForm1& StartOnLinkThread()
    {
        slow = std::make_unique<SlowOpenBox>(tervu::link::SignalSet{});
        Tervuhard::InstallPlatform(slow.get());
        form = std::make_unique<TForm1>(tervu::settings::AppSettings(path),
                                        std::make_unique<tervu::window::LinkThread>([] { Tervuhard::ClosePort(); }));
        form->show();
        return *form;
    }
    // Lets the window run until a batch is well under way on the link thread.
    bool BatchUnderWay()
    {
        const int from = slow->requests;
        return RunUntil([&] { return slow->requests >= from + 150; });
    }
    std::string RememberedPort() const
    {
        return QSettings(path, QSettings::IniFormat).value("Tervu812/COM").toString().toStdString();
    }

    std::unique_ptr<SlowOpenBox> slow;
};

// Line changes of one conversion: three bytes of eight bits, each bit a data
// and two clock changes, and the data line let down after each byte.
constexpr int LineChangesPerConversion = 3 * (8 * 3 + 1);

TEST_F(ClosingWindow, ClosingWaitsForTheConversionInHandOnly)
{
    StartOnLinkThread();
    ASSERT_TRUE(BatchUnderWay());
    const int before = slow->requests;
    form.reset();
    EXPECT_LE(slow->requests - before, LineChangesPerConversion) << "the rest of the batch is left";
    EXPECT_EQ(Tervuhard::PortHandle, 0);
}

TEST_F(ClosingWindow, EndingTheLinkBeforeTheWindowGoesClosesThePortOnce)
{
    // As at the end of a Windows session: the port is closed while the
    // window is still there, and the window's own end then finds it done.
    TForm1& f = StartOnLinkThread();
    ASSERT_TRUE(BatchUnderWay());
    f.EndLink();
    EXPECT_EQ(Tervuhard::PortHandle, 0);
    const int after = slow->requests;
    QCoreApplication::processEvents();
    f.Timer1Timer(); // a tick that comes late asks nothing
    f.EndLink();
    form.reset();
    EXPECT_EQ(slow->requests, after);
    EXPECT_EQ(RememberedPort(), "2");
}

TEST_F(ClosingWindow, APortThatOpensWhileTheWindowClosesIsRemembered)
{
    for (const bool inItsWait : {false, true}) {
        SCOPED_TRACE(inItsWait ? "in the open's wait" : "the open queued behind a batch");
        TForm1& f = StartOnLinkThread();
        ASSERT_TRUE(RunUntil([&] { return f.PortWorks(); }));
        ASSERT_EQ(RememberedPort(), "2");
        ASSERT_TRUE(BatchUnderWay());
        f.COM[0]->click();
        if (inItsWait) {
            ASSERT_TRUE(RunUntil([&] { return slow->com1Waits.load(); }));
        }
        form.reset();
        EXPECT_EQ(RememberedPort(), "1");
        Tervuhard::InstallPlatform(box.get());
        QFile::remove(path);
    }
}

} // namespace
