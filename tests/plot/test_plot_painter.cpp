// SPDX-License-Identifier: GPL-3.0-or-later
// The painter on a QImage: traces where the readings are, nothing across a
// gap or a session break, the frame the window hit-tests with.
#include "plot/Palette.h"
#include "plot/PlotPainter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace tervu::plot {
namespace {

using recordfile::Recording;

// Channel 1 at 1 V, the rest at 0 V; a gap from 4 s to 6 s.
Recording WithGap(int perSecond)
{
    Recording r;
    const int step = 1000 / perSecond;
    for (int t = 0; t <= 10000; t += step) {
        if (t > 4000 && t < 6000)
            continue;
        r.Append(static_cast<std::uint32_t>(t), {1000, 0, 0, 0, 0, 0, 0, 0});
    }
    return r;
}

// Pixels of channel 1's colour in a column of the plot.
int ColourInColumn(const QImage& image, int x, const QRectF& plot)
{
    int n = 0;
    for (int y = static_cast<int>(plot.top()) + 1; y < static_cast<int>(plot.bottom()); ++y)
        if (image.pixelColor(x, y) == ChannelColor(0))
            ++n;
    return n;
}

QImage Draw(const Recording& r, const View& v, Frame& frame)
{
    QImage image(800, 400, QImage::Format_RGB32);
    QPainter p(&image);
    PlotStyle style;
    style.Legend = false;
    frame = MakeFrame(QRectF(0, 0, 800, 400), v, r, style);
    Paint(p, QRectF(0, 0, 800, 400), r, v, style);
    return image;
}

TEST(PlotPainter, TheTraceStopsAtAGapRawAndDecimated)
{
    // Few rows (drawn as they are) and many (decimated per column).
    for (const int perSecond : {5, 1000}) {
        SCOPED_TRACE(perSecond);
        const Recording r = WithGap(perSecond);
        View v = FullView(r);
        v.Channels = 0x01;
        Frame f;
        const QImage image = Draw(r, v, f);
        const int inGap = static_cast<int>(f.Time.ToPixel(5000));
        const int before = static_cast<int>(f.Time.ToPixel(2000));
        const int after = static_cast<int>(f.Time.ToPixel(8000));
        EXPECT_GT(ColourInColumn(image, before, f.Plot), 0);
        EXPECT_GT(ColourInColumn(image, after, f.Plot), 0);
        EXPECT_EQ(ColourInColumn(image, inGap, f.Plot), 0);
        // At 1 V.
        const int y = static_cast<int>(std::lround(f.Value.ToPixel(1.0)));
        bool found = false;
        for (int dy = -1; dy <= 1; ++dy)
            found = found || image.pixelColor(before, y + dy) == ChannelColor(0);
        EXPECT_TRUE(found);
    }
}

TEST(PlotPainter, HiddenChannelsAreNotDrawn)
{
    const Recording r = WithGap(5);
    View v = FullView(r);
    v.Channels = 0x02;
    Frame f;
    const QImage image = Draw(r, v, f);
    EXPECT_EQ(ColourInColumn(image, static_cast<int>(f.Time.ToPixel(2000)), f.Plot), 0);
}

TEST(PlotPainter, FrameMapsAndLegendEntries)
{
    const Recording r = WithGap(5);
    View v = FullView(r);
    const Frame f = MakeFrame(QRectF(0, 0, 800, 400), v, r);
    EXPECT_NEAR(f.Time.ToPixel(v.T0Ms), f.Plot.left(), 1e-9);
    EXPECT_NEAR(f.Time.ToPixel(v.T1Ms), f.Plot.right(), 1e-9);
    EXPECT_NEAR(f.Value.ToPixel(v.V1), f.Plot.top(), 1e-9);
    ASSERT_FALSE(f.Legend.isEmpty());
    EXPECT_EQ(f.LegendEntryAt(QPointF(f.Legend.center().x(), f.LegendFirstEntry + 0.5 * f.LegendEntryHeight), r), 0);
    EXPECT_EQ(f.LegendEntryAt(QPointF(f.Legend.center().x(), f.LegendFirstEntry + 7.5 * f.LegendEntryHeight), r), 7);
    EXPECT_EQ(f.LegendEntryAt(QPointF(f.Legend.left() - 5, f.Legend.center().y()), r), -1);
}

TEST(Palette, EightDistinctColours)
{
    for (int a = 0; a < 8; ++a)
        for (int b = a + 1; b < 8; ++b)
            EXPECT_NE(ChannelColor(a), ChannelColor(b));
    EXPECT_EQ(ChannelColor(8), ChannelColor(0));
}

} // namespace
} // namespace tervu::plot
