// SPDX-License-Identifier: GPL-3.0-or-later
// The analog needle meter: its geometry on its own, then the pictures and
// property rules of the control.
#include "controls/Canvas.h"
#include "controls/Colors.h"
#include "controls/MeterGeometry.h"
#include "controls/amm.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPalette>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

using namespace tervu::controls;

namespace {

bool operator==(const MeterGeometry& a, const MeterGeometry& b)
{
    return a.b == b.b && a.s == b.s && a.d == b.d && a.cy == b.cy && a.cx == b.cx && a.r == b.r;
}

} // namespace

// ---------------------------------------------------------------- geometry

TEST(MeterGeometry, IntegerGeometryFromTheSize)
{
    struct Case {
        int w, h;
        MeterGeometry want;
    };
    const std::vector<Case> cases = {
        {137, 105, {121, 67, 27, 94, 68, 81}}, // overview meters
        {190, 145, {167, 92, 37, 130, 95, 113}}, // a new meter
        {400, 50, {225, 125, 50, 175, 200, 152}}, // much wider than tall: s >= H
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_TRUE(ComputeMeterGeometry(c.w, c.h) == c.want);
    }
}

TEST(MeterGeometry, RoundsHalvesToEven)
{
    const std::vector<std::pair<long double, long long>> cases = {
        {0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {-0.5L, 0}, {-1.5L, -2}, {-2.5L, -2},
        {2.4999L, 2}, {2.5001L, 3}, {-2.6L, -3}, {7.0L, 7},
    };
    for (const auto& [v, want] : cases)
        EXPECT_EQ(RoundHalfEven(v), want) << static_cast<double>(v);
}

TEST(MeterGeometry, WorkedExampleMajorTicksAndLabelAnchors)
{
    const MeterGeometry g = ComputeMeterGeometry(137, 105);
    const QString scale = QStringLiteral("0;1;2;3;4");
    ASSERT_EQ(MajorIntervals(scale), 4);
    struct Row {
        double theta;
        QPoint inner, rim, label;
        const char* text;
    };
    const std::vector<Row> rows = {
        {45.0, {19, 45}, {11, 37}, {5, 31}, "0"},
        {67.5, {41, 30}, {37, 19}, {34, 12}, "1"},
        {90.0, {68, 24}, {68, 13}, {68, 5}, "2"},
        {112.5, {95, 30}, {99, 19}, {102, 12}, "3"},
        {135.0, {117, 45}, {125, 37}, {131, 31}, "4"},
    };
    const QStringList labels = ScaleLabels(scale);
    ASSERT_EQ(labels.size(), 5);
    for (int k = 0; k <= 4; ++k) {
        const Row& row = rows[static_cast<std::size_t>(k)];
        SCOPED_TRACE(row.theta);
        EXPECT_EQ(MajorTickAngle(k, 4), row.theta);
        EXPECT_EQ(ScalePoint(g, row.theta, kTickInner), row.inner);
        EXPECT_EQ(ScalePoint(g, row.theta, kRim), row.rim);
        EXPECT_EQ(ScalePoint(g, row.theta, kLabel), row.label);
        EXPECT_EQ(labels.at(k), QString::fromLatin1(row.text));
    }
}

TEST(MeterGeometry, WorkedExampleMinorTicks)
{
    const MeterGeometry g = ComputeMeterGeometry(137, 105);
    struct Row {
        double major, minor;
        QPoint outer, inner;
    };
    const std::vector<Row> rows = {
        {45.0, 56.25, {27, 32}, {29, 36}},
        {67.5, 78.75, {53, 21}, {54, 26}},
        {90.0, 101.25, {83, 21}, {82, 26}},
        {112.5, 123.75, {109, 32}, {107, 36}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.major);
        const std::vector<double> angles = MinorTickAngles(row.major, 4, 1);
        ASSERT_EQ(angles.size(), 1u);
        EXPECT_DOUBLE_EQ(angles[0], row.minor);
        EXPECT_EQ(ScalePoint(g, angles[0], kMinorOuter), row.outer);
        EXPECT_EQ(ScalePoint(g, angles[0], kTickInner), row.inner);
    }
    EXPECT_TRUE(MinorTickAngles(135.0, 4, 1).empty()); // none after the last tick
    EXPECT_TRUE(MinorTickAngles(45.0, 4, 0).empty());

    const std::vector<double> ten = MinorTickAngles(45.0, 4, 10);
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_DOUBLE_EQ(ten.front(), 45.0 + 22.5 / 11);
    EXPECT_NEAR(ten.back(), 67.5 - 22.5 / 11, 1e-9);
}

TEST(MeterGeometry, NeedleEnds)
{
    struct Case {
        int w, h, value, max;
        QPoint tip;
    };
    const std::vector<Case> cases = {
        {137, 105, 2048, 4095, {68, 13}},
        {137, 105, 1000, 4095, {36, 19}},
        {137, 105, 4095, 4095, {125, 37}}, // onto the last major tick
        {137, 105, 0, 4095, {11, 37}},     // onto the first
        {190, 145, 0, 255, {15, 50}},      // a new meter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const MeterGeometry g = ComputeMeterGeometry(c.w, c.h);
        EXPECT_EQ(ScalePoint(g, NeedleAngle(c.value, c.max), kRim), c.tip);
    }
    EXPECT_NEAR(NeedleAngle(1000, 4095), 66.98, 0.01);
    EXPECT_GT(NeedleAngle(2048, 4095), 90.0);
    // Not clamped, and no integer overflow for any value.
    EXPECT_NEAR(NeedleAngle(INT_MAX, 2), 90.0 * INT_MAX / 2 + 45.0, 1.0);
    EXPECT_NEAR(NeedleAngle(INT_MIN, 2), 90.0 * INT_MIN / 2 + 45.0, 1.0);
    EXPECT_DOUBLE_EQ(NeedleAngle(-4095, 4095), -45.0);
}

TEST(MeterGeometry, ScaleLabels)
{
    struct Case {
        const char* scale;
        int n;
        QStringList labels;
    };
    const std::vector<Case> cases = {
        {"0;1;2;3;4", 4, {"0", "1", "2", "3", "4"}},
        {"0;5", 1, {"0", "5"}},
        {"Volt", 1, {"Volt", "Volt"}}, // no separator: the whole text at both ends
        {"0;5;", 2, {"0", "5", ""}},
        {"a;;b", 2, {"a", "", "b"}},
        {";;;;", 4, {"", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        const QString scale = QString::fromLatin1(c.scale);
        EXPECT_EQ(MajorIntervals(scale), c.n);
        EXPECT_EQ(ScaleLabels(scale), c.labels);
    }
    EXPECT_EQ(MajorTickAngle(0, 2), 45.0);
    EXPECT_EQ(MajorTickAngle(1, 2), 90.0);
    EXPECT_EQ(MajorTickAngle(2, 2), 135.0);
}

// ---------------------------------------------------------------- pictures

namespace {

constexpr TColor kBK = RGBColor(255, 255, 230);
constexpr TColor kBB = RGBColor(150, 180, 220);
constexpr TColor kNeedle = RGBColor(255, 0, 0);
const QRgb kBKRgb = ToRgb(kBK);
const QRgb kBBRgb = ToRgb(kBB);
const QRgb kNeedleRgb = ToRgb(kNeedle);
const QRgb kBlackRgb = qRgb(0, 0, 0);

// The overview page's meter, with colours that tell the parts apart.
void MakeOverviewMeter(TAnal& m, int value)
{
    m.resize(137, 105);
    m.SetBKColor(kBK);
    m.SetBBColor(kBB);
    m.SetNeedleColor(kNeedle);
    m.SetMax(4095);
    m.SetMinor(1);
    m.SetScale(QStringLiteral("0;1;2;3;4"));
    m.SetCaption(QStringLiteral("CH1 in Volt"));
    m.SetValue(value);
}

// True when the text already stands, top-centred on its opaque cell, at
// (x, y): drawing it there once more changes no pixel.
bool HasText(const QImage& picture, int x, int y, const QString& text, TColor cell)
{
    QImage again = picture;
    Canvas canvas(&again);
    canvas.Font.Face = DefaultCanvasFont();
    canvas.Font.Color = clWindowText;
    canvas.Brush.Color = cell;
    canvas.SetTextAlign(TA_CENTER | TA_TOP);
    canvas.TextOut(x, y, text);
    return again == picture;
}

bool AnyNeighbourIs(const QImage& image, QPoint p, QRgb color)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if ((dx != 0 || dy != 0) && image.pixel(p.x() + dx, p.y() + dy) == color)
                return true;
    return false;
}

int CountInRows(const QImage& image, int fromRow, int toRow, QRgb color)
{
    int n = 0;
    for (int y = fromRow; y < toRow; ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == color ? 1 : 0;
    return n;
}

const std::vector<double> kMajor = {45.0, 67.5, 90.0, 112.5, 135.0};
const std::vector<double> kMinorAngles = {56.25, 78.75, 101.25, 123.75};

} // namespace

TEST(TAnalPicture, MajorAndMinorTicksStopShortOfTheirEnds)
{
    // Empty labels leave the ticks in full view.
    TAnal m;
    MakeOverviewMeter(m, 1800); // the needle stays clear of the ticks
    m.SetScale(QStringLiteral(";;;;"));
    const QImage p = m.Render();
    const MeterGeometry g = ComputeMeterGeometry(137, 105);
    for (const double theta : kMajor) {
        SCOPED_TRACE(theta);
        const QPoint first = ScalePoint(g, theta, kTickInner);
        const QPoint end = ScalePoint(g, theta, kRim);
        EXPECT_EQ(p.pixel(first), kBlackRgb);
        EXPECT_EQ(p.pixel(end), kBKRgb);
        EXPECT_TRUE(AnyNeighbourIs(p, end, kBlackRgb));
    }
    for (const double theta : kMinorAngles) {
        SCOPED_TRACE(theta);
        const QPoint first = ScalePoint(g, theta, kMinorOuter);
        const QPoint end = ScalePoint(g, theta, kTickInner);
        EXPECT_EQ(p.pixel(first), kBlackRgb);
        EXPECT_EQ(p.pixel(end), kBKRgb);
        EXPECT_TRUE(AnyNeighbourIs(p, end, kBlackRgb));
    }
}

TEST(TAnalPicture, LabelsCaptionAndReadoutOnOpaqueCells)
{
    TAnal m;
    MakeOverviewMeter(m, 0); // the needle lies on the first tick, clear of every text
    const QImage p = m.Render();
    const MeterGeometry g = ComputeMeterGeometry(137, 105);
    const QStringList labels = {"0", "1", "2", "3", "4"};
    for (int k = 0; k < 5; ++k) {
        const QPoint anchor = ScalePoint(g, kMajor[static_cast<std::size_t>(k)], kLabel);
        EXPECT_TRUE(HasText(p, anchor.x(), anchor.y(), labels[k], kBK)) << k;
    }
    EXPECT_TRUE(HasText(p, 68, 47, QStringLiteral("CH1 in Volt"), kBK));
    EXPECT_TRUE(HasText(p, 68, 87, QStringLiteral("0"), kBB));
    EXPECT_FALSE(HasText(p, 68, 87, QStringLiteral("8"), kBB)); // the check can fail
    EXPECT_FALSE(HasText(p, 69, 47, QStringLiteral("CH1 in Volt"), kBK));

    // The label's cell hides the part of its own tick that it overlaps.
    const int h = QFontMetrics(DefaultCanvasFont()).height();
    ASSERT_LT(5 + h, 24);
    EXPECT_EQ(p.pixel(68, 5 + h - 1), kBKRgb);
    EXPECT_EQ(p.pixel(68, 5 + h), kBlackRgb);
}

TEST(TAnalPicture, BandCoversRowsFromSToTheBottom)
{
    TAnal m;
    MakeOverviewMeter(m, 2048);
    const QImage p = m.Render();
    ASSERT_EQ(p.size(), QSize(137, 105));
    EXPECT_EQ(CountInRows(p, 0, 67, kBBRgb), 0);
    const QFontMetrics fm(DefaultCanvasFont());
    const QRect readout(68 - fm.horizontalAdvance("2048") / 2, 87, fm.horizontalAdvance("2048"), fm.height());
    for (int y = 67; y < 105; ++y)
        for (int x = 0; x < 137; ++x)
            if (!readout.contains(x, y)) {
                ASSERT_EQ(p.pixel(x, y), kBBRgb) << x << "," << y;
            }
    EXPECT_EQ(p.pixel(0, 0), kBKRgb);
    EXPECT_EQ(p.pixel(136, 66), kBKRgb);
}

TEST(TAnalPicture, NeedleEnds)
{
    struct Case {
        int value;
        QPoint tip;
    };
    const std::vector<Case> cases = {
        {2048, {68, 13}}, {1000, {36, 19}}, {4095, {125, 37}}, {0, {11, 37}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TAnal m;
        MakeOverviewMeter(m, c.value);
        const QImage p = m.Render();
        EXPECT_NE(p.pixel(c.tip), kNeedleRgb);
        EXPECT_TRUE(AnyNeighbourIs(p, c.tip, kNeedleRgb));
        // From the pivot (68, 94): visible down to the last dial row, hidden
        // by the band below.
        const double t = (94.0 - 66.0) / (94.0 - c.tip.y());
        const int x66 = static_cast<int>(68.0 + t * (c.tip.x() - 68) + 0.5);
        EXPECT_TRUE(p.pixel(x66, 66) == kNeedleRgb || p.pixel(x66 - 1, 66) == kNeedleRgb ||
                    p.pixel(x66 + 1, 66) == kNeedleRgb);
        EXPECT_EQ(CountInRows(p, 67, 105, kNeedleRgb), 0);
        EXPECT_TRUE(HasText(p, 68, 87, QString::number(c.value), kBB));
    }

    // Value 2048 runs straight up and crosses the caption and the label "2".
    TAnal m;
    MakeOverviewMeter(m, 2048);
    const QImage p = m.Render();
    for (int y = 14; y <= 66; ++y)
        EXPECT_EQ(p.pixel(68, y), kNeedleRgb) << y;
}

TEST(TAnalPicture, NewMeterDefaults)
{
    TAnal m;
    EXPECT_EQ(m.size(), QSize(190, 145));
    EXPECT_EQ(m.BKColor(), clWindow);
    EXPECT_EQ(m.BBColor(), clInactiveCaption);
    EXPECT_EQ(m.NeedleColor(), clBlack);
    EXPECT_EQ(m.Value(), 0);
    EXPECT_EQ(m.Max(), 255);
    EXPECT_EQ(m.Minor(), 1);
    EXPECT_EQ(m.Scale(), QStringLiteral("0;1;2;3;4;5"));
    EXPECT_EQ(m.Caption(), QStringLiteral("Volt"));
    EXPECT_EQ(m.PaintCount(), 0); // the constructor draws nothing
    EXPECT_TRUE(m.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(m.autoFillBackground());

    const QImage p = m.Render();
    EXPECT_EQ(p.size(), QSize(190, 145));
    EXPECT_EQ(p.pixel(0, 0), ToRgb(clWindow));
    EXPECT_EQ(p.pixel(0, 91), ToRgb(clWindow));
    EXPECT_EQ(p.pixel(0, 92), ToRgb(clInactiveCaption));
    EXPECT_EQ(p.pixel(189, 144), ToRgb(clInactiveCaption));
    // The needle runs onto the outer end of the first major tick (15, 50).
    EXPECT_NE(p.pixel(15, 50), kBlackRgb);
    EXPECT_EQ(p.pixel(16, 51), kBlackRgb);
    for (int y = 51; y < 92; ++y)
        EXPECT_EQ(p.pixel(95 - (130 - y), y), kBlackRgb) << y; // 45 degrees from the pivot
    const MeterGeometry g = ComputeMeterGeometry(190, 145);
    for (int k = 0; k <= 5; ++k)
        EXPECT_EQ(p.pixel(ScalePoint(g, MajorTickAngle(k, 5), kTickInner)), kBlackRgb) << k;
    EXPECT_DOUBLE_EQ(MajorTickAngle(1, 5), 63.0);
    EXPECT_EQ(p.pixel(ScalePoint(g, 54.0, kMinorOuter)), kBlackRgb);
    EXPECT_TRUE(HasText(p, 95, 72, QStringLiteral("Volt"), clWindow));
    EXPECT_TRUE(HasText(p, 95, 112, QStringLiteral("0"), clInactiveCaption));
}

TEST(TAnalPicture, ScaleVariants)
{
    struct Case {
        const char* scale;
        std::vector<double> ticks;
        QStringList labels;
    };
    const std::vector<Case> cases = {
        {"0;5", {45.0, 135.0}, {"0", "5"}},
        {"0-5", {45.0, 135.0}, {"0-5", "0-5"}},
        {"0;5;", {45.0, 90.0, 135.0}, {"0", "5", ""}},
    };
    const MeterGeometry g = ComputeMeterGeometry(137, 105);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        TAnal m;
        MakeOverviewMeter(m, 1800);
        m.SetMinor(0);
        m.SetScale(QString::fromLatin1(c.scale));
        const QImage p = m.Render();
        for (const double theta : kMajor) {
            const bool tick = std::find(c.ticks.begin(), c.ticks.end(), theta) != c.ticks.end();
            EXPECT_EQ(p.pixel(ScalePoint(g, theta, kTickInner)) == kBlackRgb, tick) << theta;
        }
        for (std::size_t k = 0; k < c.ticks.size(); ++k) {
            const QPoint anchor = ScalePoint(g, c.ticks[k], kLabel);
            const QString& label = c.labels[static_cast<int>(k)];
            EXPECT_TRUE(HasText(p, anchor.x(), anchor.y(), label, kBK)) << k;
            if (label.isEmpty()) {
                // Nothing at all where the label would stand.
                const int h = QFontMetrics(DefaultCanvasFont()).height();
                for (int y = anchor.y(); y < anchor.y() + h; ++y)
                    for (int x = anchor.x(); x < std::min(anchor.x() + 6, 137); ++x)
                        EXPECT_EQ(p.pixel(x, y), kBKRgb) << x << "," << y;
            }
        }
    }
}

TEST(TAnalPicture, MinorTickCounts)
{
    const MeterGeometry g = ComputeMeterGeometry(137, 105);
    for (const int minor : {0, 1, 10}) {
        SCOPED_TRACE(minor);
        TAnal m;
        MakeOverviewMeter(m, 0);
        m.SetScale(QStringLiteral(";;;;"));
        m.SetMinor(minor);
        const QImage p = m.Render();
        // Minor 1 places its ticks where none stand with Minor 0 or 10.
        for (const double theta : kMinorAngles)
            EXPECT_EQ(p.pixel(ScalePoint(g, theta, kMinorOuter)) == kBlackRgb, minor == 1) << theta;
        for (const double major : {45.0, 67.5, 90.0, 112.5}) {
            for (const double theta : MinorTickAngles(major, 4, 10))
                EXPECT_EQ(p.pixel(ScalePoint(g, theta, kMinorOuter)) == kBlackRgb, minor == 10) << theta;
        }
    }
}

TEST(TAnalPicture, ValuesBeyondTheScaleAreNotClamped)
{
    struct Case {
        int value;
        const char* readout;
    };
    const std::vector<Case> cases = {{5000, "5000"}, {-100, "-100"}, {-1, "-1"}};
    const MeterGeometry g = ComputeMeterGeometry(137, 105);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TAnal m;
        MakeOverviewMeter(m, c.value);
        EXPECT_EQ(m.Value(), c.value);
        const QImage p = m.Render();
        EXPECT_TRUE(HasText(p, 68, 87, QString::fromLatin1(c.readout), kBB));
        const double theta = NeedleAngle(c.value, 4095);
        EXPECT_TRUE(c.value < 0 ? theta < 45.0 : theta > 135.0);
        const QPoint tip = ScalePoint(g, theta, kRim);
        if (QRect(1, 1, 135, 65).contains(tip)) {
            EXPECT_TRUE(AnyNeighbourIs(p, tip, kNeedleRgb));
        }
    }
}

TEST(TAnalPicture, MuchWiderThanTallShowsNoBand)
{
    TAnal m;
    m.resize(400, 50);
    m.SetBKColor(kBK);
    m.SetBBColor(kBB);
    const QImage p = m.Render();
    ASSERT_EQ(p.size(), QSize(400, 50));
    EXPECT_EQ(CountInRows(p, 0, 50, kBBRgb), 0);
    EXPECT_EQ(p.pixel(0, 49), kBKRgb);
    EXPECT_EQ(p.pixel(399, 49), kBKRgb);
}

// ---------------------------------------------------------------- setters

namespace {

// A shown meter, so that a redraw really paints.
class TAnalSetters : public ::testing::Test {
protected:
    void SetUp() override
    {
        meter.resize(137, 105);
        meter.SetMax(4095);
        meter.SetScale(QStringLiteral("0;1;2;3;4"));
        meter.show();
        QApplication::processEvents();
    }

    TAnal meter;
};

struct SetterCase {
    const char* name;
    std::function<void(TAnal&)> assign;
    bool accepted;
    std::function<bool(const TAnal&)> holds; // the state afterwards
};

} // namespace

TEST_F(TAnalSetters, AcceptedValuesRedrawAtOnceOthersAreDroppedSilently)
{
    const std::vector<SetterCase> cases = {
        {"same Value", [](TAnal& m) { m.SetValue(0); }, false, [](const TAnal& m) { return m.Value() == 0; }},
        {"Value", [](TAnal& m) { m.SetValue(2048); }, true, [](const TAnal& m) { return m.Value() == 2048; }},
        {"Value again", [](TAnal& m) { m.SetValue(2048); }, false, [](const TAnal& m) { return m.Value() == 2048; }},
        {"Value beyond Max", [](TAnal& m) { m.SetValue(9999); }, true, [](const TAnal& m) { return m.Value() == 9999; }},
        {"Value negative", [](TAnal& m) { m.SetValue(-7); }, true, [](const TAnal& m) { return m.Value() == -7; }},
        {"Max 1", [](TAnal& m) { m.SetMax(1); }, false, [](const TAnal& m) { return m.Max() == 4095; }},
        {"Max 0", [](TAnal& m) { m.SetMax(0); }, false, [](const TAnal& m) { return m.Max() == 4095; }},
        {"Max -5", [](TAnal& m) { m.SetMax(-5); }, false, [](const TAnal& m) { return m.Max() == 4095; }},
        {"same Max", [](TAnal& m) { m.SetMax(4095); }, false, [](const TAnal& m) { return m.Max() == 4095; }},
        {"Max 2", [](TAnal& m) { m.SetMax(2); }, true, [](const TAnal& m) { return m.Max() == 2; }},
        {"Minor -1", [](TAnal& m) { m.SetMinor(-1); }, false, [](const TAnal& m) { return m.Minor() == 1; }},
        {"Minor 11", [](TAnal& m) { m.SetMinor(11); }, false, [](const TAnal& m) { return m.Minor() == 1; }},
        {"same Minor", [](TAnal& m) { m.SetMinor(1); }, false, [](const TAnal& m) { return m.Minor() == 1; }},
        {"Minor 0", [](TAnal& m) { m.SetMinor(0); }, true, [](const TAnal& m) { return m.Minor() == 0; }},
        {"Minor 10", [](TAnal& m) { m.SetMinor(10); }, true, [](const TAnal& m) { return m.Minor() == 10; }},
        {"Scale of two", [](TAnal& m) { m.SetScale("05"); }, false,
         [](const TAnal& m) { return m.Scale() == "0;1;2;3;4"; }},
        {"Scale empty", [](TAnal& m) { m.SetScale(""); }, false,
         [](const TAnal& m) { return m.Scale() == "0;1;2;3;4"; }},
        {"same Scale", [](TAnal& m) { m.SetScale("0;1;2;3;4"); }, false,
         [](const TAnal& m) { return m.Scale() == "0;1;2;3;4"; }},
        {"Scale of three", [](TAnal& m) { m.SetScale("0;5"); }, true, [](const TAnal& m) { return m.Scale() == "0;5"; }},
        {"Scale differing in case", [](TAnal& m) { m.SetScale("A;b"); }, true,
         [](const TAnal& m) { return m.Scale() == "A;b"; }},
        {"Scale case only", [](TAnal& m) { m.SetScale("a;b"); }, true, [](const TAnal& m) { return m.Scale() == "a;b"; }},
        {"Caption", [](TAnal& m) { m.SetCaption("CH1 in Volt"); }, true,
         [](const TAnal& m) { return m.Caption() == "CH1 in Volt"; }},
        {"same Caption", [](TAnal& m) { m.SetCaption("CH1 in Volt"); }, false,
         [](const TAnal& m) { return m.Caption() == "CH1 in Volt"; }},
        {"Caption empty", [](TAnal& m) { m.SetCaption(""); }, true, [](const TAnal& m) { return m.Caption().isEmpty(); }},
        {"BKColor", [](TAnal& m) { m.SetBKColor(kBK); }, true, [](const TAnal& m) { return m.BKColor() == kBK; }},
        {"same BKColor", [](TAnal& m) { m.SetBKColor(kBK); }, false, [](const TAnal& m) { return m.BKColor() == kBK; }},
        {"BBColor", [](TAnal& m) { m.SetBBColor(kBB); }, true, [](const TAnal& m) { return m.BBColor() == kBB; }},
        {"same NeedleColor", [](TAnal& m) { m.SetNeedleColor(clBlack); }, false,
         [](const TAnal& m) { return m.NeedleColor() == clBlack; }},
        {"NeedleColor", [](TAnal& m) { m.SetNeedleColor(kNeedle); }, true,
         [](const TAnal& m) { return m.NeedleColor() == kNeedle; }},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = meter.PaintCount();
        c.assign(meter);
        // Synchronous: no event processing in between.
        EXPECT_EQ(meter.PaintCount() - before, c.accepted ? 1 : 0);
        EXPECT_TRUE(c.holds(meter));
    }
}

TEST_F(TAnalSetters, PaintShowsTheRenderedPicture)
{
    meter.SetValue(1000);
    const QImage shown = meter.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, meter.Render());
}

// ---------------------------------------------------------------- kept scale picture

namespace {

// One meter, changed step by step; each step finds the picture kept from the
// step before, and must give exactly what a render from scratch gives.
class TAnalKeptScale : public TAnalSetters {};

struct Step {
    const char* name;
    std::function<void(TAnal&)> change;
};

} // namespace

TEST_F(TAnalKeptScale, PaintsTheSamePixelsAsAFullRender)
{
    const std::vector<Step> steps = {
        {"Value 0", [](TAnal&) {}},
        {"Value 1", [](TAnal& m) { m.SetValue(1); }},
        {"Value 2048", [](TAnal& m) { m.SetValue(2048); }},
        {"Value 4095", [](TAnal& m) { m.SetValue(4095); }},
        {"Value beyond Max", [](TAnal& m) { m.SetValue(6000); }},
        {"Value negative", [](TAnal& m) { m.SetValue(-300); }},
        {"Max", [](TAnal& m) { m.SetMax(2048); }},
        {"Value on the new Max", [](TAnal& m) { m.SetValue(2048); }},
        {"Scale", [](TAnal& m) { m.SetScale(QStringLiteral("0;5;")); }},
        {"Minor 10", [](TAnal& m) { m.SetMinor(10); }},
        {"Minor 0", [](TAnal& m) { m.SetMinor(0); }},
        {"BKColor", [](TAnal& m) { m.SetBKColor(kBK); }},
        {"BBColor", [](TAnal& m) { m.SetBBColor(kBB); }},
        {"NeedleColor", [](TAnal& m) { m.SetNeedleColor(kNeedle); }},
        {"Caption", [](TAnal& m) { m.SetCaption(QStringLiteral("CH3 in Volt")); }},
        {"Caption empty", [](TAnal& m) { m.SetCaption(QString()); }},
        {"Value after them", [](TAnal& m) { m.SetValue(700); }},
        {"larger", [](TAnal& m) { m.resize(190, 145); }},
        {"much wider than tall", [](TAnal& m) { m.resize(400, 50); }},
        {"back to the overview size", [](TAnal& m) { m.resize(137, 105); }},
        {"Value after the resizes", [](TAnal& m) { m.SetValue(3000); }},
        {"system colours again", [](TAnal& m) {
             m.SetBKColor(clWindow);
             m.SetBBColor(clInactiveCaption);
         }},
        {"desktop palette", [](TAnal&) {
             QPalette p = QApplication::palette();
             p.setColor(QPalette::Base, QColor(10, 200, 30));
             p.setColor(QPalette::Highlight, QColor(200, 10, 90));
             QApplication::setPalette(p);
         }},
    };
    const QPalette saved = QApplication::palette();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_FALSE(meter.Picture().isNull()); // the picture to keep
        step.change(meter);
        QApplication::processEvents();
        const QImage fresh = meter.Render();
        ASSERT_EQ(fresh.size(), meter.size());
        EXPECT_TRUE(meter.Picture() == fresh);
        EXPECT_TRUE(meter.Picture() == fresh); // and again, from what it kept now
    }
    QApplication::setPalette(saved);
}

// ---------------------------------------------------------------- stale

TEST_F(TAnalSetters, AStaleMeterIsVeiledAndComesBackPixelForPixel)
{
    meter.SetValue(2048);
    const QImage live = meter.Render();
    ASSERT_FALSE(meter.Stale());

    const int before = meter.PaintCount();
    meter.SetStale(true);
    EXPECT_EQ(meter.PaintCount() - before, 1) << "drawn at once";
    meter.SetStale(true);
    EXPECT_EQ(meter.PaintCount() - before, 1) << "the same state draws nothing";
    EXPECT_EQ(meter.Value(), 2048) << "the last reading stays";

    // The live picture under the veil: the black needle no longer black.
    QImage veiled = live;
    {
        QPainter p(&veiled);
        p.fillRect(veiled.rect(), StaleVeil());
    }
    const QImage stale = meter.Render();
    EXPECT_EQ(stale, veiled);
    EXPECT_EQ(meter.Picture(), stale) << "a paint shows the veil too";
    EXPECT_EQ(meter.grab().toImage().convertToFormat(QImage::Format_RGB32), stale);
    EXPECT_EQ(live.pixel(68, 40), kBlackRgb);
    EXPECT_NE(stale.pixel(68, 40), kBlackRgb);

    // A new reading while stale is drawn, still under the veil.
    meter.SetValue(1000);
    EXPECT_NE(meter.Render(), stale);
    meter.SetStale(false);
    TAnal never; // the same meter that was never stale
    never.resize(137, 105);
    never.SetMax(4095);
    never.SetScale(QStringLiteral("0;1;2;3;4"));
    never.SetValue(1000);
    EXPECT_EQ(meter.Render(), never.Render()) << "no trace of the veil";
    EXPECT_EQ(meter.Picture(), never.Render());
}
