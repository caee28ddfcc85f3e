// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/Measure.h"
#include "viewer/ViewerKeys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using tervu::plot::View;
using tervu::recordfile::Recording;
using namespace tervu::viewer;

namespace {

// Rows at the given times; channel c reads 100 * row + c millivolts.
Recording At(std::initializer_list<std::uint32_t> times)
{
    // Row r, column c holds 100 * r + c, so a reading tells where it came from: 302 can only be
    // row 3, column 2. Columns count from 0 while the Ch labels count from 1, so column 2 is Ch3.
    Recording recording;
    int row = 0;
    for (const std::uint32_t t : times) {
        std::array<std::int32_t, 8> readings{};
        for (int c = 0; c < 8; ++c)
            readings[static_cast<std::size_t>(c)] = 100 * row + c;
        recording.Append(t, readings);
        ++row;
    }
    return recording;
}

View Span(double t0, double t1)
{
    // Only the time span is set. Channels and cursors keep their defaults, and the tests below
    // count on both cursors starting unset.
    View view;
    view.T0Ms = t0;
    view.T1Ms = t1;
    return view;
}

} // namespace

TEST(Measure, TheNearestSampleIsTakenAsItStands)
{
    // The even 20 ms spacing lets the loop below derive a sample's expected time as 20 * row.
    const Recording recording = At({0, 20, 40, 60});
    struct Case {
        double Ms;
        std::int64_t Row;
    };
    // Unrounded: 10.4 ms is nearer to 20 than to 0; a tie takes the earlier.
    for (const Case& c : {Case{-500, 0}, Case{9, 0}, Case{9.6, 0}, Case{10, 0}, Case{10.4, 1}, Case{11, 1}, Case{50, 2},
                          Case{59.6, 3}, Case{1e9, 3}}) {
        // Times outside the recording clamp to the first or last row, as -500 and 1e9 show. The
        // ASSERT stops the test before an empty result could be dereferenced.
        const auto sample = NearestSample(recording, c.Ms);
        ASSERT_TRUE(sample) << c.Ms;
        EXPECT_EQ(sample->Row, c.Row) << c.Ms;
        EXPECT_EQ(sample->TimeMs, 20.0 * static_cast<double>(c.Row)) << c.Ms;
    }
    // With no rows, or with a time that is not a number, there is no nearest sample, so the result
    // is empty rather than row 0.
    EXPECT_FALSE(NearestSample(Recording(), 0));
    EXPECT_FALSE(NearestSample(recording, std::nan("")));

    // Between two samples the hover shows the nearer one's values, never a
    // value between them: channel 3 reads 2 mV at 0 ms and 102 mV at 20 ms.
    const QLocale c = QLocale::c();
    // 8 ms lies 8 from row 0 and 12 from row 1, so row 0 is shown; 12 ms is the mirror case and
    // shows row 1. A count of exactly one also means that no other channel shows the same value.
    EXPECT_EQ(HoverText(recording, Span(0, 60), 8, c).count(QStringLiteral("0.002 V")), 1);
    EXPECT_EQ(HoverText(recording, Span(0, 60), 12, c).count(QStringLiteral("0.102 V")), 1);
    View onlyTwo = Span(0, 60);
    // Channels is a bit mask with bit 0 for Ch1, so 0b10 leaves only Ch2. Its value at row 1 is
    // 100 + 1 = 101 mV.
    onlyTwo.Channels = 0b10;
    const QString two = HoverText(recording, onlyTwo, 12, c);
    EXPECT_TRUE(two.contains(QStringLiteral("Ch2: 0.101 V"))) << two.toStdString();
    EXPECT_FALSE(two.contains(QStringLiteral("Ch1"))) << two.toStdString();
    EXPECT_TRUE(HoverText(Recording(), onlyTwo, 12, c).isEmpty());
}

TEST(Measure, RangesTakeTheRowsAtBothEnds)
{
    const Recording recording = At({0, 20, 40, 60, 80});
    struct Case {
        double T0, T1;
        std::int64_t First, End;
    };
    // First is included and End is one past the last row, while both time limits are inclusive:
    // 20..60 takes rows 1, 2 and 3, hence 1 and 4. A span that holds no sample gives First == End
    // at the place where a row would go: 2 for 21..39, and 5, the row count, after the end.
    for (const Case& c : {Case{0, 80, 0, 5}, Case{20, 60, 1, 4}, Case{19.5, 60.5, 1, 4}, Case{21, 39, 2, 2},
                          Case{-100, -50, 0, 0}, Case{100, 200, 5, 5}}) {
        const RowRange rows = VisibleRows(recording, Span(c.T0, c.T1));
        EXPECT_EQ(rows.First, c.First) << c.T0 << ".." << c.T1;
        EXPECT_EQ(rows.End, c.End) << c.T0 << ".." << c.T1;
    }

    View view = Span(0, 80);
    EXPECT_FALSE(CursorRows(recording, view));
    view.CursorA = 61; // stands on the row at 60 ms
    EXPECT_FALSE(CursorRows(recording, view));
    view.CursorB = 19; // and before it: either order
    const auto rows = CursorRows(recording, view);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->First, 1);
    EXPECT_EQ(rows->End, 4);
}

// Zoomed out as far as a wheel goes: the whole recording is still the
// visible range, and its statistics, not none of it.
TEST(Measure, ZoomingFarOutStillShowsEveryRow)
{
    const Recording recording = At({0, 20, 40, 60, 80});
    View view = Span(0, 80);
    // Without a limit the span would grow to 80 * 1.25^2000 ms, more than 10^195: still finite as
    // a double, but far beyond a 64-bit integer. MaxSpanMs is what bounds it.
    for (int notch = 0; notch < 2000; ++notch)
        view = tervu::plot::ZoomTime(view, 1.25, 40);
    EXPECT_LE(view.T1Ms - view.T0Ms, tervu::plot::MaxSpanMs);
    EXPECT_LE(view.T0Ms, 0.0);
    EXPECT_GE(view.T1Ms, 80.0);
    const RowRange rows = VisibleRows(recording, view);
    EXPECT_EQ(rows.First, 0);
    EXPECT_EQ(rows.End, 5);
    view = tervu::plot::ZoomTime(view, 0.5, 40); // and back in around the same point
    EXPECT_LE(view.T0Ms, 40.0);
    EXPECT_GE(view.T1Ms, 40.0);
}

TEST(Measure, ClicksSetAThenBThenMoveTheNearerCursor)
{
    View view = Span(0, 1000);
    // CursorForClick only chooses; WithCursor returns the changed view, which has to be assigned
    // back before the next choice.
    EXPECT_EQ(CursorForClick(view, 500), Cursor::A);
    view = WithCursor(view, Cursor::A, 500);
    EXPECT_EQ(CursorForClick(view, 100), Cursor::B);
    view = WithCursor(view, Cursor::B, 100);
    // With both cursors set, distance decides: 400 is 100 from A and 300 from B, while 200 is 300
    // from A and 100 from B.
    EXPECT_EQ(CursorForClick(view, 400), Cursor::A);
    EXPECT_EQ(CursorForClick(view, 200), Cursor::B);

    // 1 ms a pixel from x = 0: the lines stand at 500 and 100 px.
    const tervu::plot::ScaleMap time{0, 1000, 0, 1000};
    // The last argument is the reach in pixels: 503 is 3 away from A and 96 is 4 away from B, but
    // 300 is 200 from both and finds nothing.
    EXPECT_EQ(CursorNear(view, time, 503, 5), Cursor::A);
    EXPECT_EQ(CursorNear(view, time, 96, 5), Cursor::B);
    EXPECT_FALSE(CursorNear(view, time, 300, 5));
    view.CursorB = 504; // two within reach: the nearer
    EXPECT_EQ(CursorNear(view, time, 503, 5), Cursor::B);
}

TEST(Measure, TheCursorReadoutGivesBothSamplesAndTheirDifferences)
{
    const Recording recording = At({0, 20, 40, 60, 80});
    View view = Span(0, 80);
    view.Channels = 0b101;
    // 58 snaps to the sample at 60 ms. With one cursor alone its time is given, but no values,
    // since those come in pairs.
    view.CursorA = 58;
    CursorReadout readout = ReadCursors(recording, view);
    EXPECT_EQ(readout.TimeA, 60.0);
    EXPECT_FALSE(readout.TimeB);
    EXPECT_TRUE(readout.Values.empty());

    view.CursorB = 21;
    readout = ReadCursors(recording, view);
    EXPECT_EQ(readout.TimeB, 20.0);
    // Differences are B minus A, so they turn negative when B stands earlier: 20 - 60 = -40 ms.
    // The frequency uses the magnitude, 1000 / 40 = 25 Hz.
    EXPECT_EQ(readout.DeltaMs, -40.0);
    ASSERT_TRUE(readout.FrequencyHz);
    EXPECT_DOUBLE_EQ(*readout.FrequencyHz, 25.0);
    ASSERT_EQ(readout.Values.size(), 2u);
    // Values has one entry per visible channel, so an index into it is not a channel number;
    // Column tells which channel it is. Here Values[1] is column 2.
    EXPECT_EQ(readout.Values[0].Column, 0);
    EXPECT_DOUBLE_EQ(readout.Values[0].A, 0.300);
    EXPECT_DOUBLE_EQ(readout.Values[0].B, 0.100);
    // A tolerance is needed because 0.1 - 0.3 is not exactly -0.2 in binary floating point.
    EXPECT_NEAR(readout.Values[0].Difference, -0.200, 1e-12);
    EXPECT_EQ(readout.Values[1].Column, 2);
    EXPECT_DOUBLE_EQ(readout.Values[1].A, 0.302);

    view.CursorB = 60; // the same sample: no frequency
    readout = ReadCursors(recording, view);
    EXPECT_EQ(readout.DeltaMs, 0.0);
    EXPECT_FALSE(readout.FrequencyHz);
    const QString times = CursorTimesText(recording, readout, QLocale::c());
    EXPECT_TRUE(times.contains(QStringLiteral("Δt = 0.000 s"))) << times.toStdString();
    EXPECT_TRUE(times.contains(QStringLiteral("1/Δt = –"))) << times.toStdString();
}

TEST(Measure, TimesAndValuesShareTheLocalesDecimalPoint)
{
    Recording recording;
    recording.StartSession(QDateTime(QDate(2026, 12, 16), QTime(14, 5, 30, 123), Qt::OffsetFromUTC, 3600));
    tervu::recordfile::Row row;
    row.Readings[0] = 1234;
    recording.Append(row);
    // 61.5 s passes a minute, which switches the elapsed time to the h:mm:ss form, and moves the
    // clock time from 14:05:30.123 to 14:06:31.623.
    row.Elapsed = std::chrono::milliseconds(61500);
    recording.Append(row);
    View view = Span(0, 61500);
    view.Channels = 0b1;
    view.CursorA = 0;
    view.CursorB = 61500;
    const struct {
        QLocale Locale;
        const char* Hover;
        const char* Cursors;
    } cases[] = {
        // A C locale (LANG unset) gives points throughout, not points beside commas.
        {QLocale::c(), "t = 0.000 s (16.12.2026 14:05:30.123)   Ch1: 1.234 V",
         "t_A = 0.000 s (16.12.2026 14:05:30.123)   t_B = 0:01:01.500 (16.12.2026 14:06:31.623)"},
        {QLocale(QLocale::German, QLocale::Germany), "t = 0,000 s (16.12.2026 14:05:30,123)   Ch1: 1,234 V",
         "t_A = 0,000 s (16.12.2026 14:05:30,123)   t_B = 0:01:01,500 (16.12.2026 14:06:31,623)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HoverText(recording, view, 1, c.Locale).toStdString(), c.Hover);
        const QString times = CursorTimesText(recording, ReadCursors(recording, view), c.Locale);
        // Only the beginning is compared, because the text goes on after the two cursor times.
        EXPECT_TRUE(times.startsWith(QString::fromUtf8(c.Cursors))) << times.toStdString();
    }
}

TEST(Measure, AValueThatIsNoReadingStaysOne)
{
    Recording recording;
    recording.Append(0, {5000, 1, 2, 3, 4, 5, 6, 7}); // out of range: no reading
    recording.Append(20, {10, 1, 2, 3, 4, 5, 6, 7});
    View view = Span(0, 20);
    view.Channels = 0b1;
    view.CursorA = 0;
    view.CursorB = 20;
    const CursorReadout readout = ReadCursors(recording, view);
    // The row with the bad reading still counts as a sample, so the channel keeps its entry; only
    // the affected numbers become NaN.
    ASSERT_EQ(readout.Values.size(), 1u);
    // NaN compares unequal even to itself, so isnan is the only usable check here.
    EXPECT_TRUE(std::isnan(readout.Values[0].A));
    EXPECT_TRUE(std::isnan(readout.Values[0].Difference));
    EXPECT_EQ(VoltText(readout.Values[0].A, QLocale::c()), QStringLiteral("–"));
    EXPECT_EQ(VoltText(readout.Values[0].B, QLocale(QLocale::German)), QStringLiteral("0,010"));
}

TEST(Measure, NoKeyHasTwoMeanings)
{
    std::set<int> keys;
    for (const KeyRow& row : ViewerKeys)
        EXPECT_TRUE(keys.insert(row.Key).second) << row.Key;
    // This holds only while the eight channel actions stay consecutive and in order in the enum.
    EXPECT_EQ(KeyAction(Qt::Key_8)->What, static_cast<Action>(static_cast<int>(Action::Channel1) + 7));
    EXPECT_EQ(KeyAction(Qt::Key_Q), nullptr);
}
