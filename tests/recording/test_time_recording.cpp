// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/TimeRecording.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tervu::recording {
namespace {

// Records what the recording asks of its diagram, in order.
class FakePlotter : public Plotter {
public:
    struct Line {
        double x1, y1, x2, y2;
        controls::TColor color;
    };
    void SetColorLine(controls::TColor color) override
    {
        color_ = color;
        colorFresh_ = true;
    }
    void DrawLine(double x1, double y1, double x2, double y2) override
    {
        // Every segment must set its colour itself.
        lines.push_back({x1, y1, x2, y2, colorFresh_ ? color_ : 0xDEADu});
        colorFresh_ = false;
    }
    void DrawPoint(double, double) override { ++points; }
    void SetPenMode(controls::PenMode) override {}
    void Invalidate() override { ++invalidations; }

    std::vector<Line> lines;
    int points = 0;
    int invalidations = 0;

private:
    controls::TColor color_ = 0;
    bool colorFresh_ = false;
};

constexpr int OneSecond = 0;   // "  1 Sekunde": 1000 ms, 50 samples
constexpr int TenSeconds = 3;  // 10000 ms, 500 samples
constexpr int OneDay = 22;     // 86400000 ms, 1500 samples

class TimeRecordingTest : public ::testing::Test {
protected:
    // Ticks at base, base + step, ... as long as the recording runs; returns
    // the number of ticks made.
    int TickEvery(std::uint32_t base, std::uint32_t step, int maxTicks = 100000)
    {
        int ticks = 0;
        now = base;
        while (rec.Recording() && ticks < maxTicks) {
            Tick();
            ++ticks;
            now += step;
        }
        return ticks;
    }

    // One sampling tick, the link's part taken from the inputs and now.
    void Tick()
    {
        if (rec.Recording())
            rec.Complete(TimeRecording::TakeSample(
                [this](std::span<const int> channels, std::span<std::int32_t> readings) {
                    for (std::size_t i = 0; i < channels.size(); ++i) {
                        conversions.push_back(channels[i]);
                        readings[i] = inputs[static_cast<std::size_t>(channels[i] - 1)];
                    }
                },
                [this] { return now; }));
    }

    std::array<std::int32_t, 8> inputs{};
    std::vector<int> conversions;
    std::uint32_t now = 0;
    FakePlotter plotter;
    TimeRecording rec{plotter};
};

TEST(DurationTable, RowsAsListed)
{
    struct Row {
        const char* entry;
        int duration, samples, interval, xmax, xdiv;
    };
    const Row expected[] = {
        {"  1 Sekunde", 1000, 50, 20, 1, 0},
        {"  2 Sekunden", 2000, 100, 20, 2, 0},
        {"  5 Sekunden", 5000, 250, 20, 5, 0},
        {"10 Sekunden", 10000, 500, 20, 10, 0},
        {"20 Sekunden", 20000, 1000, 20, 20, 0},
        {"30 Sekunden", 30000, 1000, 30, 30, 2},
        {"50 Sekunden", 50000, 1000, 50, 50, 5},
        {"60 Sekunden", 60000, 1000, 60, 60, 5},
        {"  2 Minuten", 120000, 1000, 120, 120, 10},
        {"  5 Minuten", 300000, 1000, 300, 300, 30},
        {"10 Minuten", 600000, 1000, 600, 600, 50},
        {"20 Minuten", 1200000, 1500, 800, 1200, 100},
        {"30 Minuten", 1800000, 1500, 1200, 1800, 200},
        {"50 Minuten", 3000000, 1500, 2000, 3000, 500},
        {"60 Minuten", 3600000, 1500, 2400, 3600, 600},
        {"  2 Stunden", 7200000, 1500, 4800, 7200, 0},
        {"  3 Stunden", 10800000, 1500, 7200, 10800, 0},
        {"  4 Stunden", 14400000, 1500, 9600, 14400, 0},
        {"  6 Stunden", 21600000, 1500, 14400, 21600, 0},
        {"  8 Stunden", 28800000, 1500, 19200, 28800, 0},
        {"10 Stunden", 36000000, 1500, 24000, 36000, 0},
        {"12 Stunden", 43200000, 1500, 28800, 43200, 0},
        {"24 Stunden", 86400000, 1500, 57600, 86400, 0},
    };
    ASSERT_EQ(std::size(expected), DurationTable.size());
    for (std::size_t i = 0; i < DurationTable.size(); ++i) {
        SCOPED_TRACE(i);
        const DurationRow& row = DurationTable[i];
        EXPECT_EQ(row.Text, expected[i].entry);
        EXPECT_EQ(row.DurationMs, expected[i].duration);
        EXPECT_EQ(row.Samples, expected[i].samples);
        EXPECT_EQ(row.IntervalMs(), expected[i].interval);
        EXPECT_EQ(row.IntervalMs() * row.Samples, row.DurationMs);
        EXPECT_EQ(row.Xmax(), expected[i].xmax);
        EXPECT_EQ(row.Xdiv, expected[i].xdiv);
        EXPECT_LE(row.Samples, TimeBufferRecords);
    }
}

TEST_F(TimeRecordingTest, StartTakesRowAndInvalidates)
{
    EXPECT_FALSE(rec.Recording());
    rec.Start(TenSeconds);
    EXPECT_TRUE(rec.Recording());
    EXPECT_EQ(rec.IntervalMs(), 20);
    EXPECT_EQ(rec.SampleCount(), 0);
    EXPECT_EQ(plotter.invalidations, 1);

    rec.Stop();
    rec.Start(OneDay);
    EXPECT_EQ(rec.IntervalMs(), 57600);
}

TEST_F(TimeRecordingTest, LateTicksEndOnDurationWithMeasuredTimes)
{
    rec.Start(OneSecond);
    const int ticks = TickEvery(5000, 31);

    EXPECT_EQ(ticks, 34); // the 34th tick, at 1023 ms, ends it
    EXPECT_FALSE(rec.Recording());
    ASSERT_EQ(rec.SampleCount(), 33);
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(rec.Record(i).ElapsedMs, static_cast<std::uint32_t>(31 * i));
    // Every tick converts all eight channels in order, the last one too.
    ASSERT_EQ(conversions.size(), 34u * 8);
    for (std::size_t k = 0; k < conversions.size(); ++k)
        EXPECT_EQ(conversions[k], static_cast<int>(k % 8) + 1);
}

TEST_F(TimeRecordingTest, TickAtExactDurationStoresNothing)
{
    struct Case {
        std::uint32_t second;
        bool stored;
    };
    for (const Case c : {Case{999, true}, Case{1000, false}, Case{1500, false}}) {
        SCOPED_TRACE(c.second);
        rec.Start(OneSecond);
        now = 0;
        Tick();
        inputs[0] = 777;
        now = c.second;
        Tick();
        EXPECT_EQ(rec.SampleCount(), c.stored ? 2 : 1);
        EXPECT_EQ(rec.Recording(), c.stored);
        rec.Stop();
        inputs[0] = 0;
    }
}

TEST_F(TimeRecordingTest, EndTestReadsTheClockAgain)
{
    // The clock moves on during the tick: elapsed is taken before, the end
    // test after.
    std::vector<std::uint32_t> reads{100, 100, 1099, 1100};
    std::size_t next = 0;
    FakePlotter p;
    TimeRecording r(p);
    const auto tick = [&] {
        r.Complete(TimeRecording::TakeSample([](std::span<const int>, std::span<std::int32_t>) {},
                                             [&] { return reads.at(next++); }));
    };
    r.Start(OneSecond);
    tick(); // start and elapsed from one reading, the end test from the next
    EXPECT_EQ(r.SampleCount(), 1);
    tick(); // elapsed 999, but 1000 at the end test
    EXPECT_EQ(r.SampleCount(), 1);
    EXPECT_FALSE(r.Recording());
    EXPECT_EQ(next, reads.size());
}

TEST_F(TimeRecordingTest, FailedSamplesLeaveAGapAndTheDurationStillEnds)
{
    plotter.lines.clear();
    rec.SetChannelMask(1);
    rec.Start(OneSecond);
    const auto sample = [](std::uint32_t t, std::int32_t reading, bool failed) {
        TimeSample s;
        s.Reading.fill(reading);
        s.Clock = s.ClockAgain = t;
        s.Failed = failed;
        return s;
    };
    // The first tick fails: it still starts the recording's time.
    rec.Complete(sample(100, 0, true));
    rec.Complete(sample(120, 1000, false));
    rec.Complete(sample(140, 0, true));
    rec.Complete(sample(160, 2000, false));
    ASSERT_EQ(rec.SampleCount(), 2);
    EXPECT_EQ(rec.Record(0).ElapsedMs, 20u);
    EXPECT_EQ(rec.Record(1).ElapsedMs, 60u);
    EXPECT_EQ(rec.Record(1).Reading[0], 2000);
    ASSERT_EQ(plotter.lines.size(), 1u) << "one segment across the gap";
    EXPECT_DOUBLE_EQ(plotter.lines[0].x1, 0.02);
    EXPECT_DOUBLE_EQ(plotter.lines[0].x2, 0.06);

    rec.Complete(sample(1099, 0, true));
    EXPECT_TRUE(rec.Recording());
    rec.Complete(sample(1100, 0, true));
    EXPECT_FALSE(rec.Recording()) << "a lost port does not keep a recording running past its duration";
    EXPECT_EQ(rec.SampleCount(), 2);
}

TEST_F(TimeRecordingTest, EndsOnTheTickAfterCapacity)
{
    struct Case {
        int row;
        std::uint32_t step; // early ticks, so the duration never ends it
    };
    for (const Case c : {Case{OneSecond, 19}, Case{OneDay, 1}}) {
        const int capacity = DurationTable[static_cast<std::size_t>(c.row)].Samples;
        SCOPED_TRACE(capacity);
        rec.Start(c.row);
        EXPECT_EQ(TickEvery(0, c.step), capacity + 1);
        EXPECT_EQ(rec.SampleCount(), capacity);
        EXPECT_EQ(rec.Record(capacity - 1).ElapsedMs, c.step * static_cast<std::uint32_t>(capacity - 1));
        if (capacity < TimeBufferRecords) {
            EXPECT_EQ(rec.Record(capacity).ElapsedMs, 0u); // nothing stored beyond
        }
    }
}

TEST_F(TimeRecordingTest, TimesStayRightAcrossTheClockWrap)
{
    rec.SetChannelMask(0x01);
    rec.Start(TenSeconds);
    const std::uint32_t base = 0xFFFFFF00u;
    const int ticks = TickEvery(base, 100);
    EXPECT_EQ(ticks, 101); // the tick at 10000 ms ends it
    ASSERT_EQ(rec.SampleCount(), 100);
    EXPECT_EQ(rec.Record(2).ElapsedMs, 200u);
    EXPECT_EQ(rec.Record(3).ElapsedMs, 300u); // the clock reads 44 here
    EXPECT_EQ(rec.Record(99).ElapsedMs, 9900u);
    ASSERT_GE(plotter.lines.size(), 3u);
    EXPECT_DOUBLE_EQ(plotter.lines[2].x1, 0.2);
    EXPECT_DOUBLE_EQ(plotter.lines[2].x2, 0.3);
}

TEST_F(TimeRecordingTest, StopThenStartShowsAxesOnlyAndRestartsTime)
{
    rec.SetChannelMask(0xFF);
    rec.Start(TenSeconds);
    TickEvery(0, 20, 5);
    rec.Stop();
    EXPECT_EQ(rec.SampleCount(), 5); // kept for redraw and export
    plotter.lines.clear();
    rec.Redraw();
    EXPECT_EQ(plotter.lines.size(), 4u * 8);

    const int invalidations = plotter.invalidations;
    rec.Start(TenSeconds);
    EXPECT_EQ(plotter.invalidations, invalidations + 1);
    plotter.lines.clear();
    rec.Redraw();
    EXPECT_TRUE(plotter.lines.empty());

    now = 123456;
    Tick();
    now += 40;
    Tick();
    EXPECT_EQ(rec.Record(0).ElapsedMs, 0u);
    EXPECT_EQ(rec.Record(1).ElapsedMs, 40u);
}

TEST_F(TimeRecordingTest, LiveTickDrawsNewestSegmentOfShownChannels)
{
    rec.SetChannelMask(0b1000'0101); // channels 1, 3 and 8
    rec.Start(TenSeconds);
    inputs = {100, 200, 300, 400, 500, 600, 700, 800};
    now = 0;
    Tick();
    EXPECT_TRUE(plotter.lines.empty()); // the first sample draws nothing

    inputs = {1100, 1200, 1300, 1400, 1500, 1600, 1700, 4095};
    now = 20;
    Tick();
    ASSERT_EQ(plotter.lines.size(), 3u);
    const double y1[] = {0.1, 0.3, 0.8};
    const double y2[] = {1.1, 1.3, 4.095};
    for (std::size_t k = 0; k < 3; ++k) {
        const FakePlotter::Line& line = plotter.lines[k];
        EXPECT_EQ(line.color, TimeTraceColor);
        EXPECT_DOUBLE_EQ(line.x1, 0.0);
        EXPECT_DOUBLE_EQ(line.x2, 0.02);
        EXPECT_DOUBLE_EQ(line.y1, y1[k]);
        EXPECT_DOUBLE_EQ(line.y2, y2[k]);
    }
}

TEST_F(TimeRecordingTest, MaskDecidesDrawingOnly)
{
    rec.SetChannelMask(0xFF);
    rec.Start(TenSeconds);
    for (int i = 0; i < 6; ++i) {
        inputs[2] = 10 * i;
        now = static_cast<std::uint32_t>(20 * i);
        Tick();
        if (i == 2) {
            rec.SetChannelMask(0); // all boxes cleared during the recording
            plotter.lines.clear();
        }
    }
    EXPECT_TRUE(plotter.lines.empty());
    EXPECT_EQ(rec.SampleCount(), 6);
    EXPECT_EQ(rec.Record(5).Reading[2], 50);

    const int invalidations = plotter.invalidations;
    rec.SetChannelMask(0x04); // channel 3 ticked again
    EXPECT_EQ(rec.ChannelMask(), 0x04);
    EXPECT_EQ(plotter.invalidations, invalidations + 1);
    rec.Redraw();
    ASSERT_EQ(plotter.lines.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const FakePlotter::Line& line = plotter.lines[i];
        EXPECT_EQ(line.color, TimeTraceColor);
        EXPECT_DOUBLE_EQ(line.x1, 0.02 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(line.y1, 0.01 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(line.x2, 0.02 * static_cast<double>(i + 1));
        EXPECT_DOUBLE_EQ(line.y2, 0.01 * static_cast<double>(i + 1));
    }
}

TEST_F(TimeRecordingTest, RedrawGoesRecordByRecordThenChannel)
{
    rec.SetChannelMask(0b0000'0110); // channels 2 and 3
    rec.Start(TenSeconds);
    for (int i = 0; i < 3; ++i) {
        inputs[1] = 1000 + i;
        inputs[2] = 2000 + i;
        now = static_cast<std::uint32_t>(20 * i);
        Tick();
    }
    plotter.lines.clear();
    rec.Redraw();
    ASSERT_EQ(plotter.lines.size(), 4u);
    const double expectedY2[] = {1.001, 2.001, 1.002, 2.002};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(plotter.lines[k].y2, expectedY2[k]);
        EXPECT_EQ(plotter.lines[k].color, TimeTraceColor);
    }
}

TEST_F(TimeRecordingTest, ExportWritesAllChannelsWithLocaleSeparator)
{
    const QLocale german(QLocale::German);
    const QString header = "t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V";
    EXPECT_EQ(rec.Export(german), header);

    rec.SetChannelMask(0x01); // the mask does not limit the export
    rec.Start(OneDay);
    now = 1000;
    Tick();
    inputs = {0, 1, 1000, 4095, 12, 4094, 2048, 3000};
    now += 31;
    Tick();
    inputs = {1, 2, 3, 4, 5, 6, 7, 8};
    now = 1000 + 86399999;
    Tick();

    const QString expected = header
        + "\r\n0\t0\t0\t0\t0\t0\t0\t0\t0"
          "\r\n0,031\t0\t0,001\t1\t4,095\t0,012\t4,094\t2,048\t3"
          "\r\n86399,999\t0,001\t0,002\t0,003\t0,004\t0,005\t0,006\t0,007\t0,008";
    EXPECT_EQ(rec.Export(german), expected);
    EXPECT_EQ(rec.Export(german), expected); // a second copy is the same text
    EXPECT_TRUE(rec.Export(QLocale::c()).contains("\r\n0.031\t0\t0.001\t1\t4.095\t"));
}

} // namespace
} // namespace tervu::recording
