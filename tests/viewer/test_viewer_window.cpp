// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer window driven as a user would, on a generated recording; the
// values it shows are checked against the file's text.
#include "plot/PlotPainter.h"
#include "plot/Ticks.h"
#include "recording/TimeExport.h"
#include "recordfile/RecordFile.h"
#include "viewer/ViewerWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using tervu::viewer::ViewerWindow;
using Range = ViewerWindow::Range;

namespace {

// Row r lies at 20 · r ms, which is how the tests turn times into rows: 1200 ms is row 60, and the
// last of the 500 starting rows, 499, is at 9980 ms.
constexpr int IntervalMs = 20;

// Channel c of row r, in millivolts: every channel different, none steady.
std::int32_t Reading(std::int64_t row, int channel)
{
    // Stays within 0 to 4095 mV. Row 20 gives 740 on channel 0 and 1051 on channel 1; row 111
    // gives 4107 on channel 0, which wraps to 11.
    return static_cast<std::int32_t>((row * 37 + channel * 311) % 4096);
}

// Builds the row with the program's own export function, so the test files have the format the
// program writes, down to the CRLF. Saved ranges can therefore be compared with it byte by byte.
QByteArray Line(std::int64_t row)
{
    tervu::recording::TimeRow r;
    r.Elapsed = std::chrono::milliseconds(row * IntervalMs);
    for (int c = 0; c < 8; ++c)
        r.Readings[static_cast<std::size_t>(c)] = Reading(row, c);
    return (tervu::recording::TimeLine(r, {}) + QStringLiteral("\r\n")).toUtf8();
}

// Starts every test with a recording of 500 rows on disk but no window. A test that needs other
// contents changes the file first and then calls Open.
class Viewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected texts carry decimal commas, so the default locale is set before a window
        // exists.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        ASSERT_TRUE(dir.isValid());
        Write(0, 500);
    }
    void TearDown() override
    {
        // The window goes while the German locale is still in force, and before the temporary
        // directory is removed.
        viewer.reset();
        QLocale::setDefault(QLocale::c());
    }
    // Adds rows [from, to) to the file, the header first.
    void Write(std::int64_t from, std::int64_t to)
    {
        QFile file(path);
        // Append keeps the rows already there, which makes the file grow as a running recording
        // does. It also means that starting again from row 0 needs the old file removed first, or
        // a second header would land in the middle.
        ASSERT_TRUE(file.open(QIODevice::Append));
        if (from == 0)
            file.write((tervu::recording::TimeHeader(false) + QStringLiteral("\r\n")).toUtf8());
        for (std::int64_t row = from; row < to; ++row)
            file.write(Line(row));
    }
    QByteArray FileBytes() const
    {
        // Opens the file anew for each call and returns an empty array if that fails.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The value the file's text gives, as the viewer's German readout has it.
    static QString Shown(std::int64_t row, int channel)
    {
        const double volts = QString::fromUtf8(Line(row)).trimmed().split(u'\t')[channel + 1].toDouble();
        return QLocale().toString(volts, 'f', 3);
    }
    // Opens the file in a window ready for input: a fixed size, active so that keys arrive, and
    // its timer stopped so that new rows come only when a test calls Poll. Error messages collect
    // in errors instead of being shown.
    ViewerWindow& Open()
    {
        tervu::recordfile::Refusal refusal;
        viewer = ViewerWindow::OpenFile(path, refusal);
        EXPECT_TRUE(viewer) << refusal.Message.toStdString();
        viewer->PollTimer.stop(); // the tests poll themselves
        viewer->resize(1000, 720);
        viewer->show();
        viewer->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(viewer.get()));
        viewer->ShowError = [this](const QString& message) { errors << message; };
        return *viewer;
    }
    // A copy of the layout as it is now. After the view changes it has to be fetched again, or
    // times would map to the old pixels.
    tervu::plot::Frame Frame() const { return viewer->Plot->CurrentFrame(); }
    // A reference to the plot's own view, which changes with each action; tests copy whatever they
    // want to compare later.
    const tervu::plot::View& View() const { return viewer->Plot->View(); }
    // The pixel of an axis time, on the plot's middle line.
    QPointF At(double ms) const
    {
        // Valid for the view at the moment of the call. A pixel kept across a zoom stays put while
        // the time beneath it may change, which the tests use on purpose.
        return {Frame().Time.ToPixel(ms), Frame().Plot.center().y()};
    }
    void Mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {})
    {
        // Qt reports no causing button for a move; buttons is the state after the event, so a
        // release is sent with none held.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, viewer->Plot->mapToGlobal(at), button, buttons, mods);
        QApplication::sendEvent(viewer->Plot, &event);
    }
    void Drag(QPointF from, QPointF to, Qt::KeyboardModifiers mods = {})
    {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, mods);
        // The way leads through the midpoint, so the plot has to handle a drag made of several
        // moves and still arrive at the full distance, neither short of it nor beyond.
        Mouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton, mods);
        Mouse(QEvent::MouseMove, to, Qt::LeftButton, mods);
        Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton, mods);
    }
    void Click(QPointF at)
    {
        // Press and release fall on the same pixel with no move between, which sets a click apart
        // from a drag.
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    void Wheel(QPointF at, int notches, Qt::KeyboardModifiers mods = {})
    {
        // Qt counts 120 units to one notch of an ordinary wheel. Positive notches zoom in,
        // negative ones zoom out.
        QWheelEvent event(at, viewer->Plot->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer->Plot, &event);
    }
    void Key(int key, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(viewer->Plot, static_cast<Qt::Key>(key), mods); }
    static QString Cell(QTableWidget* table, int row, int column)
    {
        // A cell without an item reads as an empty string, so a missing value fails a comparison
        // instead of dereferencing null.
        const QTableWidgetItem* item = table->item(row, column);
        return item ? item->text() : QString();
    }

    QTemporaryDir dir;
    // Initialised from dir, so dir has to be declared above it.
    QString path = dir.filePath(QStringLiteral("messung.txt"));
    std::unique_ptr<ViewerWindow> viewer;
    QStringList errors;
};

double Span(const tervu::plot::View& view)
{
    return view.T1Ms - view.T0Ms;
}

TEST_F(Viewer, WheelZoomsAroundThePointerAndDragsPan)
{
    Open();
    const tervu::plot::View whole = tervu::plot::FullView(viewer->Data());
    EXPECT_EQ(View().T0Ms, whole.T0Ms);
    EXPECT_EQ(View().T1Ms, whole.T1Ms);
    EXPECT_TRUE(viewer->Following());

    // The pixel is taken once and used for every wheel step; the checks ask which time lies under
    // it afterwards.
    const QPointF pointer = At(3000);
    Wheel(pointer, 1);
    EXPECT_NEAR(Span(View()), 0.8 * Span(whole), 1e-6);
    EXPECT_NEAR(Frame().Time.ToValue(pointer.x()), 3000, 1e-6) << "the time under the pointer stays there";
    EXPECT_FALSE(viewer->Following()) << "zooming ends following";
    // Undoing a zoom of 0.8 takes a factor of 1.25, so one notch each way has to lead back to the
    // starting span.
    Wheel(pointer, -1);
    EXPECT_NEAR(Span(View()), Span(whole), 1e-6);

    const double t0 = View().T0Ms, t1 = View().T1Ms;
    const QPointF high{pointer.x(), Frame().Value.ToPixel(3.0)};
    // Two notches multiply: 0.8 · 0.8 leaves 0.64 of the value range.
    Wheel(high, 2, Qt::ControlModifier);
    EXPECT_NEAR(View().V1 - View().V0, 0.64 * (whole.V1 - whole.V0), 1e-9) << "Ctrl+wheel zooms the values";
    EXPECT_NEAR(Frame().Value.ToValue(high.y()), 3.0, 1e-9);
    EXPECT_EQ(View().T0Ms, t0) << "and leaves the time alone";
    EXPECT_EQ(View().T1Ms, t1);

    // Read before the drag, because the distance in time depends on the scale at which the drag
    // happens.
    const double msPerPixel = Frame().Time.ValuePerPixel();
    const double v0 = View().V0;
    // A purely horizontal drag: the start moves on by the time that 100 pixels cover, and the
    // lower value limit stays.
    Drag(pointer, pointer + QPointF(-100, 0));
    EXPECT_NEAR(View().T0Ms, t0 + 100 * msPerPixel, 1e-6) << "dragging to the left shows later times";
    EXPECT_NEAR(View().V0, v0, 1e-9);
    EXPECT_FALSE(View().CursorA) << "a drag sets no cursor";
}

TEST_F(Viewer, KeysShiftDragAndTheThreeResets)
{
    Open();
    const tervu::plot::View whole = tervu::plot::FullView(viewer->Data());
    Key(Qt::Key_Plus);
    EXPECT_NEAR(Span(View()), 0.8 * Span(whole), 1e-6);
    Key(Qt::Key_Minus);
    EXPECT_NEAR(Span(View()), Span(whole), 1e-6);
    // Zooms in again, so that the arrow keys have room to move the view within the recording.
    Key(Qt::Key_Plus);
    const double t0 = View().T0Ms;
    Key(Qt::Key_Right);
    // An arrow key moves by a tenth of the visible span. Moving leaves the span alone, so it may
    // be read after the key.
    EXPECT_NEAR(View().T0Ms, t0 + 0.1 * Span(View()), 1e-6);
    Key(Qt::Key_Left);
    EXPECT_NEAR(View().T0Ms, t0, 1e-6);
    const double v0 = View().V0;
    Key(Qt::Key_Up);
    EXPECT_NEAR(View().V0, v0 + 0.1 * (View().V1 - View().V0), 1e-9);

    // Compares exactly, not within a tolerance: a reset has to restore the full view itself, not
    // arrive near it by reversing earlier steps.
    const auto isWhole = [&] {
        return View().T0Ms == whole.T0Ms && View().T1Ms == whole.T1Ms && View().V0 == whole.V0
               && View().V1 == whole.V1;
    };
    // The three resets: Home, "Ansicht zurücksetzen" and a double click.
    Key(Qt::Key_Home);
    EXPECT_TRUE(isWhole());
    EXPECT_TRUE(viewer->Following());

    // Both pixels are worked out before the drag begins, so they belong to the view in which the
    // range is marked.
    Drag(At(2000), At(4000), Qt::ShiftModifier);
    EXPECT_NEAR(View().T0Ms, 2000, 1e-6) << "Shift and a drag zoom into the range marked";
    EXPECT_NEAR(View().T1Ms, 4000, 1e-6);
    EXPECT_FALSE(View().CursorA);
    viewer->ResetAction->trigger();
    EXPECT_TRUE(isWhole());

    // Zooms first, as a double click on the full view would have nothing to reset.
    Key(Qt::Key_Plus);
    const QPointF twice = At(5000);
    Click(twice); // a double click begins with a click, which sets a cursor
    EXPECT_TRUE(View().CursorA);
    // Qt sends a double click as press, release, double click, release; with the Click above, this
    // completes the sequence.
    Mouse(QEvent::MouseButtonDblClick, twice, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, twice, Qt::NoButton);
    EXPECT_TRUE(isWhole());
    EXPECT_FALSE(View().CursorA) << "the double click's first click is taken back";
}

TEST_F(Viewer, HoverShowsTheNearestSampleOfTheFile)
{
    Open();
    // Over the full 9980 ms a pixel of the 1000-pixel window covers about 10 ms or more, half a
    // sampling interval. Narrowed to 400 ms, neighbouring samples lie well apart.
    viewer->Plot->SetView(tervu::plot::ShowTimes(View(), 1000, 1400), tervu::viewer::Change::Moved);
    // 10.4 ms after the sample at 1200 ms: nearer to the next one at 1220.
    for (const auto& [ms, row] : {std::pair{1210.4, 61}, std::pair{1209.0, 60}, std::pair{1200.0, 60}}) {
        // 1209 ms is 9 ms past row 60 and 11 ms short of row 61, so it stays with row 60, while
        // 1210.4 ms has crossed the middle.
        Mouse(QEvent::MouseMove, At(ms), Qt::NoButton);
        const QString text = viewer->HoverReadout->text();
        EXPECT_TRUE(text.startsWith(QStringLiteral("t = %1").arg(tervu::plot::TimeReadout(row * IntervalMs, QLocale().decimalPoint()))))
            << text.toStdString();
        for (int c = 0; c < 8; ++c)
            EXPECT_TRUE(text.contains(QStringLiteral("Ch%1: %2 V").arg(c + 1).arg(Shown(row, c))))
                << "channel " << c + 1 << " at " << ms << ": " << text.toStdString();
    }
    Key(Qt::Key_3); // channel 3 off: its value leaves the readout
    // The pointer is moved again so that the readout is formed with the channel off.
    Mouse(QEvent::MouseMove, At(1200), Qt::NoButton);
    EXPECT_FALSE(viewer->HoverReadout->text().contains(QStringLiteral("Ch3")));
    Mouse(QEvent::MouseMove, QPointF(1, 1), Qt::NoButton); // outside the plot area
    EXPECT_TRUE(viewer->HoverReadout->text().isEmpty());
}

TEST_F(Viewer, CursorsAreSetByClickAndKeyAndDragged)
{
    Open();
    viewer->Plot->SetView(tervu::plot::ShowTimes(View(), 0, 2000), tervu::viewer::Change::Moved);
    // The first click sets A and the second B. Each goes to the nearest sample: 405 ms is 5 ms
    // from row 20 and 15 ms from row 21.
    Click(At(405)); // the sample at 400 ms, row 20
    Click(At(1003)); // row 50
    EXPECT_EQ(View().CursorA, 400.0) << "a cursor stands on a sample";
    EXPECT_EQ(View().CursorB, 1000.0);
    // Checks every channel's row in the table: name, value at A, value at B and the difference B −
    // A. For rows 20 and 50 channel 0 has 740 and 1850 mV, so the last column reads 1,110.
    const auto checkTable = [&](int rowA, int rowB) {
        ASSERT_EQ(viewer->CursorTable->rowCount(), 8);
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(Cell(viewer->CursorTable, c, 0), QStringLiteral("Ch%1").arg(c + 1));
            EXPECT_EQ(Cell(viewer->CursorTable, c, 1), Shown(rowA, c)) << c;
            EXPECT_EQ(Cell(viewer->CursorTable, c, 2), Shown(rowB, c)) << c;
            const double difference = (Reading(rowB, c) - Reading(rowA, c)) / 1000.0;
            EXPECT_EQ(Cell(viewer->CursorTable, c, 3), QLocale().toString(difference, 'f', 3)) << c;
        }
    };
    checkTable(20, 50);
    const QString times = viewer->CursorTimes->text();
    // 1000 − 400 ms is 0.6 s, and 1/0.6 is 1.667 after rounding.
    EXPECT_TRUE(times.contains(QStringLiteral("Δt = 0,600 s"))) << times.toStdString();
    EXPECT_TRUE(times.contains(QStringLiteral("1/Δt = 1,667 Hz"))) << times.toStdString();

    // The press lands on A's line, so the drag moves that cursor and not the view. A now stands
    // later than B; the two keep their names, and on channel 0 the difference turns negative, 1850
    // − 2775 = −925 mV.
    Drag(At(400), At(1502)); // A's line taken and moved to row 75
    EXPECT_EQ(View().CursorA, 1500.0);
    EXPECT_EQ(View().CursorB, 1000.0);
    checkTable(75, 50);

    // A move with no button held tells the plot where the pointer is; the key then sets B to the
    // sample nearest to it, 200 ms or row 10.
    Mouse(QEvent::MouseMove, At(201), Qt::NoButton);
    Key(Qt::Key_B); // B to the pointer
    EXPECT_EQ(View().CursorB, 200.0);
    checkTable(75, 10);
    Key(Qt::Key_Escape);
    EXPECT_FALSE(View().CursorA);
    EXPECT_FALSE(View().CursorB);
    EXPECT_EQ(viewer->CursorTable->rowCount(), 0);

    // Home brings following back, so the click and the key after it can show that they leave it
    // on.
    Key(Qt::Key_Home);
    ASSERT_TRUE(viewer->Following());
    Click(At(3000));
    Key(Qt::Key_A);
    EXPECT_TRUE(View().CursorA);
    EXPECT_TRUE(viewer->Following()) << "cursors leave following as it is";
}

TEST_F(Viewer, StatisticsMatchTheFileOverTheViewAndBetweenTheCursors)
{
    Open();
    // Works out the figures afresh from the readings of rows [first, end) and compares them as
    // formatted text, so rounding and decimal comma are checked too.
    const auto expect = [&](std::int64_t first, std::int64_t end, const char* what) {
        ASSERT_EQ(viewer->StatsTable->rowCount(), 8) << what;
        for (int c = 0; c < 8; ++c) {
            // The readings lie between 0 and 4.095 V, so the first row replaces both starting
            // limits.
            double min = 1e9, max = -1e9, sum = 0, squares = 0;
            for (std::int64_t row = first; row < end; ++row) {
                const double v = Reading(row, c) / 1000.0;
                min = std::min(min, v);
                max = std::max(max, v);
                sum += v;
                squares += v * v;
            }
            const auto n = static_cast<double>(end - first);
            // Built without arguments it takes the default locale, which SetUp has made German.
            const QLocale de;
            EXPECT_EQ(Cell(viewer->StatsTable, c, 1), de.toString(min, 'f', 3)) << what << " Ch" << c + 1;
            EXPECT_EQ(Cell(viewer->StatsTable, c, 2), de.toString(max, 'f', 3)) << what << " Ch" << c + 1;
            // Mean and RMS are shown with four decimals, the extremes and their difference with
            // three.
            EXPECT_EQ(Cell(viewer->StatsTable, c, 3), de.toString(sum / n, 'f', 4)) << what << " Ch" << c + 1;
            EXPECT_EQ(Cell(viewer->StatsTable, c, 4), de.toString(std::sqrt(squares / n), 'f', 4))
                << what << " Ch" << c + 1;
            EXPECT_EQ(Cell(viewer->StatsTable, c, 5), de.toString(max - min, 'f', 3)) << what << " Ch" << c + 1;
            EXPECT_EQ(Cell(viewer->StatsTable, c, 6), de.toString(static_cast<qlonglong>(end - first)))
                << what << " Ch" << c + 1;
        }
    };
    viewer->Plot->SetView(tervu::plot::ShowTimes(View(), 1000, 3000), tervu::viewer::Change::Moved);
    // 1000 ms is row 50 and 3000 ms row 150; as end is exclusive, 151 takes in both edges, 101
    // samples in all.
    expect(50, 151, "visible range, both ends included");

    // A is put after B on purpose: the range has to run from the earlier cursor to the later one,
    // rows 60 to 120, whichever is which.
    viewer->Plot->SetView(tervu::viewer::WithCursor(tervu::viewer::WithCursor(View(), tervu::viewer::Cursor::A, 2400),
                                                    tervu::viewer::Cursor::B, 1200),
                          tervu::viewer::Change::Cursors);
    viewer->StatsRange->setCurrentIndex(1);
    expect(60, 121, "between the cursors");

    viewer->CopyStats();
    const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    // One heading and eight channels. Empty parts are skipped, so a newline at the end would not
    // count as a tenth line.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Kanal\tMin/V\tMax/V")));
    // Seven fields, as in the table: channel, minimum, maximum, mean, RMS, peak to peak and number
    // of samples.
    EXPECT_EQ(lines[1].split(u'\t').size(), 7) << "tab-separated: " << lines[1].toStdString();

    // The statistics are still set to the cursors, so taking these away has to empty the table and
    // not fall back to the visible range.
    Key(Qt::Key_Escape);
    EXPECT_EQ(viewer->StatsTable->rowCount(), 0) << "no range between cursors that are not there";
}

TEST_F(Viewer, AGrowingFileIsFollowedUntilPausedOrMoved)
{
    Open();
    Write(500, 550);
    viewer->Poll();
    EXPECT_EQ(viewer->Data().RowCount(), 550);
    // The newest row is 549, so the right edge moves from 9980 to 10980 ms.
    EXPECT_EQ(View().T1Ms, 549.0 * IntervalMs) << "the whole recording, grown";

    viewer->PauseAction->trigger();
    EXPECT_FALSE(viewer->Following());
    // A copy, as View() itself would change along with the plot and the comparison below would
    // prove nothing.
    const tervu::plot::View paused = View();
    Write(550, 600);
    viewer->Poll();
    EXPECT_EQ(viewer->Data().RowCount(), 600) << "the recording goes on";
    EXPECT_EQ(View().T1Ms, paused.T1Ms) << "the display stands still";

    // Sent to the window and not to the plot, so the key has to work without the plot being
    // addressed.
    QTest::keyClick(viewer.get(), Qt::Key_F);
    EXPECT_TRUE(viewer->Following()) << "F follows again";
    EXPECT_EQ(View().T1Ms, 599.0 * IntervalMs);

    // Two steps in leave the end of the recording outside the view, so the view can be seen to
    // stay when rows arrive and to jump when following is switched on.
    Key(Qt::Key_Plus);
    Key(Qt::Key_Plus);
    EXPECT_FALSE(viewer->Following());
    const double span = Span(View());
    Write(600, 700);
    viewer->Poll();
    EXPECT_LT(View().T1Ms, 699.0 * IntervalMs) << "a zoomed view stands still";
    viewer->FollowAction->trigger();
    // The right edge goes to the last row at 13980 ms and the left edge follows at the same
    // distance as before.
    EXPECT_EQ(View().T1Ms, 699.0 * IntervalMs) << "following keeps the zoomed span at the end";
    EXPECT_NEAR(Span(View()), span, 1e-6);
    Write(700, 710);
    viewer->Poll();
    EXPECT_EQ(View().T1Ms, 709.0 * IntervalMs);
    EXPECT_NEAR(Span(View()), span, 1e-6);

    // Another recording under the name, shorter: read from its start, the whole of it shown.
    ASSERT_TRUE(QFile::remove(path));
    // Write only appends, hence the removal above. The new file ends at 1980 ms, far before what
    // the viewer had already read.
    Write(0, 100);
    viewer->Poll();
    EXPECT_EQ(viewer->Data().RowCount(), 100);
    EXPECT_EQ(View().T1Ms, 99.0 * IntervalMs);
    EXPECT_TRUE(viewer->Following());
}

TEST_F(Viewer, RangesAreSavedAsTheFileHasThemAndTheFileItselfNever)
{
    Open();
    const QByteArray before = FileBytes();
    const QByteArray header = (tervu::recording::TimeHeader(false) + QStringLiteral("\r\n")).toUtf8();
    // 100 to 200 ms covers rows 5 to 10, both edges included.
    viewer->Plot->SetView(tervu::plot::ShowTimes(View(), 100, 200), tervu::viewer::Change::Moved);
    const QString visible = dir.filePath(QStringLiteral("sichtbar.txt"));
    ASSERT_TRUE(viewer->SaveText(Range::Visible, visible));
    QFile saved(visible);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    QByteArray expected = header;
    for (std::int64_t row = 5; row <= 10; ++row)
        expected += Line(row);
    // Compared as raw bytes, so the header, the digits and the line ends all have to match the
    // original file.
    EXPECT_EQ(saved.readAll(), expected);

    const QString between = dir.filePath(QStringLiteral("cursor.txt"));
    // A refused save reports exactly one error and leaves no file behind, not even an empty one.
    EXPECT_FALSE(viewer->SaveText(Range::Cursors, between)) << "no cursors, no range";
    EXPECT_EQ(errors.size(), 1);
    EXPECT_FALSE(QFile::exists(between));
    // A lies at row 450 and B at row 448. The rows are saved in the order of the recording, not
    // from A to B.
    viewer->Plot->SetView(tervu::viewer::WithCursor(tervu::viewer::WithCursor(View(), tervu::viewer::Cursor::A, 9000),
                                                    tervu::viewer::Cursor::B, 8960),
                          tervu::viewer::Change::Cursors);
    ASSERT_TRUE(viewer->SaveText(Range::Cursors, between));
    QFile cut(between);
    ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
    EXPECT_EQ(cut.readAll(), header + Line(448) + Line(449) + Line(450));
    // What was saved opens again.
    tervu::recordfile::Refusal refusal;
    EXPECT_TRUE(ViewerWindow::OpenFile(between, refusal)) << refusal.Message.toStdString();

    // Pointers to member functions let one check cover both picture formats. The raw pointer is
    // needed because unique_ptr has no ->* operator. Each save is aimed at the open recording and
    // has to be refused.
    for (const auto& save : {&ViewerWindow::SavePng, &ViewerWindow::SavePdf})
        EXPECT_FALSE((viewer.get()->*save)(path));
    EXPECT_FALSE(viewer->SaveText(Range::Visible, path));
    // Compared with the bytes read at the start, so a file that was truncated or rewritten would
    // show up.
    EXPECT_EQ(FileBytes(), before) << "the recording is never written";

    const QString png = dir.filePath(QStringLiteral("bild.png"));
    ASSERT_TRUE(viewer->SavePng(png));
    const QImage image(png);
    // The picture has the size of the plot on screen, not that of the whole window.
    EXPECT_EQ(image.size(), viewer->Plot->size());
    const QString pdf = dir.filePath(QStringLiteral("bild.pdf"));
    ASSERT_TRUE(viewer->SavePdf(pdf));
    QFile pdfFile(pdf);
    ASSERT_TRUE(pdfFile.open(QIODevice::ReadOnly));
    // Every PDF file begins with these five characters, so they tell a real document from an empty
    // or foreign file.
    EXPECT_TRUE(pdfFile.read(5) == "%PDF-");
}

TEST_F(Viewer, LegendEntriesSwitchTheirChannel)
{
    Open();
    const tervu::plot::Frame frame = Frame();
    // Searches the legend pixel by pixel until an entry answers with index 2, which is Ch3. Both
    // loops test third, so the first hit ends them both and the test need not know the legend's
    // layout.
    std::optional<QPointF> third;
    for (double y = frame.Legend.top(); y < frame.Legend.bottom() && !third; y += 1)
        for (double x = frame.Legend.left(); x < frame.Legend.right() && !third; x += 1)
            if (frame.LegendEntryAt({x, y}, viewer->Data()) == 2)
                third = QPointF(x, y);
    ASSERT_TRUE(third) << "no legend entry for Ch3";
    Click(*third);
    EXPECT_FALSE(View().Shows(2));
    EXPECT_TRUE(View().Shows(1));
    // A hidden channel drops out of the statistics as well, leaving seven rows.
    EXPECT_EQ(viewer->StatsTable->rowCount(), 7);
    EXPECT_FALSE(View().CursorA) << "a click on the legend sets no cursor";
    // The same pixel has to hit the entry again: a channel that is switched off keeps its place in
    // the legend, or it could not be switched back on there.
    Click(*third);
    EXPECT_TRUE(View().Shows(2));
}

TEST_F(Viewer, ALongFileComesInPiecesEachShown)
{
    tervu::recordfile::Refusal refusal;
    // The source is opened directly with a small piece size, and the window built on it below,
    // because Open would load with the default size.
    auto source = tervu::viewer::FileSource::Open(path, refusal, 4096); // about 80 rows a piece
    ASSERT_TRUE(source) << refusal.Message.toStdString();
    viewer = std::make_unique<ViewerWindow>(std::move(source));
    viewer->PollTimer.stop();
    EXPECT_TRUE(viewer->LoadTimer.isActive()) << "the next piece comes as soon as the window is idle";
    // Stopped here and after each Poll, so that a piece is read only when the loop asks for one.
    viewer->LoadTimer.stop();
    std::int64_t rows = viewer->Data().RowCount();
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 500);
    EXPECT_TRUE(viewer->FollowState->text().contains(QStringLiteral("lädt"))) << viewer->FollowState->text().toStdString();
    int pieces = 1;
    // The limit of 100 ends the loop even if loading never finishes; the row count below then
    // fails the test.
    while (viewer->Source().Loading() && pieces < 100) {
        viewer->Poll();
        viewer->LoadTimer.stop();
        // Every poll during loading has to bring at least one complete row; a piece without
        // progress is an error.
        EXPECT_GT(viewer->Data().RowCount(), rows);
        rows = viewer->Data().RowCount();
        EXPECT_EQ(View().T1Ms, static_cast<double>(viewer->Data().LastMs())) << "each piece shown as it comes";
        ++pieces;
    }
    EXPECT_EQ(rows, 500);
    EXPECT_GT(pieces, 3);
    EXPECT_TRUE(viewer->FollowState->text().contains(QStringLiteral("folgt dem Ende")));
}

TEST_F(Viewer, AnUnfinishedLastLineIsSaidOnlyOnceTheFileStandsStill)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // 10 s is the time of row 500, the next one due. Only three of the nine fields are there and
    // no line end, so the row must not count yet.
    file.write("10\t1.5\t2"); // cut off, as a pulled plug leaves it, or still being written
    file.close();
    Open();
    EXPECT_EQ(viewer->Data().RowCount(), 500);
    EXPECT_TRUE(viewer->Notes->text().isEmpty()) << "its writer may be at it";
    // Stops one short of QuietRefreshes: with a value of 3, two polls stay silent and the third,
    // after the loop, brings the note.
    for (int poll = 1; poll < tervu::viewer::FileSource::QuietRefreshes; ++poll)
        viewer->Poll();
    EXPECT_TRUE(viewer->Notes->text().isEmpty());
    viewer->Poll();
    EXPECT_TRUE(viewer->Notes->text().contains(QStringLiteral("messung.txt"))) << viewer->Notes->text().toStdString();
    EXPECT_TRUE(viewer->Notes->text().contains(QStringLiteral("incomplete"))) << viewer->Notes->text().toStdString();

    // It was written after all: the row counts, the note goes.
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Continues the broken line where it stopped: Ch1 and Ch2 are already there, and six more
    // values and the line end complete the eight channels.
    file.write("\t3\t4\t0\t0\t0\t0\r\n");
    file.close();
    // One poll is enough here: the finished row is taken at once, without a quiet period.
    viewer->Poll();
    EXPECT_EQ(viewer->Data().RowCount(), 501);
    EXPECT_TRUE(viewer->Notes->text().isEmpty()) << viewer->Notes->text().toStdString();
}

TEST_F(Viewer, AnXYExportOpensAsItsPoints)
{
    QFile xy(path);
    // Truncate replaces the time recording from SetUp, so the file holds nothing but three points.
    ASSERT_TRUE(xy.open(QIODevice::WriteOnly | QIODevice::Truncate));
    xy.write("Ch3 in V\tCh5 in V\r\n0.50\t1.00\r\n2.00\t3.00\r\n3.50\t0.25\r\n");
    xy.close();
    Open();
    const tervu::plot::Frame frame = Frame();
    // Near the second point, 2 V across and 3 V up (the X axis counts mV).
    const QPointF near{frame.Time.ToPixel(2100), frame.Value.ToPixel(2.9)};
    Mouse(QEvent::MouseMove, near, Qt::NoButton);
    EXPECT_EQ(viewer->HoverReadout->text(), QStringLiteral("Punkt 2: Ch3 = 2,000 V   Ch5 = 3,000 V"));
    // Tries both ways of setting a cursor, the click and the key, before checking that neither
    // did.
    Click(near);
    Key(Qt::Key_A);
    EXPECT_FALSE(View().CursorA) << "points have no time for a cursor";
    // One row for each column of the export. Ch5 is the second, with 3 V as its maximum over three
    // points.
    ASSERT_EQ(viewer->StatsTable->rowCount(), 2);
    EXPECT_EQ(Cell(viewer->StatsTable, 0, 0), QStringLiteral("Ch3"));
    EXPECT_EQ(Cell(viewer->StatsTable, 1, 2), QStringLiteral("3,000"));
    EXPECT_EQ(Cell(viewer->StatsTable, 1, 6), QStringLiteral("3"));
}

TEST_F(Viewer, AFileThatIsNotARecordingIsRefusedWithItsName)
{
    QFile other(dir.filePath(QStringLiteral("andere.csv")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // Separated by semicolons and without the header of a recording, so opening has to yield no
    // window and a message that names the file.
    other.write("Datum;Wert\n2026-01-01;3\n");
    other.close();
    tervu::recordfile::Refusal refusal;
    EXPECT_FALSE(ViewerWindow::OpenFile(other.fileName(), refusal));
    EXPECT_TRUE(refusal.Message.contains(QStringLiteral("andere.csv"))) << refusal.Message.toStdString();
}

} // namespace
