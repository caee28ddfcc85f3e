// SPDX-License-Identifier: GPL-3.0-or-later
// Ticks, labels, scale maps and the view's steps: pure, no widget.
#include "plot/ScaleMap.h"
#include "plot/Ticks.h"
#include "plot/View.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace tervu::plot {
namespace {

// Callers cut the list with mid(), which returns what there is when the list is shorter, so too
// few ticks fail a comparison instead of reading past the end.
QStringList Labels(const std::vector<Tick>& ticks)
{
    QStringList out;
    for (const Tick& t : ticks)
        out << t.Label;
    return out;
}

TEST(Ticks, UnitAndStepSuitTheRange)
{
    struct Case {
        double T0, T1, Pixels;
        TimeUnit Unit;
        double Step;
        QStringList First;
    } cases[] = {
        // 1 s over 800 px: 100 ms steps, seconds with one decimal.
        {0, 1000, 800, TimeUnit::Seconds, 100, {"0,0", "0,1", "0,2"}},
        // 20 samples at 20 ms: 50 ms.
        {1000, 1400, 800, TimeUnit::Seconds, 50, {"1,00", "1,05", "1,10"}},
        // 10 minutes: minutes, on whole minutes.
        {0, 600000, 800, TimeUnit::Minutes, 60000, {"0", "1", "2"}},
        // 24 hours over 1500 px: h:mm:ss on 2 h.
        {0, 86400000, 1500, TimeUnit::HoursMinutesSeconds, 7200000, {"0:00:00", "2:00:00", "4:00:00"}},
        // 7 days over 1500 px: half days.
        {0, 7 * 86400000.0, 1500, TimeUnit::HoursMinutesSeconds, 43200000, {"0:00:00", "12:00:00", "24:00:00"}},
        // panned before the start
        {-3000, 3000, 600, TimeUnit::Seconds, 1000, {"-3", "-2", "-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.T1);
        EXPECT_EQ(UnitFor(c.T1 - c.T0), c.Unit);
        // The step is a round one at least 80 px wide. Seven days over 1500 px are 403200 ms a
        // pixel, so 80 px are 8.96 h and the step becomes 12 h. In the first case 100 ms are
        // exactly 80 px, and that is wide enough.
        EXPECT_EQ(TimeStep(c.T0, c.T1, c.Pixels, 80), c.Step);
        const std::vector<Tick> ticks = TimeTicks(c.T0, c.T1, c.Pixels, 80);
        EXPECT_EQ(Labels(ticks).mid(0, 3), c.First);
        // Neighbours are compared in pixels. The small tolerance is for steps of exactly 80 px,
        // where rounding could land just below.
        for (std::size_t i = 1; i < ticks.size(); ++i)
            EXPECT_GE((ticks[i].Value - ticks[i - 1].Value) * c.Pixels / (c.T1 - c.T0), 80 - 1e-9);
        EXPECT_GE(ticks.front().Value, c.T0);
        EXPECT_LE(ticks.back().Value, c.T1);
    }
}

TEST(Ticks, WallClockTicksFallOnRoundTimesOfTheFilesOffset)
{
    // The recording started 20:14:46.123 at UTC+01:00.
    const QDateTime origin(QDate(2026, 12, 15), QTime(20, 14, 46, 123), QTimeZone(3600));
    const std::vector<Tick> ticks = WallTicks(0, 3600000, 800, 80, origin);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().Label, QStringLiteral("20:20"));
    // Values stay in milliseconds from the start of the recording while labels show clock time:
    // 20:20 comes 5 min 13.877 s after 20:14:46.123.
    EXPECT_DOUBLE_EQ(ticks.front().Value, (5 * 60 + 13.877) * 1000);
    // Over three days the first tick is the next local midnight, 3 h 45 min into the recording,
    // and its label carries the date.
    const std::vector<Tick> days = WallTicks(0, 3 * 86400000.0, 800, 80, origin);
    ASSERT_FALSE(days.empty());
    EXPECT_EQ(days.front().Label, QStringLiteral("16.12. 00:00"));
}

TEST(Ticks, ValueTicksAndReadouts)
{
    // 36 px are 0.36 V here, so the step is 0.5 and one decimal is enough.
    EXPECT_EQ(Labels(ValueTicks(0, 4.2, 420, 36)).mid(0, 3), (QStringList{"0,0", "0,5", "1,0"}));
    // 36 px are 0.00045 here, so the step is 0.0005 and the labels need four decimals to differ.
    EXPECT_EQ(Labels(ValueTicks(1.2, 1.205, 400, 36)).mid(0, 2), (QStringList{"1,2000", "1,2005"}));
    // A range of no height gives no ticks at all.
    EXPECT_TRUE(ValueTicks(1, 1, 100, 36).empty());
    EXPECT_EQ(TimeReadout(12345), QStringLiteral("12,345 s"));
    // 5025678 ms are 1 h, 23 min and 45.678 s; the short readouts stay in plain seconds.
    EXPECT_EQ(TimeReadout(5025678), QStringLiteral("1:23:45,678"));
    EXPECT_EQ(TimeReadout(-20), QStringLiteral("-0,020 s"));
}

// The viewer's axes and readouts under a locale with a decimal point: a
// point everywhere, a comma nowhere.
TEST(Ticks, TheDecimalPointIsTheCallersWhereItIsGiven)
{
    const QString point = QStringLiteral(".");
    EXPECT_EQ(Labels(ValueTicks(0, 4.2, 420, 36, point)).mid(0, 3), (QStringList{"0.0", "0.5", "1.0"}));
    EXPECT_EQ(Labels(TimeTicks(0, 1000, 400, 40, point)).mid(0, 2), (QStringList{"0.0", "0.1"}));
    EXPECT_EQ(Labels(TimeTicks(0, 600000, 400, 40, point)).mid(0, 2), (QStringList{"0", "1"}));
    // The unit follows the length of the range, not its position: one second shown an hour into
    // the recording is still labelled in seconds.
    EXPECT_EQ(Labels(TimeTicks(3600000, 3601000, 400, 40, point)).mid(0, 2), (QStringList{"3600.0", "3600.1"}));
    const QDateTime origin(QDate(2026, 12, 16), QTime(14, 5, 30, 120), Qt::OffsetFromUTC, 3600);
    // 40 px are 50 ms, and the first multiple of 50 ms after 30.120 s is 30.150 s.
    EXPECT_EQ(Labels(WallTicks(0, 500, 400, 40, origin, point)).front(), QStringLiteral("14:05:30.150"));
    EXPECT_EQ(TimeReadout(12345, point), QStringLiteral("12.345 s"));
    EXPECT_EQ(TimeReadout(5025678, point), QStringLiteral("1:23:45.678"));
}

TEST(ScaleMap, MapsBothWays)
{
    const ScaleMap time{1000, 3000, 50, 850};
    EXPECT_DOUBLE_EQ(time.ToPixel(2000), 450);
    EXPECT_DOUBLE_EQ(time.ToValue(450), 2000);
    // The pixel ends run backwards, 400 down to 20, yet the value per pixel below comes out
    // positive.
    const ScaleMap value{0, 4.2, 400, 20}; // up the screen
    EXPECT_DOUBLE_EQ(value.ToPixel(4.2), 20);
    EXPECT_DOUBLE_EQ(value.ToValue(400), 0);
    EXPECT_DOUBLE_EQ(value.ValuePerPixel(), 4.2 / 380);
    // A range of no width maps any value to the first pixel, so there is no division by zero.
    const ScaleMap flat{5, 5, 0, 100};
    EXPECT_DOUBLE_EQ(flat.ToPixel(7), 0);
}

TEST(View, ZoomKeepsThePointUnderThePointerAndPanMoves)
{
    View v;
    v.T0Ms = 0;
    v.T1Ms = 10000;
    // Both ends move towards the anchor by the factor: 2000 - 0.5 * 2000 = 1000 and 2000 + 0.5 *
    // 8000 = 6000.
    const View in = ZoomTime(v, 0.5, 2000);
    EXPECT_DOUBLE_EQ(in.T0Ms, 1000);
    EXPECT_DOUBLE_EQ(in.T1Ms, 6000);
    // The fraction of the range left of the anchor stays as it was.
    EXPECT_DOUBLE_EQ((2000 - in.T0Ms) / (in.T1Ms - in.T0Ms), 0.2);
    // The factor asks for 0.00001 ms, so the span is held at MinSpanMs, with the anchor still a
    // fifth of the way in.
    const View tiny = ZoomTime(v, 1e-9, 2000);
    EXPECT_DOUBLE_EQ(tiny.T1Ms - tiny.T0Ms, MinSpanMs);
    EXPECT_NEAR(tiny.T0Ms, 2000 - 0.2 * MinSpanMs, 1e-9);
    EXPECT_EQ(ZoomTime(v, 0, 5).T1Ms, v.T1Ms); // refused
    const View panned = PanTime(v, -500);
    EXPECT_DOUBLE_EQ(panned.T0Ms, -500);
    // Anchored at the top of the default range, the upper end stays and the lower one rises
    // halfway, to 2.1.
    const View values = ZoomValue(v, 0.5, 4.2);
    EXPECT_DOUBLE_EQ(values.V0, 2.1);
    EXPECT_DOUBLE_EQ(values.V1, 4.2);
    // The two times may come in either order; the earlier one becomes the start.
    const View shown = ShowTimes(v, 800, 300);
    EXPECT_DOUBLE_EQ(shown.T0Ms, 300);
    EXPECT_DOUBLE_EQ(shown.T1Ms, 800);
}

TEST(View, FullAndFollow)
{
    recordfile::Recording r;
    for (std::uint32_t i = 0; i < 100; ++i)
        r.Append(1000 + i * 20, {});
    const View full = FullView(r);
    EXPECT_DOUBLE_EQ(full.T0Ms, 1000);
    // The last of the 100 rows is at 1000 + 99 * 20 = 2980 ms.
    EXPECT_DOUBLE_EQ(full.T1Ms, 2980);
    EXPECT_EQ(full.Channels, 0xFF);
    View v = full;
    v.T0Ms = 1000;
    v.T1Ms = 1500;
    // The new row lies far outside the 500 ms window, which must move to 4500..5000 without
    // changing its length.
    r.Append(5000, {});
    const View followed = FollowEnd(v, r);
    EXPECT_DOUBLE_EQ(followed.T1Ms, 5000);
    EXPECT_DOUBLE_EQ(followed.T1Ms - followed.T0Ms, 500);
    // An empty recording still gets a range with an end at 1000 ms.
    EXPECT_DOUBLE_EQ(FullView(recordfile::Recording()).T1Ms, 1000);
}

} // namespace
} // namespace tervu::plot
