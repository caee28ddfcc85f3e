// SPDX-License-Identifier: GPL-3.0-or-later
// Pixel rules of the drawing surface that the instrument controls rely on.
#include "controls/Canvas.h"
#include "controls/Colors.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPalette>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tervu::controls;

namespace {

// QImage::pixel() reports an RGB32 pixel with alpha 0xFF, so both constants carry it; without it
// no comparison would match.
constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kBlack = 0xFF000000u;

QImage Blank(int w, int h, QRgb fill = kWhite)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(fill);
    return image;
}

// Pixels that differ from the background, row by row.
std::vector<QPoint> Changed(const QImage& image, QRgb background)
{
    // Scanning y outside and x inside yields each changed point once, already in the order
    // Sorted() uses.
    std::vector<QPoint> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                out.emplace_back(x, y);
    return out;
}

// Orders by row, then by column, so that an expectation written in drawing order can be compared
// with a scan. Duplicates are kept: a point listed twice in an expectation fails, since Changed()
// reports it once.
std::vector<QPoint> Sorted(std::vector<QPoint> points)
{
    std::sort(points.begin(), points.end(), [](const QPoint& a, const QPoint& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    return points;
}

QRect Bounds(const std::vector<QPoint>& points)
{
    // Starts as a null rectangle, which the union ignores, so the first point alone sets the
    // bounds. An empty list gives QRect(), the value the tables below use for "nothing covered".
    QRect r;
    for (const QPoint& p : points)
        r |= QRect(p, QSize(1, 1));
    return r;
}

// A picture with every pixel different, for XOR round trips.
QImage Gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // 13 and 29 are odd, so red repeats only after 256 columns and green after 256 rows. Up to
    // that size no two pixels are equal, and a pixel restored in the wrong place would show.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 13 % 256, y * 29 % 256, (x * y) % 256));
    return image;
}

// One line from `from` to `to`; `pixels` lists what it must cover in drawing order, starting at
// `from` and leaving out `to`.
struct LineCase {
    const char* name;
    QPoint from;
    QPoint to;
    std::vector<QPoint> pixels;
};

} // namespace

// The shallow case fixes the rounding. It rises 2 over 6 columns, so x = 1 gives 0.33 and stays on
// row 0, x = 2 gives 0.67 and goes to row 1, and x = 5 gives 1.67 and goes to row 2. A zero length
// line draws nothing, because its first point is also the excluded end.
TEST(CanvasLine, CoversFirstPointAndStopsOneShortOfTheSecond)
{
    const std::vector<LineCase> cases = {
        {"right", {1, 2}, {5, 2}, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {"left", {5, 2}, {1, 2}, {{5, 2}, {4, 2}, {3, 2}, {2, 2}}},
        {"down", {3, 1}, {3, 4}, {{3, 1}, {3, 2}, {3, 3}}},
        {"up", {3, 4}, {3, 1}, {{3, 4}, {3, 3}, {3, 2}}},
        {"diagonal", {1, 1}, {4, 4}, {{1, 1}, {2, 2}, {3, 3}}},
        {"anti-diagonal", {4, 1}, {1, 4}, {{4, 1}, {3, 2}, {2, 3}}},
        {"shallow", {0, 0}, {6, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}}},
        {"zero length", {3, 3}, {3, 3}, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = Blank(8, 6);
        Canvas canvas(&image);
        canvas.MoveTo(c.from.x(), c.from.y());
        canvas.LineTo(c.to.x(), c.to.y());
        EXPECT_EQ(Sorted(Changed(image, kWhite)), Sorted(c.pixels));
        // The pen rests on the point that was not drawn. The next LineTo() starts there and draws
        // it, so chained lines cover each joint once.
        EXPECT_EQ(canvas.PenPos(), c.to);
        for (const QPoint& p : c.pixels)
            EXPECT_EQ(image.pixel(p), kBlack);
    }
}

TEST(CanvasLine, CutOffAtTheImageEdges)
{
    QImage image = Blank(4, 4);
    Canvas canvas(&image);
    canvas.MoveTo(-3, 1);
    // Runs from x = -3 up to 8, of which only columns 0 to 3 exist in the picture.
    canvas.LineTo(9, 1);
    EXPECT_EQ(Sorted(Changed(image, kWhite)), (std::vector<QPoint>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
}

TEST(CanvasLine, FarOffLinesDrawOnlyWhereTheyCrossThePicture)
{
    // Lines wholly beyond one edge are skipped; any other is walked, so a
    // line from far away that crosses the picture still draws its pixels.
    QImage crossing = Blank(20, 20);
    Canvas a(&crossing);
    a.MoveTo(-100000, 5);
    a.LineTo(100000, 5);
    EXPECT_EQ(Changed(crossing, kWhite).size(), 20u);
    a.MoveTo(-10, 10);
    // Both ends lie outside, yet the line follows x + y = 0 and meets the picture in the single
    // pixel (0, 0). A test of the end points alone would wrongly drop it.
    a.LineTo(10, -10); // across the top-left corner
    EXPECT_EQ(crossing.pixel(0, 0), kBlack);

    QImage outside = Blank(20, 20);
    Canvas b(&outside);
    // One line each beyond the left, right, top and bottom edge, in that order. Along the other
    // axis they overlap the picture or pass it, so one coordinate alone must rule them out.
    for (const auto& [from, to] : std::vector<std::pair<QPoint, QPoint>>{
             {{-500, -3}, {-2, 400}}, {{21, -50}, {900, 30}}, {{-40, -2}, {60, -9}}, {{5, 21}, {-70, 90}}}) {
        b.MoveTo(from.x(), from.y());
        b.LineTo(to.x(), to.y());
        // A skipped line still has to move the pen, or the next LineTo() would start from the
        // wrong place.
        EXPECT_EQ(b.PenPos(), to);
    }
    EXPECT_TRUE(Changed(outside, kWhite).empty());
}

TEST(CanvasRectangle, CoversExactlyLeftToRightTopToBottomExclusive)
{
    // QPainter would stroke this one pixel wider and taller.
    QImage image = Blank(10, 9);
    Canvas canvas(&image);
    canvas.Pen.Color = RGBColor(255, 0, 0);
    canvas.Brush.Color = RGBColor(0, 0, 255);
    canvas.MoveTo(1, 1);
    canvas.Rectangle(2, 3, 7, 6);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 3 && y < 6;
            // Right and bottom are exclusive, so the outline's last column is 6 and its last row
            // 5. Of the 5 by 3 block only (3, 4) to (5, 4) is left for the brush.
            const bool edge = inside && (x == 2 || x == 6 || y == 3 || y == 5);
            const QRgb want = !inside ? kWhite : edge ? qRgb(255, 0, 0) : qRgb(0, 0, 255);
            EXPECT_EQ(image.pixel(x, y), want) << x << "," << y;
        }
    }
    // Rectangle() must leave the pen position set by MoveTo() alone.
    EXPECT_EQ(canvas.PenPos(), QPoint(1, 1));
}

TEST(CanvasRectangle, OneColourBlocksCoverTheSameCutOffAtTheEdges)
{
    // Pen and brush alike, as the meter draws its dial and band.
    struct Case {
        const char* name;
        int left, top, right, bottom;
        // The part of the rectangle inside the 10 by 8 picture. "Beyond three edges" keeps columns
        // 0 to 9 and rows 5 to 7, hence 10 by 3.
        QRect covered;
    };
    const std::vector<Case> cases = {
        {"inside", 2, 3, 7, 6, QRect(2, 3, 5, 3)},
        {"one wide", 4, 1, 5, 8, QRect(4, 1, 1, 7)},
        {"beyond three edges", -3, 5, 14, 20, QRect(0, 5, 10, 3)},
        {"wholly below", 0, 9, 10, 12, QRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = Blank(10, 8);
        Canvas canvas(&image);
        canvas.Pen.Color = RGBColor(200, 10, 10);
        canvas.Brush.Color = RGBColor(200, 10, 10);
        canvas.Rectangle(c.left, c.top, c.right, c.bottom);
        const std::vector<QPoint> changed = Changed(image, kWhite);
        // Together with the equal bounds below, an equal count proves a solid block: a hole would
        // lower the count, a stray pixel outside would widen the bounds.
        EXPECT_EQ(static_cast<int>(changed.size()), c.covered.width() * c.covered.height());
        EXPECT_EQ(Bounds(changed), c.covered);
    }
}

TEST(CanvasRectangle, DegenerateAndEmptyRectangles)
{
    struct Case {
        const char* name;
        // Built from two corner points, so QRect counts the second corner as inside and its width
        // is one more than right minus left.
        QRect rect; // left, top, right, bottom as given
        QRect covered;
    };
    const std::vector<Case> cases = {
        {"one wide", QRect(QPoint(2, 1), QPoint(3, 5)), QRect(2, 1, 1, 4)},
        {"one high", QRect(QPoint(1, 2), QPoint(6, 3)), QRect(1, 2, 5, 1)},
        {"single pixel", QRect(QPoint(3, 3), QPoint(4, 4)), QRect(3, 3, 1, 1)},
        {"two by two", QRect(QPoint(1, 1), QPoint(3, 3)), QRect(1, 1, 2, 2)},
        {"zero wide", QRect(QPoint(3, 1), QPoint(3, 5)), QRect()},
        {"inverted", QRect(QPoint(5, 5), QPoint(1, 1)), QRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In XOR mode every pixel touched twice would vanish again.
        QImage image = Blank(8, 8, kBlack);
        Canvas canvas(&image);
        canvas.Pen.Color = RGBColor(255, 255, 255);
        // A rectangle one pixel wide has its left and right edge in the same column. Drawing both
        // would XOR white twice and leave black, which the count below would miss.
        canvas.Pen.Mode = PenMode::Xor;
        canvas.Brush.Color = RGBColor(255, 255, 255);
        // Undoes QRect's inclusive corner to pass on the numbers of the table: "one wide" has x =
        // 2 and width 2, giving 2 + 2 - 1 = 3. The inverted case has width -3, giving 5 - 3 - 1 =
        // 1.
        canvas.Rectangle(c.rect.left(), c.rect.top(), c.rect.x() + c.rect.width() - 1,
                         c.rect.y() + c.rect.height() - 1);
        const std::vector<QPoint> changed = Changed(image, kBlack);
        EXPECT_EQ(static_cast<int>(changed.size()), c.covered.width() * c.covered.height());
        EXPECT_EQ(Bounds(changed), c.covered);
    }
}

TEST(CanvasXor, XorsPixelValuesAndTwiceRestoresThePicture)
{
    QImage image = Blank(6, 3, qRgb(0x12, 0x34, 0x56));
    Canvas canvas(&image);
    canvas.Pen.Mode = PenMode::Xor;
    canvas.Pen.Color = RGBColor(0xF0, 0x0F, 0xFF);
    canvas.MoveTo(0, 1);
    canvas.LineTo(6, 1);
    // Each channel is combined on its own, giving 0xE2, 0x3B and 0xA9. The row above, checked
    // next, stays as it was.
    EXPECT_EQ(image.pixel(3, 1), qRgb(0x12 ^ 0xF0, 0x34 ^ 0x0F, 0x56 ^ 0xFF));
    EXPECT_EQ(image.pixel(3, 0), qRgb(0x12, 0x34, 0x56));

    const QImage original = Gradient(20, 16);
    // QImage copies share their pixels until one is written to, so drawing into `picture` leaves
    // `original` intact for the comparison.
    QImage picture = original;
    // Pen mode and colour are not set again, so the round trip depends on their surviving the
    // change of target.
    canvas.SetTarget(&picture);
    canvas.Brush.Color = RGBColor(0x55, 0xAA, 0x0F);
    // The first point is repeated at the end to close the shape. It is still drawn only once,
    // since the last segment leaves out its end.
    const std::vector<QPoint> diamond = {{10, 2}, {14, 6}, {10, 10}, {6, 6}, {10, 2}};
    // Starts with MoveTo() so that both passes follow the same path. The shapes overlap, which
    // does no harm: XOR gives the same result in any order, and the second pass cancels every
    // contribution.
    const auto draw = [&] {
        canvas.MoveTo(1, 1);
        canvas.LineTo(18, 13);
        canvas.LineTo(3, 14); // the joint is drawn once, by the second line
        canvas.Polyline(diamond);
        canvas.Rectangle(2, 3, 9, 12);
    };
    draw();
    // Without this check, a draw that did nothing would pass the restore test.
    EXPECT_NE(picture, original);
    draw();
    EXPECT_EQ(picture, original);
}

TEST(CanvasPolyline, LeavesOutTheEndPointOfEachSegment)
{
    // In XOR mode a shared vertex drawn twice would cancel out.
    QImage image = Blank(8, 6, kBlack);
    Canvas canvas(&image);
    canvas.Pen.Color = RGBColor(255, 255, 255);
    canvas.Pen.Mode = PenMode::Xor;
    // Parks the pen away from the path, so that the last check can tell whether Polyline() moved
    // it.
    canvas.MoveTo(7, 5);
    const std::vector<QPoint> points = {{1, 1}, {5, 1}, {5, 4}, {2, 4}};
    canvas.Polyline(points);
    // The segments give 4 + 3 + 3 = 10 pixels. Inner vertices such as (5, 1) come from the segment
    // that starts there; the final point (2, 4) starts none and stays blank.
    const std::vector<QPoint> want = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {5, 2},
                                      {5, 3}, {5, 4}, {4, 4}, {3, 4}};
    EXPECT_EQ(Sorted(Changed(image, kBlack)), Sorted(want));
    EXPECT_EQ(canvas.PenPos(), QPoint(7, 5));
}

namespace {

// `at` is the reference point handed to TextOut(); `align` decides which part of the cell lies on
// it.
struct TextCase {
    const char* name;
    unsigned align;
    QPoint at;
};

// The cell GDI places for the alignment, from the text's extent and ascent.
QRect ExpectedCell(const TextCase& c, int w, int h, int ascent)
{
    int left = c.at.x();
    // In GDI, TA_CENTER includes the bit of TA_RIGHT, and TA_BASELINE that of TA_BOTTOM. The wider
    // value is therefore compared in full first; testing single bits first would take centred text
    // for right-aligned. Half of an odd width rounds down: 31 wide at x = 40 starts at 25.
    if ((c.align & TA_CENTER) == TA_CENTER)
        left -= w / 2;
    else if ((c.align & TA_RIGHT) != 0)
        left -= w;
    int top = c.at.y();
    if ((c.align & TA_BASELINE) == TA_BASELINE)
        top -= ascent;
    else if ((c.align & TA_BOTTOM) != 0)
        top -= h;
    return {left, top, w, h};
}

} // namespace

TEST(CanvasText, StandsOnAnOpaqueCellOfTheBrushColour)
{
    const QString text = QStringLiteral("8080");
    const QRgb brush = qRgb(0, 0, 255);
    const std::vector<TextCase> cases = {
        {"centre/top", TA_CENTER | TA_TOP, {40, 10}},
        {"right/baseline", TA_RIGHT | TA_BASELINE, {60, 30}},
        {"centre/bottom", TA_CENTER | TA_BOTTOM, {41, 45}},
        {"left/top", TA_LEFT | TA_TOP, {3, 4}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = Blank(80, 50);
        Canvas canvas(&image);
        canvas.Brush.Color = RGBColor(0, 0, 255);
        canvas.Font.Color = clBlack;
        canvas.SetTextAlign(c.align);
        canvas.TextOut(c.at.x(), c.at.y(), text);

        // Measured with the canvas's own font, so the expectations hold for whatever font the
        // machine supplies.
        const int w = canvas.TextWidth(text);
        const int h = canvas.TextHeight(text);
        ASSERT_GT(w, 0);
        ASSERT_GT(h, 0);
        const QRect cell = ExpectedCell(c, w, h, QFontMetrics(canvas.Font.Face).ascent());
        const std::vector<QPoint> changed = Changed(image, kWhite);
        EXPECT_EQ(Bounds(changed), cell);
        EXPECT_EQ(static_cast<int>(changed.size()), w * h); // a full cell, no holes
        int ink = 0;
        for (const QPoint& p : changed) {
            const QRgb px = image.pixel(p);
            // Only two colours may occur, so glyph edges must not be smoothed into shades between
            // them. DrawText8080() relies on this to tell ink from cell.
            EXPECT_TRUE(px == brush || px == kBlack) << p.x() << "," << p.y();
            ink += px == kBlack ? 1 : 0;
        }
        EXPECT_GT(ink, 0);
    }
}

// Ink of the text in black on a blue cell, and the cell with it.
struct DrawnText {
    QRect cell, ink;
};

// Draws on a fresh picture and separates ink from cell by colour. A cellHeight of 0 is below the
// face's own height and so leaves that height in force.
DrawnText DrawText8080(int cellHeight, unsigned align, QPoint at)
{
    QImage image = Blank(80, 60);
    Canvas canvas(&image);
    canvas.Brush.Color = RGBColor(0, 0, 255);
    canvas.Font.Color = clBlack;
    canvas.Font.CellHeight = cellHeight;
    canvas.SetTextAlign(align);
    canvas.TextOut(at.x(), at.y(), QStringLiteral("8080"));
    std::vector<QPoint> ink;
    for (const QPoint& p : Changed(image, kWhite))
        if (image.pixel(p) == kBlack)
            ink.push_back(p);
    return {Bounds(Changed(image, kWhite)), Bounds(ink)};
}

TEST(CanvasText, ATallerCellAddsRoomAboveAndBelowTheSameGlyphs)
{
    // Has no picture to draw on: measuring text must work without a target.
    Canvas canvas;
    const int h = canvas.TextHeight(QStringLiteral("8080"));
    canvas.Font.CellHeight = h + 4;
    EXPECT_EQ(canvas.TextHeight(QStringLiteral("8080")), h + 4);
    canvas.Font.CellHeight = h - 3; // smaller than the face's own: no effect
    EXPECT_EQ(canvas.TextHeight(QStringLiteral("8080")), h);

    const DrawnText top = DrawText8080(0, TA_LEFT | TA_TOP, {3, 4});
    const DrawnText tallTop = DrawText8080(h + 4, TA_LEFT | TA_TOP, {3, 4});
    EXPECT_EQ(tallTop.cell, top.cell.adjusted(0, 0, 0, 4));
    // The 4 extra rows are split evenly. With top alignment the cell's top stays fixed, so the
    // glyphs move down by the 2 rows added above them.
    EXPECT_EQ(tallTop.ink, top.ink.translated(0, 2));

    // On the baseline the glyphs stay put and the cell grows both ways.
    const DrawnText base = DrawText8080(0, TA_LEFT | TA_BASELINE, {3, 30});
    const DrawnText tallBase = DrawText8080(h + 4, TA_LEFT | TA_BASELINE, {3, 30});
    EXPECT_EQ(tallBase.ink, base.ink);
    EXPECT_EQ(tallBase.cell, base.cell.adjusted(0, -2, 0, 2));
}

TEST(CanvasText, ClearBrushLeavesTheBackground)
{
    QImage image = Blank(60, 30);
    Canvas canvas(&image);
    canvas.Brush.Solid = false;
    canvas.Font.Color = clBlack;
    canvas.TextOut(5, 5, QStringLiteral("88"));
    const std::vector<QPoint> changed = Changed(image, kWhite);
    ASSERT_FALSE(changed.empty());
    // Fewer pixels than the full cell means that no background was painted; the loop below then
    // accepts ink only.
    EXPECT_LT(static_cast<int>(changed.size()),
              canvas.TextWidth(QStringLiteral("88")) * canvas.TextHeight(QStringLiteral("88")));
    for (const QPoint& p : changed)
        EXPECT_EQ(image.pixel(p), kBlack);
}

TEST(CanvasText, VerticalTextLiesLeftOfXCentredOnY)
{
    const QString text = QStringLiteral("U/V 88");
    QImage image = Blank(60, 80);
    Canvas canvas(&image);
    canvas.Brush.Color = RGBColor(0, 0, 255);
    canvas.SetTextAlign(TA_BOTTOM | TA_CENTER);
    canvas.TextOutVertical(30, 40, text);

    const int w = canvas.TextWidth(text);
    const int h = canvas.TextHeight(text);
    const std::vector<QPoint> changed = Changed(image, kWhite);
    // x is the exclusive right edge, so the cell ends at column 29. Along y an odd width puts its
    // extra pixel above the centre: w = 31 covers 16 rows above y = 40 and 15 from there on.
    EXPECT_EQ(Bounds(changed), QRect(30 - h, 40 - (w - w / 2), h, w));
    EXPECT_EQ(static_cast<int>(changed.size()), w * h);

    // Reading upward: the start of a text sits in the lower half of its cell.
    const QString head = QStringLiteral("U/V      ");
    const int hw = canvas.TextWidth(head);
    QImage start = Blank(60, 80);
    canvas.SetTarget(&start);
    // With a solid brush the whole cell would count as changed and hide where the ink lies.
    canvas.Brush.Solid = false;
    canvas.TextOutVertical(30, 40, head);
    const QRect ink = Bounds(Changed(start, kWhite));
    // For hw = 50 the cell spans rows 15 to 64 and the ink must lie in rows 40 to 64. Text reading
    // downward would put it in the upper half and fail.
    EXPECT_GE(ink.top(), 40 - (hw - hw / 2) + hw / 2);
    EXPECT_LT(ink.bottom(), 40 + hw / 2);

    QImage empty = Blank(60, 80);
    canvas.SetTarget(&empty);
    // Made solid again so that a background painted for the empty text would show up.
    canvas.Brush.Solid = true;
    canvas.TextOutVertical(30, 40, QString());
    EXPECT_TRUE(Changed(empty, kWhite).empty());
}

TEST(Colors, RedInTheLowByteAndStandardValues)
{
    struct Case {
        const char* name;
        // Holds blue, green, red from high to low byte, the reverse of QRgb. For example 8454143
        // is 0x80FFFF: red 255, green 255, blue 128.
        TColor color;
        QRgb rgb;
    };
    const std::vector<Case> cases = {
        {"RGBColor", RGBColor(1, 2, 3), qRgb(1, 2, 3)},
        {"low byte red", 0x0000FFu, qRgb(255, 0, 0)},
        {"high byte blue", 0xFF0000u, qRgb(0, 0, 255)},
        {"clBlack", clBlack, qRgb(0, 0, 0)},
        {"clMaroon", clMaroon, qRgb(128, 0, 0)},
        {"clGreen", clGreen, qRgb(0, 128, 0)},
        {"clTeal", clTeal, qRgb(0, 128, 128)},
        {"clGray", clGray, qRgb(128, 128, 128)},
        {"clSilver", clSilver, qRgb(192, 192, 192)},
        {"dark green of the layout", 16384u, qRgb(0, 64, 0)},
        {"light yellow of the layout", 8454143u, qRgb(255, 255, 128)},
        {"trace green", 65280u, qRgb(0, 255, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsSystemColor(c.color));
        EXPECT_EQ(ToRgb(c.color), c.rgb);
        EXPECT_EQ(FromQColor(ToQColor(c.color)), c.color);
    }
}

TEST(Colors, SystemColoursFollowTheApplicationPalette)
{
    // The palette belongs to the whole application, so it is put back at the end for the tests
    // that follow. The checks between use EXPECT, which carries on after a failure and so still
    // reaches that step.
    const QPalette saved = QApplication::palette();
    QPalette pal = saved;
    // Three different colours, so that a system colour tied to the wrong palette role is noticed.
    pal.setColor(QPalette::Base, QColor(1, 2, 3));
    pal.setColor(QPalette::WindowText, QColor(4, 5, 6));
    pal.setColor(QPalette::Button, QColor(7, 8, 9));
    QApplication::setPalette(pal);
    EXPECT_TRUE(IsSystemColor(clWindow));
    EXPECT_EQ(ToRgb(clWindow), qRgb(1, 2, 3));
    EXPECT_EQ(ToRgb(clWindowText), qRgb(4, 5, 6));
    EXPECT_EQ(ToRgb(clBtnFace), qRgb(7, 8, 9));

    // A canvas resolves them when it draws.
    QImage image = Blank(3, 3);
    Canvas canvas(&image);
    canvas.Brush.Color = clWindow;
    canvas.FillRect(0, 0, 3, 3);
    EXPECT_EQ(image.pixel(1, 1), qRgb(1, 2, 3));

    QApplication::setPalette(saved);
    // Reading the old colour again shows that the palette is consulted on each call and not
    // remembered from the first.
    EXPECT_EQ(ToRgb(clWindow), saved.color(QPalette::Base).rgb());
}
