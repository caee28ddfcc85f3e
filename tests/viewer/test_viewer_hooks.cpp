// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's ways into the viewer: Ctrl+O and the time page's
// recording, followed while it records.
#include "program/ViewerHooks.h"
#include "recording/TimeRecording.h"
#include "viewer/ViewerWindow.h"
#include "window/Tervu.h"
#include "controls/Colors.h"
#include "controls/Diagram.h"
#include "link/simulated/SimulatedBox.h"
#include "support/WindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using tervu::viewer::ViewerWindow;

namespace {

// The box's clock moved on by hand, a sampling interval a tick.
class ClockBox : public tervu::link::SimulatedBox {
public:
    using SimulatedBox::SimulatedBox;
    // The offset is added to the simulated box's own clock instead of replacing it, so time still
    // runs and aheadMs only pushes it forward. Both values are unsigned 32-bit, so their sum wraps
    // round as the type does.
    std::uint32_t TimeGetTime() override { return SimulatedBox::TimeGetTime() + aheadMs; }
    std::uint32_t aheadMs = 0;
};

// Runs the real main window against a simulated box whose clock the test moves. dir, path, box and
// form are not declared here but come with the fixture.
class ViewerHooks : public WindowFixture<ClockBox> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        tervu::link::SignalSet signalSet{};
        // Each channel gets a level of its own, 7 for the first, 307 for the fourth and 707 for
        // the last, so values read from the wrong channel cannot match by chance.
        for (std::size_t c = 0; c < 8; ++c)
            signalSet[c].Level = static_cast<int>(100 * c + 7);
        Install(std::make_unique<ClockBox>(signalSet));
        // The box is installed first and the window built after it; the viewer hooks then go onto
        // the finished window, before it is shown.
        form = std::make_unique<TForm1>(tervu::settings::AppSettings(path));
        tervu::program::ConnectViewer(*form);
        form->show();
    }
    // Finds viewers only while they are children of the main window, at whatever depth. The tests
    // count on that parentage twice: here, and when destroying the form has to take its viewers
    // along.
    QList<ViewerWindow*> Viewers() const { return form->findChildren<ViewerWindow*>(); }
    // Does one timer step by hand: the clock moves on by a sampling interval first, then the
    // timer's handler runs and finds that time passed. The other way round, the handler would run
    // before the interval had elapsed.
    void Tick()
    {
        box->aheadMs += static_cast<std::uint32_t>(form->TimeRec().IntervalMs());
        form->yttimerTimer();
    }
};

TEST_F(ViewerHooks, CtrlOOpensTheChosenRecordingInAViewer)
{
    const QString recording = dir.filePath(QStringLiteral("r.txt"));
    QFile file(recording);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A header and a single row at 0 s, whose first four channels hold 1 to 4 V.
    file.write("t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V\r\n0\t1\t2\t3\t4\t0\t0\t0\t0\r\n");
    // Closing flushes the buffered bytes, so the viewer finds the whole row on disk.
    file.close();
    int asked = 0;
    // Takes the place of the file dialog. The first call returns a null string, as a cancelled
    // dialog would, and the second the recording, so one handler serves both key presses below.
    form->AskOpenPath = [&] {
        ++asked;
        return asked == 1 ? QString() : recording;
    };
    form->activateWindow();
    // Qt delivers shortcuts only in an active window; without this wait Ctrl+O might reach nobody.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Viewers().empty()) << "a dialog cancelled opens nothing";
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(Viewers().size(), 1);
    ViewerWindow* viewer = Viewers().front();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->Source().FilePath(), recording);
    EXPECT_EQ(viewer->Data().RowCount(), 1);
    // Rows and channels count from 0, so channel 3 is the column headed Ch4, which holds 4.
    EXPECT_DOUBLE_EQ(viewer->Data().Volts(0, 3), 4.0);
}

TEST_F(ViewerHooks, TheTimePagesRecordingIsFollowedWhileItRecords)
{
    TForm1& f = *form;
    f.PageControl1->setCurrentIndex(1);
    f.timeyt->setCurrentIndex(11);
    // The page's button toggles: this press starts the recording, and the two presses near the end
    // of the test stop it and start another.
    f.YTBUTTONClick();
    for (int i = 0; i < 3; ++i)
        Tick();
    ASSERT_EQ(f.TimeRec().SampleCount(), 3);

    // The time diagram's context menu, while the page records.
    QStringList entries;
    // Queued before the click is sent, because a menu that runs its own event loop would hold
    // sendEvent until something closed it. A zero timer fires as soon as events are processed,
    // inside that loop or at the latest in processEvents below. With no popup open, entries stays
    // empty and the checks fail with an empty list.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            // All the texts are gathered before an entry is triggered, so that a failing check can
            // print the whole menu.
            for (QAction* action : menu->actions())
                entries << action->text();
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("In der Ansicht öffnen"))
                    action->trigger();
            // Triggering an action from code does not close its menu, so it is closed here.
            menu->close();
        }
    });
    const QPoint at(100, 100);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, f.ytdiagram->mapToGlobal(at));
    QApplication::sendEvent(f.ytdiagram, &click);
    QApplication::processEvents();
    EXPECT_TRUE(entries.contains(QStringLiteral("Aufzeichnung öffnen …"))) << entries.join(u'|').toStdString();
    ASSERT_EQ(Viewers().size(), 1) << entries.join(u'|').toStdString();
    ViewerWindow& viewer = *Viewers().front();
    // From here rows arrive only through the explicit Poll, not whenever the timer happens to
    // fire.
    viewer.PollTimer.stop();
    EXPECT_EQ(viewer.Data().RowCount(), 3) << "what the page holds so far";
    for (int i = 0; i < 4; ++i)
        Tick();
    viewer.Poll();
    // Three samples before the viewer opened and four after it make the seven rows compared below.
    ASSERT_EQ(viewer.Data().RowCount(), f.TimeRec().SampleCount()) << "and each sample as it comes";
    for (int row = 0; row < 7; ++row) {
        const tervu::recording::TimeRecord& record = f.TimeRec().Record(row);
        EXPECT_EQ(viewer.Data().TimeMs(row), record.ElapsedMs);
        // The page records millivolts and the viewer gives volts: a reading of 307 has to come
        // back as 0.307.
        for (int c = 0; c < 8; ++c)
            EXPECT_DOUBLE_EQ(viewer.Data().Volts(row, c), record.Reading[static_cast<std::size_t>(c)] / 1000.0);
    }
    EXPECT_TRUE(viewer.Following());
    // Row 6 is the last of the seven: while following, the right edge of the view lies exactly on
    // the newest sample.
    EXPECT_EQ(viewer.Plot->View().T1Ms, static_cast<double>(f.TimeRec().Record(6).ElapsedMs));

    // Saved as the page saves its text, so that it opens again.
    const QString saved = dir.filePath(QStringLiteral("ausschnitt.txt"));
    // The view still covers the recording from its first sample to its last, so the visible range
    // saves all seven rows.
    ASSERT_TRUE(viewer.SaveText(ViewerWindow::Range::Visible, saved));
    tervu::recordfile::Refusal refusal;
    const auto again = ViewerWindow::OpenFile(saved, refusal);
    ASSERT_TRUE(again) << refusal.Message.toStdString();
    ASSERT_EQ(again->Data().RowCount(), 7);
    for (int c = 0; c < 8; ++c)
        EXPECT_DOUBLE_EQ(again->Data().Volts(6, c), viewer.Data().Volts(6, c));

    // Another recording on the page is not this one: the viewer keeps what it has.
    f.YTBUTTONClick();
    // The second press begins a new recording. The sample count of 1 after one tick shows that the
    // page started afresh, while the viewer stays at its seven rows.
    f.YTBUTTONClick();
    Tick();
    viewer.Poll();
    EXPECT_EQ(viewer.Data().RowCount(), 7);
    EXPECT_EQ(f.TimeRec().SampleCount(), 1);

    // f and viewer refer to objects that are gone after this, so no later line may use them.
    form.reset(); // the viewer closes with the main window
}

// tervu12 FILE beside a --record that has only just made its file: tried
// again while the header is on its way, each wait counted rather than timed.
TEST(ViewAlone, AFileWhoseHeaderIsOnItsWayIsTriedAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("laufend.txt"));
    const QByteArray header = "t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V\r\n";
    // WriteOnly empties the file first, so each call replaces the contents and every Growth entry
    // holds the full text, not an addition. The file is closed, and so flushed, when the lambda
    // returns.
    const auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const struct {
        const char* What;
        QList<QByteArray> Growth; // the file at first, then after each wait
        int Waits;                // waits before the window opens; -1: refused
        bool Unreadable;
    } cases[] = {
        {"empty, then half the header, then the header and a row",
         {"", header.left(9), header + "0\t1\t2\t3\t4\t0\t0\t0\t0\r\n"}, 2, false},
        {"a header that never ends", {header.left(9)}, -1, false},
        {"not a recording: no second try", {"Datum;Wert\n"}, -1, false},
        {"no such file", {}, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Clears what the previous case left behind. The last case has no contents at all, so for
        // it the path stays without a file.
        QFile::remove(path);
        if (!c.Growth.isEmpty())
            write(c.Growth.front());
        int waits = 0;
        tervu::recordfile::Refusal refusal;
        // The callback stands in for the pause between tries: it counts the call and puts the next
        // state of the file in place. Once Growth is used up the file stays as it is, which is how
        // the unfinished header lasts through every try.
        const auto window = tervu::program::OpenAlone(path, refusal, [&] {
            ++waits;
            if (waits < c.Growth.size())
                write(c.Growth[waits]);
        });
        if (c.Waits >= 0) {
            ASSERT_TRUE(window) << refusal.Message.toStdString();
            EXPECT_EQ(waits, c.Waits);
            EXPECT_EQ(window->Data().RowCount(), 1);
            continue;
        }
        EXPECT_FALSE(window);
        // Picks out the lone half header, the one refused case that is worth waiting for. The size
        // is tested first because front() must not be called on the empty list of the missing
        // file.
        const bool growing = c.Growth.size() == 1 && c.Growth.front() == header.left(9);
        EXPECT_EQ(waits, growing ? tervu::program::OpenTries : 0) << "gives up after its tries, never waits for ever";
        EXPECT_EQ(refusal.Unreadable, c.Unreadable);
        EXPECT_TRUE(refusal.Message.startsWith(path)) << refusal.Message.toStdString();
        // The message box: a German line, the reader's own line beneath.
        const QStringList box = ViewerWindow::RefusalText(refusal).split(u'\n');
        ASSERT_EQ(box.size(), 2);
        EXPECT_EQ(box[0], c.Unreadable ? QStringLiteral("Datei nicht lesbar:") : QStringLiteral("Keine Aufzeichnung:"));
        EXPECT_EQ(box[1], refusal.Message);
    }
}

// Alone, without the main window to set them, the viewer still keeps the
// light colours on a dark desktop theme.
TEST(ViewAlone, KeepsTheLightColoursOnADarkDesktop)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("r.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V\r\n0\t1\t2\t3\t4\t0\t0\t0\t0\r\n");
    file.close();
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // the tests that follow.
    const QPalette before = QApplication::palette();
    QPalette dark;
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(0x20, 0x20, 0x20));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(0xE0, 0xE0, 0xE0));
    // Set before the viewer is built, so the window comes up under the dark theme.
    QApplication::setPalette(dark);
    tervu::recordfile::Refusal refusal;
    const auto window = tervu::program::OpenAlone(path, refusal, [] {});
    ASSERT_TRUE(window) << refusal.Message.toStdString();
    const QPalette light = tervu::controls::LightPalette();
    for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text})
        EXPECT_EQ(window->palette().color(role), light.color(role)) << role;
    // The readout is a child widget with a palette of its own, so the colour is checked there too,
    // not just on the window.
    EXPECT_EQ(window->HoverReadout->palette().color(QPalette::WindowText), light.color(QPalette::WindowText));
    QApplication::setPalette(before);
}

} // namespace
