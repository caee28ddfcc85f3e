// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/Diagram.h"
#include "controls/DiagramScale.h"

#include <QCoreApplication>
#include <QTabWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tervu::controls {
namespace {

constexpr TColor DarkGreen = 16384;
constexpr TColor Red = RGBColor(255, 0, 0);

// The time page's diagram: 624 x 392, X 0..10, Y 0..4, automatic steps.
constexpr std::array<int, 11> GridColumns{60, 113, 167, 220, 274, 327, 380, 434, 487, 541, 594};
constexpr std::array<int, 11> GridRows{342, 311, 280, 248, 217, 186, 155, 124, 92, 61, 30};
constexpr DiagramScaleState WorkedScale{60, 30, 534, 312, 0, 10, 0, 4, 1, 0.4};

using Pixel = std::pair<int, int>;

// The values an axes pass labels: accumulated by addition, as the grid does.
std::vector<double> Accumulated(double step, int count)
{
    std::vector<double> values;
    double v = 0;
    for (int i = 0; i < count; ++i, v += step)
        values.push_back(v);
    return values;
}

std::set<Pixel> ChangedPixels(const QImage& before, const QImage& after)
{
    std::set<Pixel> changed;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                changed.insert({x, y});
    return changed;
}

int CountInRect(const QImage& image, const QRect& area, TColor color)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += image.pixel(x, y) == ToRgb(color) ? 1 : 0;
    return n;
}

// ---- Scale and labels --------------------------------------------------------

TEST(DiagramScale, MapsTheWorkedExample)
{
    for (std::size_t i = 0; i < GridColumns.size(); ++i) {
        EXPECT_EQ(MapX(WorkedScale, static_cast<double>(i)), GridColumns[i]) << i;
        EXPECT_EQ(MapY(WorkedScale, Accumulated(0.4, 11)[i]), GridRows[i]) << i;
    }
    EXPECT_EQ(MapX(WorkedScale, 5), 327);
    EXPECT_EQ(MapY(WorkedScale, 2), 186);
}

TEST(DiagramScale, HalvesRoundToEven)
{
    // 210 pixels over 0..100: 25 -> 52.5 -> 52, 75 -> 157.5 -> 158.
    const DiagramScaleState s{60, 30, 210, 120, 0, 100, 0, 100, 10, 10};
    EXPECT_EQ(MapX(s, 25), 60 + 52);
    EXPECT_EQ(MapX(s, 75), 60 + 158);
    EXPECT_EQ(MapY(s, 62.5), 150 - 75);
    // 4 rows over 0..8: 1 -> 0.5 -> 0, 3 -> 1.5 -> 2.
    const DiagramScaleState rows{0, 10, 4, 4, 0, 8, 0, 8, 1, 1};
    EXPECT_EQ(MapY(rows, 1), 14);
    EXPECT_EQ(MapY(rows, 3), 12);
}

TEST(DiagramScale, EmptyOrAbsurdInputStillGivesAPixel)
{
    // Before any paint the ranges are empty: 0/0 must not become undefined.
    const DiagramScaleState zero{};
    EXPECT_EQ(MapX(zero, 1), 0);
    EXPECT_EQ(MapY(zero, 0), 0);
    // Far outside the range the result is limited, not overflowed.
    const int far = MapX(WorkedScale, 1e300);
    EXPECT_GT(far, 100000);
    EXPECT_LT(MapY(WorkedScale, 1e300), -100000);
    EXPECT_LT(MapX(WorkedScale, -1e300), -100000);
}

TEST(DiagramScale, StepIsGivenOrATenth)
{
    EXPECT_DOUBLE_EQ(EffectiveStep(0, 10, 0), 1);
    EXPECT_DOUBLE_EQ(EffectiveStep(0, 4, -1), 0.4);
    EXPECT_DOUBLE_EQ(EffectiveStep(0, 10, 2.5), 2.5);
}

TEST(DiagramScale, LabelDecimals)
{
    struct Case {
        double min, step;
        int decimals;
    };
    constexpr Case cases[] = {
        {0, 1, 0},       {0, 0.4, 1},    {0, 2.5, 1},   {5, 0.5, 2},  // log10 5 = 0.7 -> 1
        {-1000, 0.5, 4}, {100, 1, 0},    {0.01, 0.001, -1},          // whole step wins
        {0.5, 0.1, 1},   {-0.02, 0.5, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelDecimals(c.min, c.step), c.decimals) << c.min << " " << c.step;
}

TEST(DiagramScale, TickLabels)
{
    struct Case {
        double value;
        int decimals, field;
        const char* text;
    };
    const Case cases[] = {
        {3.9999999999999996, 1, YLabelField, " 4.0"},
        {0, 0, XLabelField, "  0"},
        {10, 0, XLabelField, " 10"},
        {0, 1, YLabelField, " 0.0"},
        {0.4, 1, YLabelField, " 0.4"},
        {0.30000000000000004, 1, XLabelField, "0.3"},
        {4.0000000000000004, 1, XLabelField, "4.0"},
        {0.25, 1, YLabelField, " 0.3"},   // half up in magnitude
        {-0.25, 1, YLabelField, "-0.3"},
        {2.5, 0, XLabelField, "  3"},
        {-2.5, 0, XLabelField, " -3"},
        {9.96, 1, XLabelField, "10.0"},   // carry, longer than the field, not cut
        {1234.5, 1, YLabelField, "1234.5"},
        {0.999999999999999999, 0, XLabelField, "  1"},
        {-0.04, 1, YLabelField, " 0.0"},  // rounds to zero: no sign
        {0.012, -1, XLabelField, "1.2E-2"},
        {-0.005, -1, XLabelField, "-5.0E-3"},
        {2e18, 1, XLabelField, "2.0E18"},
        {0.001, 2, YLabelField, "0.00"},
        {0.005, 2, YLabelField, "0.01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TickLabel(c.value, c.decimals, c.field).toStdString(), c.text) << c.value;
}

TEST(DiagramScale, TimeAndXYPageLabels)
{
    const std::vector<double> seconds = Accumulated(1, 11);
    const std::vector<double> volts = Accumulated(0.4, 11);
    EXPECT_EQ(volts.back(), 3.9999999999999996);

    const int dx = LabelDecimals(0, 1);
    const int dy = LabelDecimals(0, 0.4);
    const char* timeX[] = {"  0", "  1", "  2", "  3", "  4", "  5", "  6", "  7", "  8", "  9", " 10"};
    const char* timeY[] = {" 0.0", " 0.4", " 0.8", " 1.2", " 1.6", " 2.0",
                           " 2.4", " 2.8", " 3.2", " 3.6", " 4.0"};
    const char* xyX[] = {"0.0", "0.4", "0.8", "1.2", "1.6", "2.0", "2.4", "2.8", "3.2", "3.6", "4.0"};
    const DiagramScaleState xyScale{60, 30, 534, 312, 0, 4, 0, 4, 0.4, 0.4};
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(TickLabel(seconds[i], dx, XLabelField).toStdString(), timeX[i]);
        EXPECT_EQ(TickLabel(volts[i], dy, YLabelField).toStdString(), timeY[i]);
        EXPECT_EQ(TickLabel(volts[i], dy, XLabelField).toStdString(), xyX[i]);
        EXPECT_EQ(MapX(xyScale, volts[i]), GridColumns[i]) << i;
    }
    // The accumulated maximum still lands on the top row; the next value
    // passes the 1 % tolerance and ends the grid.
    EXPECT_EQ(MapY(WorkedScale, volts.back()), WorkedScale.PlotTop);
    EXPECT_GT(volts.back() + 0.4, 4 + 0.01 * 4);
}

// Each axis takes its label decimals from its own minimum and step.
TEST(DiagramScale, GridValuesAndLabelTextsPerAxis)
{
    struct Case {
        const char* axis;
        double min, max, step;
        int field;
        std::vector<const char*> labels;
    };
    const Case cases[] = {
        {"time X, 10 s", 0, 10, 1, XLabelField,
         {"  0", "  1", "  2", "  3", "  4", "  5", "  6", "  7", "  8", "  9", " 10"}},
        {"time Y", 0, 4, 0.4, YLabelField,
         {" 0.0", " 0.4", " 0.8", " 1.2", " 1.6", " 2.0", " 2.4", " 2.8", " 3.2", " 3.6", " 4.0"}},
        {"X-Y X", 0, 4, 0.4, XLabelField,
         {"0.0", "0.4", "0.8", "1.2", "1.6", "2.0", "2.4", "2.8", "3.2", "3.6", "4.0"}},
        {"time X, 1 s", 0, 1, 0.1, XLabelField,
         {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1.0"}},
        {"time X, 5 s", 0, 5, 0.5, XLabelField,
         {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0", "4.5", "5.0"}},
        {"time X, 50 min", 0, 3000, 500, XLabelField, {"  0", "500", "1000", "1500", "2000", "2500", "3000"}},
        {"time X, 2 h", 0, 7200, 720, XLabelField,
         {"  0", "720", "1440", "2160", "2880", "3600", "4320", "5040", "5760", "6480", "7200"}},
        // Within 1 % of the maximum still counts: one value beyond the end.
        {"tolerance", 0, 10, 2.52, XLabelField, {"0.0", "2.5", "5.0", "7.6", "10.1"}},
    };
    for (const Case& c : cases) {
        const std::vector<AxisTick> ticks = AxisTicks(c.min, c.max, c.step, c.field);
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            labels.push_back(ticks[i].Label.toStdString());
            EXPECT_EQ(ticks[i].Value, Accumulated(c.step, static_cast<int>(ticks.size()))[i]) << c.axis;
        }
        EXPECT_EQ(labels, std::vector<std::string>(c.labels.begin(), c.labels.end())) << c.axis;
    }
    EXPECT_THROW(AxisTicks(0, 10, 1e-300, XLabelField), std::range_error);
}

// ---- The control -------------------------------------------------------------

TEST(DiagramCreate, StartsWithTheDefaultsAndDrawsNothing)
{
    SharedScale() = WorkedScale;
    int painted = 0;
    TDiagram d;
    d.OnPainted = [&](TDiagram*) { ++painted; };
    EXPECT_EQ(d.size(), QSize(300, 200));
    EXPECT_EQ(d.Color(), clWindow);
    EXPECT_EQ(d.ColorText(), clBlack);
    EXPECT_EQ(d.ColorLine(), clGreen);
    EXPECT_EQ(d.ColorGrid(), clGray);
    EXPECT_EQ(d.ColorPoint(), clMaroon);
    EXPECT_FALSE(d.Sample());
    EXPECT_EQ(d.CaptionX(), "X-Achse");
    EXPECT_EQ(d.CaptionY(), "Y-Achse");
    EXPECT_EQ(d.Caption(), "Titel");
    EXPECT_EQ(std::make_tuple(d.Xmin(), d.Xmax(), d.Xdiv()), std::make_tuple(0.0, 100.0, 0.0));
    EXPECT_EQ(std::make_tuple(d.Ymin(), d.Ymax(), d.Ydiv()), std::make_tuple(0.0, 100.0, 0.0));
    EXPECT_EQ(d.GetCanvas().Font.Face.family().compare("Arial", Qt::CaseInsensitive), 0);
    EXPECT_EQ(SharedScale().PlotWidth, WorkedScale.PlotWidth);
    EXPECT_EQ(SharedScale().ScaleXmax, WorkedScale.ScaleXmax);
    EXPECT_EQ(painted, 0);
}

class DiagramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diagram.resize(624, 392);
        diagram.OnPainted = [this](TDiagram* sender) {
            ++painted;
            EXPECT_EQ(sender, &diagram);
        };
        diagram.SetColor(DarkGreen);
        diagram.SetColorGrid(clGray);
        diagram.SetColorText(clSilver);
        diagram.SetXmax(10);
        diagram.SetYmax(4);
        painted = 0;
    }

    QRgb At(int x, int y) const { return diagram.Picture().pixel(x, y); }
    int TextHeight() { return diagram.GetCanvas().TextHeight(QStringLiteral("W")); }
    int TextWidth() { return diagram.GetCanvas().TextWidth(QStringLiteral("W")); }

    TDiagram diagram;
    int painted = 0;
};

TEST_F(DiagramTest, WorkedExampleScaleState)
{
    const DiagramScaleState& s = SharedScale();
    EXPECT_EQ(std::make_tuple(s.PlotLeft, s.PlotTop, s.PlotWidth, s.PlotHeight), std::make_tuple(60, 30, 534, 312));
    EXPECT_EQ(std::make_tuple(s.ScaleXmin, s.ScaleXmax, s.ScaleYmin, s.ScaleYmax), std::make_tuple(0.0, 10.0, 0.0, 4.0));
    EXPECT_EQ(s.XStep, 1.0);
    EXPECT_EQ(s.YStep, 0.4);
    EXPECT_EQ(diagram.Picture().size(), QSize(624, 392));
    EXPECT_EQ(diagram.Xdiv(), 0.0); // the automatic step is not stored back
}

// Every pixel of the plot area: grid and axis lines stop one short of their
// end, so the top right corner (594, 30) is the only one left empty.
TEST_F(DiagramTest, WorkedExampleGridPixelForPixel)
{
    const std::set<int> columns(GridColumns.begin(), GridColumns.end());
    const std::set<int> rows(GridRows.begin(), GridRows.end());
    for (int y = 30; y <= 342; ++y) {
        for (int x = 60; x <= 594; ++x) {
            const bool vertical = columns.count(x) != 0 && y >= 31; // (px, 342) up to, not incl., row 30
            const bool horizontal = rows.count(y) != 0 && x <= 593; // (60, py) up to, not incl., 594
            const bool yAxis = x == 60 && y <= 341;                 // (60, 30) down to, not incl., 342
            const TColor expected = vertical || horizontal || yAxis ? clGray : DarkGreen;
            ASSERT_EQ(At(x, y), ToRgb(expected)) << x << "," << y;
        }
    }
}

TEST_F(DiagramTest, LabelsAndCaptionsStandBesideTheAxes)
{
    const QImage& pic = diagram.Picture();
    const int th = TextHeight();
    const int tw = TextWidth();
    ASSERT_GT(th, 0);
    for (int px : GridColumns) // label tops on row 346, centred on the grid line
        EXPECT_GT(CountInRect(pic, QRect(px - 12, 346, 24, th), clSilver), 0) << px;
    for (int py : GridRows) // right end of the baseline at (60 - tw, py)
        EXPECT_GT(CountInRect(pic, QRect(60 - tw - 30, py - th, 30, th + 1), clSilver), 0) << py;
    // Nothing drawn between the labels' right end and the Y axis.
    EXPECT_EQ(CountInRect(pic, QRect(60 - tw + 1, 0, tw - 1, 392), clSilver), 0);
    EXPECT_GT(CountInRect(pic, QRect(327 - 20, 342 + 2 * th, 40, th), clSilver), 0); // "X-Achse"
    EXPECT_GT(CountInRect(pic, QRect(60 - 3 * th, 186 - 20, th, 40), clSilver), 0);  // "Y-Achse", upward
}

TEST_F(DiagramTest, DrawPointSetsExactlyTheFourSegments)
{
    const QImage before = diagram.Picture();
    diagram.DrawPoint(5, 2);
    const std::set<Pixel> expected{
        {327, 182}, {328, 183}, {329, 184}, {330, 185}, // (327,182)-(331,186)
        {331, 186}, {330, 187}, {329, 188}, {328, 189}, // (331,186)-(327,190)
        {327, 190}, {326, 189}, {325, 188}, {324, 187}, // (327,190)-(323,186)
        {323, 186}, {324, 185}, {325, 184}, {326, 183}, // (323,186)-(327,182)
    };
    EXPECT_EQ(ChangedPixels(before, diagram.Picture()), expected);
    for (const auto& [x, y] : expected)
        EXPECT_EQ(At(x, y), ToRgb(clMaroon));
    EXPECT_EQ(painted, 0); // drawing is no repaint
}

TEST_F(DiagramTest, DrawPointTwiceInXorRestoresEveryPixel)
{
    diagram.SetColorPoint(RGBColor(255, 255, 128));
    const QImage before = diagram.Picture();
    diagram.GetCanvas().Pen.Mode = PenMode::Xor;
    diagram.DrawPoint(5, 2);
    EXPECT_EQ(ChangedPixels(before, diagram.Picture()).size(), 16u);
    diagram.DrawPoint(5, 2);
    EXPECT_TRUE(ChangedPixels(before, diagram.Picture()).empty());
    EXPECT_EQ(diagram.GetCanvas().Pen.Mode, PenMode::Xor); // left as the caller set it
}

TEST_F(DiagramTest, InvalidRangeShowsOnlyTheBackgroundAndKeepsTheRanges)
{
    TDiagram other; // 300 x 200, another plot rectangle
    int otherPainted = 0;
    other.OnPainted = [&](TDiagram*) { ++otherPainted; };
    other.SetXmax(0); // equal to Xmin
    EXPECT_EQ(otherPainted, 1);
    const QImage& pic = other.Picture();
    EXPECT_EQ(CountInRect(pic, pic.rect(), other.Color()), 300 * 200);

    const DiagramScaleState& s = SharedScale();
    EXPECT_EQ(std::make_tuple(s.PlotLeft, s.PlotTop, s.PlotWidth, s.PlotHeight), std::make_tuple(60, 30, 210, 120));
    EXPECT_EQ(std::make_tuple(s.ScaleXmin, s.ScaleXmax, s.XStep), std::make_tuple(0.0, 10.0, 1.0));
    EXPECT_EQ(std::make_tuple(s.ScaleYmin, s.ScaleYmax, s.YStep), std::make_tuple(0.0, 4.0, 0.4));
    // The primitives map through the old ranges on the new rectangle.
    EXPECT_EQ(MapX(5), 60 + 105);
    EXPECT_EQ(MapY(2), 150 - 60);

    other.SetXmax(5);
    other.SetYmin(100); // Ymax not above Ymin
    EXPECT_EQ(otherPainted, 3);
    EXPECT_EQ(SharedScale().ScaleXmax, 5.0); // from the valid pass in between
    EXPECT_EQ(CountInRect(pic, pic.rect(), other.Color()), 300 * 200);
}

TEST_F(DiagramTest, ExplicitStepsGiveRangeOverStepPlusOneLines)
{
    struct Case {
        double xdiv, ydiv;
        std::vector<int> columns, rows;
    };
    const Case cases[] = {
        {0, 0, {GridColumns.begin(), GridColumns.end()}, {GridRows.rbegin(), GridRows.rend()}},
        {2, 1, {60, 167, 274, 380, 487, 594}, {30, 108, 186, 264, 342}},
        {-3, 0.5, {GridColumns.begin(), GridColumns.end()}, {30, 69, 108, 147, 186, 225, 264, 303, 342}},
        // 4 x 2.52 = 10.08 lies within 1 % of the maximum: one line beyond the plot.
        {2.52, 2, {60, 195, 329, 464, 598}, {30, 186, 342}},
    };
    for (const Case& c : cases) {
        diagram.SetXdiv(c.xdiv);
        diagram.SetYdiv(c.ydiv);
        std::vector<int> columns, rows;
        for (int x = 0; x < 624; ++x)
            if (At(x, 200) == ToRgb(clGray))
                columns.push_back(x);
        for (int y = 0; y < 392; ++y)
            if (At(300, y) == ToRgb(clGray))
                rows.push_back(y);
        EXPECT_EQ(columns, c.columns) << c.xdiv;
        EXPECT_EQ(rows, c.rows) << c.ydiv;
    }
}

TEST(DiagramWidget, SampleDrawsThePreviewBeforeOnPainted)
{
    TDiagram d; // 0..100 on 300 x 200: (10,10) -> (81,138), (25,25) -> (112,120)
    bool previewSeen = false;
    d.OnPainted = [&](TDiagram* sender) {
        const QImage& pic = sender->Picture();
        previewSeen = pic.pixel(81, 138) == ToRgb(clGreen) && pic.pixel(112, 116) == ToRgb(clMaroon);
    };
    d.SetSample(true);
    EXPECT_TRUE(previewSeen);
    const QImage& pic = d.Picture();
    for (const auto& [x, y] : {Pixel{112, 116}, Pixel{116, 120}, Pixel{112, 124}, Pixel{108, 120}})
        EXPECT_EQ(pic.pixel(x, y), ToRgb(clMaroon)) << x << "," << y;
    EXPECT_NE(pic.pixel(112, 120), ToRgb(clGreen)); // the segment stops short of its end

    d.SetSample(false);
    EXPECT_FALSE(previewSeen);
}

TEST_F(DiagramTest, StoreOnlySettersDoNotPaint)
{
    const QImage before = diagram.Picture();
    diagram.SetColorLine(Red);
    diagram.SetColorPoint(clBlack);
    diagram.SetCaptionX(QStringLiteral("t in s"));
    diagram.SetCaptionY(QStringLiteral("U in V"));
    diagram.SetCaption(QStringLiteral("Anders"));
    EXPECT_EQ(painted, 0);
    EXPECT_TRUE(ChangedPixels(before, diagram.Picture()).empty());

    diagram.DrawLine(5, 2, 6, 2);
    EXPECT_EQ(At(327, 186), ToRgb(Red));
    EXPECT_EQ(diagram.GetCanvas().Pen.Color, Red); // not restored

    // The new captions show with the next paint.
    diagram.Paint();
    const std::set<Pixel> changed = ChangedPixels(before, diagram.Picture());
    EXPECT_FALSE(changed.empty());
    for (const auto& [x, y] : changed)
        EXPECT_TRUE(y > 342 || x < 60) << x << "," << y;
}

TEST_F(DiagramTest, RepaintingSettersPaintAtOnceOnlyOnAChange)
{
    struct Case {
        const char* name;
        std::function<void(TDiagram&)> set;
    };
    const Case cases[] = {
        {"Color", [](TDiagram& d) { d.SetColor(clBlack); }},
        {"ColorGrid", [](TDiagram& d) { d.SetColorGrid(clTeal); }},
        {"ColorText", [](TDiagram& d) { d.SetColorText(clMaroon); }},
        {"Sample", [](TDiagram& d) { d.SetSample(true); }},
        {"Xmin", [](TDiagram& d) { d.SetXmin(1); }},
        {"Xmax", [](TDiagram& d) { d.SetXmax(20); }},
        {"Xdiv", [](TDiagram& d) { d.SetXdiv(2); }},
        {"Ymin", [](TDiagram& d) { d.SetYmin(1); }},
        {"Ymax", [](TDiagram& d) { d.SetYmax(8); }},
        {"Ydiv", [](TDiagram& d) { d.SetYdiv(0.5); }},
    };
    for (const Case& c : cases) {
        const int before = painted;
        c.set(diagram);
        EXPECT_EQ(painted, before + 1) << c.name;
        c.set(diagram); // the same value again
        EXPECT_EQ(painted, before + 1) << c.name;
    }
    EXPECT_EQ(SharedScale().ScaleXmin, 1.0);
    EXPECT_EQ(SharedScale().XStep, 2.0);
    EXPECT_EQ(At(0, 0), ToRgb(clBlack));
    EXPECT_FALSE(diagram.PaintPending());
}

TEST_F(DiagramTest, InvalidateCoalescesIntoOnePaintLater)
{
    diagram.show();
    painted = 0;
    diagram.Invalidate();
    diagram.Invalidate();
    EXPECT_TRUE(diagram.PaintPending());
    EXPECT_EQ(painted, 0);
    diagram.SetXmax(20); // a synchronous paint meanwhile does not cancel the request
    EXPECT_EQ(painted, 1);
    diagram.Invalidate();
    QCoreApplication::processEvents();
    EXPECT_EQ(painted, 2);
    EXPECT_FALSE(diagram.PaintPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(painted, 2);

    // Hidden, it leaves the shared scale to the diagram on screen.
    diagram.hide();
    diagram.Invalidate();
    QCoreApplication::processEvents();
    EXPECT_EQ(painted, 2);
}

TEST(DiagramWidget, ShowingThePictureIsNoPaint)
{
    QWidget host;
    host.resize(700, 450);
    auto* d = new TDiagram(&host);
    int painted = 0;
    d->OnPainted = [&](TDiagram*) { ++painted; };
    d->setGeometry(0, 0, 624, 392);
    d->SetColor(DarkGreen); // paints while hidden
    EXPECT_EQ(painted, 1);

    host.show();
    EXPECT_EQ(painted, 2); // shown: painted once
    d->DrawPoint(5, 2);
    d->repaint();
    const QImage shown = d->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(painted, 2);
    EXPECT_EQ(shown, d->Picture()); // the screen shows the picture, marker included

    d->resize(640, 400);
    EXPECT_EQ(painted, 3);
    EXPECT_EQ(d->Picture().size(), QSize(640, 400));
    EXPECT_EQ(SharedScale().PlotWidth, 640 - 90);
}

TEST(DiagramWidget, ATabPageBecomingVisiblePaints)
{
    QTabWidget tabs;
    tabs.resize(700, 450);
    tabs.addTab(new QWidget, QStringLiteral("Übersicht"));
    auto* page = new QWidget;
    tabs.addTab(page, QStringLiteral("XY-Diagramm"));
    auto* d = new TDiagram(page);
    int painted = 0;
    d->OnPainted = [&](TDiagram*) { ++painted; };
    tabs.show();
    EXPECT_EQ(painted, 0);
    tabs.setCurrentIndex(1);
    EXPECT_EQ(painted, 1);
    tabs.setCurrentIndex(0);
    EXPECT_EQ(painted, 1);
}

TEST(DiagramWidget, AStepTooSmallForTheRangeStopsTheAxesOnly)
{
    TDiagram d;
    int painted = 0;
    d.OnPainted = [&](TDiagram*) { ++painted; };
    d.SetXdiv(1e-300); // would never reach Xmax
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(SharedScale().XStep, 1e-300);
}

} // namespace
} // namespace tervu::controls
