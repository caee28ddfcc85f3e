// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/XYRecording.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

namespace tervu::recording {
namespace {

using controls::PenMode;

// Logs what the recording asks of its diagram, with the pen mode and line
// colour each drawing is made in.
class FakePlotter : public Plotter {
public:
    enum class Op { Color, Line, Point, Mode, Invalidate };
    struct Call {
        Op op;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        PenMode mode = PenMode::Copy;
        controls::TColor color = 0;
        bool operator==(const Call&) const = default;
    };

    void SetColorLine(controls::TColor color) override
    {
        color_ = color;
        log.push_back({Op::Color, 0, 0, 0, 0, PenMode::Copy, color});
    }
    void DrawLine(double x1, double y1, double x2, double y2) override
    {
        log.push_back({Op::Line, x1, y1, x2, y2, mode_, color_});
    }
    void DrawPoint(double x, double y) override { log.push_back({Op::Point, x, y, 0, 0, mode_, 0}); }
    void SetPenMode(PenMode mode) override
    {
        mode_ = mode;
        log.push_back({Op::Mode, 0, 0, 0, 0, mode, 0});
    }
    void Invalidate() override { log.push_back({Op::Invalidate}); }

    std::vector<Call> Only(Op op) const
    {
        std::vector<Call> out;
        for (const Call& c : log) {
            if (c.op == op)
                out.push_back(c);
        }
        return out;
    }
    PenMode Mode() const { return mode_; }

    std::vector<Call> log;

private:
    PenMode mode_ = PenMode::Copy;
    controls::TColor color_ = 0;
};

void PrintTo(const FakePlotter::Call& c, std::ostream* os)
{
    *os << "{op " << static_cast<int>(c.op) << ", " << c.x1 << ", " << c.y1 << ", " << c.x2 << ", "
        << c.y2 << ", mode " << static_cast<int>(c.mode) << ", color " << c.color << "}";
}

using Call = FakePlotter::Call;
using Op = FakePlotter::Op;

Call XorMode() { return {Op::Mode, 0, 0, 0, 0, PenMode::Xor, 0}; }
Call CopyMode() { return {Op::Mode, 0, 0, 0, 0, PenMode::Copy, 0}; }
Call Cursor(double x, double y) { return {Op::Point, x, y, 0, 0, PenMode::Xor, 0}; }
Call TraceColor() { return {Op::Color, 0, 0, 0, 0, PenMode::Copy, XYTraceColor}; }
Call Segment(double x1, double y1, double x2, double y2, PenMode mode = PenMode::Copy)
{
    return {Op::Line, x1, y1, x2, y2, mode, XYTraceColor};
}

class XYRecordingTest : public ::testing::Test {
protected:
    // Sets channel n's input (1..8) and ticks.
    void TickWith(std::int32_t x, std::int32_t y)
    {
        inputs[static_cast<std::size_t>(rec.ChannelX())] = x;
        inputs[static_cast<std::size_t>(rec.ChannelY())] = y;
        plotter.log.clear();
        conversions.clear();
        const auto [rx, ry] = XYRecording::TakePair(
            [this](std::span<const int> channels, std::span<std::int32_t> readings) {
                for (std::size_t i = 0; i < channels.size(); ++i) {
                    conversions.push_back(channels[i]);
                    readings[i] = inputs[static_cast<std::size_t>(channels[i] - 1)];
                }
            },
            rec.ChannelX(), rec.ChannelY());
        rec.Complete(rx, ry);
    }

    std::array<std::int32_t, 8> inputs{};
    std::vector<int> conversions;
    FakePlotter plotter;
    XYRecording rec{plotter};
};

TEST(XYTables, CaptionAndSpeed)
{
    EXPECT_EQ(XYRecording::AxisCaption(0), "Ch1 in V");
    EXPECT_EQ(XYRecording::AxisCaption(2), "Ch3 in V");
    EXPECT_EQ(XYRecording::AxisCaption(7), "Ch8 in V");
    const int intervals[] = {60000, 5000, 1000, 100, 10};
    for (int position = 0; position < 5; ++position)
        EXPECT_EQ(XYRecording::SpeedInterval(position), intervals[position]);
    EXPECT_EQ(XYRecording::SpeedInterval(-1), 60000);
    EXPECT_EQ(XYRecording::SpeedInterval(5), 10);
}

TEST_F(XYRecordingTest, IdleTicksMoveTheCursorOnly)
{
    EXPECT_EQ(rec.ChannelX(), 0);
    EXPECT_EQ(rec.ChannelY(), 1);
    EXPECT_EQ(rec.GaugeMaximum(), 100);
    TickWith(1000, 2000);
    EXPECT_EQ(conversions, (std::vector<int>{1, 2})); // X first
    EXPECT_EQ(plotter.log, (std::vector<Call>{XorMode(), Cursor(1.0, 2.0), CopyMode()}));
    TickWith(1500, 2000);
    EXPECT_EQ(plotter.log,
              (std::vector<Call>{XorMode(), Cursor(1.0, 2.0), Cursor(1.5, 2.0), CopyMode()}));
    EXPECT_EQ(rec.PointCount(), 0);
}

TEST_F(XYRecordingTest, TicksStoreAndJoinChangedPairs)
{
    TickWith(1000, 2000); // the cursor is on the screen before Start
    rec.Start();
    EXPECT_TRUE(rec.Recording());
    EXPECT_EQ(rec.GaugeMaximum(), 8192);
    EXPECT_EQ(rec.GaugePosition(), 0);

    // The same pair again: still stored, as Start forgot the cursor.
    TickWith(1000, 2000);
    EXPECT_EQ(plotter.log, (std::vector<Call>{XorMode(), Cursor(1.0, 2.0), CopyMode()}));
    EXPECT_EQ(rec.PointCount(), 1);
    EXPECT_EQ(rec.GaugePosition(), 0);

    TickWith(1500, 2500);
    EXPECT_EQ(plotter.log, (std::vector<Call>{XorMode(), Cursor(1.0, 2.0), TraceColor(), CopyMode(),
                                              Segment(1.0, 2.0, 1.5, 2.5), XorMode(),
                                              Cursor(1.5, 2.5), CopyMode()}));
    EXPECT_EQ(rec.PointCount(), 2);
    EXPECT_EQ(rec.GaugePosition(), 1);
    EXPECT_EQ(rec.Point(1).Slot[0], 1500);
    EXPECT_EQ(rec.Point(1).Slot[1], 2500);
    EXPECT_EQ(rec.Point(1).Slot[2], 0); // other slots untouched

    // A steady input stores nothing: the cursor is erased and drawn again.
    TickWith(1500, 2500);
    EXPECT_EQ(plotter.log,
              (std::vector<Call>{XorMode(), Cursor(1.5, 2.5), Cursor(1.5, 2.5), CopyMode()}));
    EXPECT_EQ(plotter.Mode(), PenMode::Copy);
    EXPECT_EQ(rec.PointCount(), 2);

    // Only Y changes: that is a new point too.
    TickWith(1500, 2600);
    EXPECT_EQ(rec.PointCount(), 3);

    rec.Stop();
    TickWith(100, 100);
    EXPECT_EQ(rec.PointCount(), 3);
    EXPECT_EQ(plotter.Only(Op::Line).size(), 0u);
}

TEST_F(XYRecordingTest, SameChannelOnBothAxesConvertsOnceOnTheDiagonal)
{
    rec.SetChannelX(2);
    rec.SetChannelY(2);
    rec.Start();
    const std::int32_t values[] = {100, 2500, 4000};
    for (const std::int32_t v : values) {
        TickWith(v, v);
        EXPECT_EQ(conversions, (std::vector<int>{3}));
    }
    ASSERT_EQ(rec.PointCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rec.Point(i).Slot[2], values[i]);
    plotter.log.clear();
    rec.Redraw();
    for (const Call& line : plotter.Only(Op::Line)) {
        EXPECT_EQ(line.x1, line.y1);
        EXPECT_EQ(line.x2, line.y2);
    }
    EXPECT_EQ(rec.Export(QLocale::c()), "Ch3 in V\tCh3 in V\r\n0.10\t0.10\r\n2.50\t2.50\r\n4.00\t4.00\r\n");
}

TEST_F(XYRecordingTest, ChangingTheXChannelGoesOnThroughTheNewChannel)
{
    rec.Start();
    TickWith(1000, 2000);
    TickWith(1100, 2100);

    plotter.log.clear();
    rec.SetChannelX(3);
    EXPECT_EQ(plotter.log, (std::vector<Call>{{Op::Invalidate}}));
    EXPECT_EQ(rec.ChannelX(), 3);
    EXPECT_TRUE(rec.Recording());

    // No erase: the repaint has wiped the cursor. The segment starts at the
    // new channel's slot of the previous point, never written.
    TickWith(3000, 2200);
    EXPECT_EQ(conversions, (std::vector<int>{4, 2}));
    EXPECT_EQ(plotter.log, (std::vector<Call>{XorMode(), TraceColor(), CopyMode(),
                                              Segment(0.0, 2.1, 3.0, 2.2), XorMode(),
                                              Cursor(3.0, 2.2), CopyMode()}));
    EXPECT_EQ(rec.PointCount(), 3);
    EXPECT_EQ(rec.Point(2).Slot[0], 0);

    plotter.log.clear();
    rec.Redraw();
    EXPECT_EQ(plotter.Only(Op::Line),
              (std::vector<Call>{Segment(0.0, 2.0, 0.0, 2.1), Segment(0.0, 2.1, 3.0, 2.2)}));
    EXPECT_EQ(rec.Export(QLocale::c()),
              "Ch4 in V\tCh2 in V\r\n0.00\t2.00\r\n0.00\t2.10\r\n3.00\t2.20\r\n");

    // After the repaint the next tick draws the cursor without erasing.
    rec.Stop();
    TickWith(3000, 2200);
    EXPECT_EQ(plotter.log, (std::vector<Call>{XorMode(), Cursor(3.0, 2.2), CopyMode()}));

    // A change of Y forgets the cursor as well.
    rec.SetChannelY(5);
    TickWith(3000, 2200);
    EXPECT_EQ(plotter.Only(Op::Point).size(), 1u);
}

TEST_F(XYRecordingTest, OutOfRangeChannelIsIgnored)
{
    plotter.log.clear();
    rec.SetChannelX(8);
    rec.SetChannelY(-1);
    EXPECT_EQ(rec.ChannelX(), 0);
    EXPECT_EQ(rec.ChannelY(), 1);
    EXPECT_TRUE(plotter.log.empty());
}

TEST_F(XYRecordingTest, FullMemoryEndsTheRecordingWithoutCountingThePair)
{
    rec.Start();
    for (int i = 0; i < 8190; ++i)
        TickWith(i % 4000, i / 4000);
    ASSERT_EQ(rec.PointCount(), 8190);
    EXPECT_EQ(rec.GaugePosition(), 8189);
    EXPECT_TRUE(rec.Recording());
    const double lastX = 8189 % 4000 / 1000.0;
    const double lastY = 8189 / 4000 / 1000.0;

    TickWith(4000, 4000);
    EXPECT_EQ(plotter.Only(Op::Line), (std::vector<Call>{Segment(lastX, lastY, 4.0, 4.0)}));
    EXPECT_FALSE(rec.Recording());
    EXPECT_EQ(rec.PointCount(), 8190);
    EXPECT_EQ(rec.GaugePosition(), 8189);
    EXPECT_EQ(rec.GaugeMaximum(), 8192);
    EXPECT_EQ(plotter.Mode(), PenMode::Copy);

    const QString text = rec.Export(QLocale::c());
    EXPECT_EQ(text.count("\r\n"), 1 + 8190);
    EXPECT_TRUE(text.endsWith("\r\n0.19\t0.00\r\n")); // point 8189 is (189, 2)

    // The repaint no longer shows the segment to the uncounted pair.
    plotter.log.clear();
    rec.Redraw();
    const std::vector<Call> lines = plotter.Only(Op::Line);
    ASSERT_EQ(lines.size(), 8189u);
    EXPECT_EQ(lines.back().x2, lastX);
    EXPECT_EQ(lines.back().y2, lastY);
}

TEST_F(XYRecordingTest, FullScaleIsDrawnLiveButLimitedOnRedraw)
{
    rec.Start();
    TickWith(4095, 0);
    TickWith(100, 4095);
    EXPECT_EQ(plotter.Only(Op::Line), (std::vector<Call>{Segment(4.095, 0.0, 0.1, 4.095)}));
    EXPECT_EQ(plotter.Only(Op::Point).back(), Cursor(0.1, 4.095));

    plotter.log.clear();
    rec.Redraw();
    EXPECT_EQ(plotter.log, (std::vector<Call>{TraceColor(), TraceColor(), Segment(4.094, 0.0, 0.1, 4.094)}));
    EXPECT_EQ(rec.Point(0).Slot[0], 4095); // stored as read

    // The repaint wiped the cursor: the next tick does not erase, and with
    // no cursor to compare with, the unchanged pair is stored once more.
    TickWith(100, 4095);
    EXPECT_EQ(plotter.log, (std::vector<Call>{XorMode(), TraceColor(), CopyMode(),
                                              Segment(0.1, 4.095, 0.1, 4.095), XorMode(),
                                              Cursor(0.1, 4.095), CopyMode()}));
    EXPECT_EQ(rec.PointCount(), 3);
}

TEST_F(XYRecordingTest, RedrawWithFewerThanTwoPointsDrawsNothing)
{
    rec.Redraw();
    rec.Start();
    TickWith(1, 2);
    plotter.log.clear();
    rec.Redraw();
    EXPECT_TRUE(plotter.Only(Op::Line).empty());
}

TEST_F(XYRecordingTest, ExportUsesTheChannelsSelectedNow)
{
    EXPECT_EQ(rec.Export(QLocale(QLocale::German)), "Ch1 in V\tCh2 in V\r\n");

    rec.SetChannelX(7);
    rec.SetChannelY(0);
    rec.Start();
    const std::int32_t values[] = {0, 1005, 1125, 1235, 4095};
    for (std::size_t i = 0; i < 5; ++i)
        TickWith(values[i], values[4 - i]);
    EXPECT_EQ(rec.Export(QLocale(QLocale::German)),
              "Ch8 in V\tCh1 in V\r\n"
              "0,00\t4,09\r\n"
              "1,00\t1,24\r\n"
              "1,13\t1,13\r\n"
              "1,24\t1,00\r\n"
              "4,09\t0,00\r\n");

    // Moving a track bar afterwards exports that channel's slots.
    rec.Stop();
    rec.SetChannelY(2);
    EXPECT_EQ(rec.Export(QLocale::c()),
              "Ch8 in V\tCh3 in V\r\n0.00\t0.00\r\n1.00\t0.00\r\n1.13\t0.00\r\n1.24\t0.00\r\n4.09\t0.00\r\n");
}

} // namespace
} // namespace tervu::recording
