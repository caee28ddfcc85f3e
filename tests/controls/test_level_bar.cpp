// SPDX-License-Identifier: GPL-3.0-or-later
// The level bar looks exactly like a plain progress bar in the overview's
// panels, for every reading.
#include "controls/LevelBar.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <gtest/gtest.h>

#include <string>

using tervu::controls::TLevelBar;

namespace {

// A panel of the overview page with its bar.
struct Panel {
    // setParent() hands the bar to the frame, which deletes it, so the pointer kept here must not
    // be deleted. The frame fills its own background, so that a changed window colour becomes
    // visible around the bar.
    explicit Panel(QProgressBar* b) : bar(b)
    {
        frame.setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        frame.setGeometry(0, 0, 145, 129);
        frame.setAutoFillBackground(true);
        bar->setParent(&frame);
        bar->setGeometry(4, 112, 137, 13);
        bar->setRange(0, 4095);
        bar->setTextVisible(false);
        frame.show();
    }

    QImage Shown() { return frame.grab().toImage(); }

    QFrame frame;
    QProgressBar* bar;
};

// Holds two equal panels, one with Qt's own bar as the reference and one with TLevelBar. A change
// must reach both panels, or the comparison means nothing.
class TLevelBarLook : public ::testing::Test {
protected:
    void SetUp() override { QApplication::processEvents(); }

    // Both bars at the same value; the kept pictures must match the style's.
    void ExpectSameAt(int value)
    {
        plain.bar->setValue(value);
        kept.bar->setValue(value);
        // ASSERT leaves just this helper, so the calling test goes on with its next value after a
        // mismatch.
        ASSERT_EQ(kept.Shown(), plain.Shown()) << "value " << value;
    }

    Panel plain{new QProgressBar};
    Panel kept{new TLevelBar};
};

} // namespace

TEST_F(TLevelBarLook, EveryReadingUpAndDown)
{
    for (int v = 0; v <= 4095; ++v)
        ExpectSameAt(v);
    // Now from kept pictures, in another order and beyond the range.
    for (int v = 4095; v >= 0; v -= 7)
        ExpectSameAt(v);
    // QProgressBar ignores values outside its range, so both bars stay at 0 here and at 4095 for
    // the -3 below.
    ExpectSameAt(5000);
    ExpectSameAt(4095);
    ExpectSameAt(-3);
}

TEST_F(TLevelBarLook, AfterRangeSizeAndColourChanges)
{
    const std::vector<int> values = {0, 1, 30, 2048, 4094, 4095};
    const auto both = [this](auto change) {
        change(*plain.bar, plain.frame);
        change(*kept.bar, kept.frame);
    };
    // Drawing these values first gives the bar pictures to keep, so one reused after a later
    // change would show up as a difference.
    for (const int v : values)
        ExpectSameAt(v);

    both([](QProgressBar& b, QFrame&) { b.setRange(0, 100); });
    for (const int v : {0, 1, 50, 99, 100})
        ExpectSameAt(v);

    both([](QProgressBar& b, QFrame&) { b.setRange(0, 4095); b.resize(90, 13); });
    for (const int v : values)
        ExpectSameAt(v);

    both([](QProgressBar& b, QFrame& f) {
        QPalette p = f.palette();
        p.setColor(QPalette::Window, QColor(40, 90, 160));
        f.setPalette(p);
        QPalette q = b.palette();
        q.setColor(QPalette::Highlight, QColor(200, 60, 20));
        b.setPalette(q);
    });
    QApplication::processEvents();
    for (const int v : values)
        ExpectSameAt(v);
}

TEST_F(TLevelBarLook, AStaleBarIsVeiledAndComesBackAsItWas)
{
    // The cast is valid because the fixture created this bar as a TLevelBar.
    auto* bar = static_cast<TLevelBar*>(kept.bar);
    ExpectSameAt(2048);
    const QImage live = kept.Shown();
    bar->SetStale(true);
    EXPECT_TRUE(bar->Stale());
    const QImage stale = kept.Shown();
    EXPECT_NE(stale, live);
    // Only the bar is veiled, not the panel round it.
    const QRect area = bar->geometry();
    for (int y = 0; y < live.height(); ++y)
        for (int x = 0; x < live.width(); ++x)
            if (!area.contains(x, y)) {
                ASSERT_EQ(stale.pixel(x, y), live.pixel(x, y)) << x << "," << y;
            }
    bar->SetStale(false);
    ExpectSameAt(2048);
    ExpectSameAt(100);
    for (const int v : {0, 1, 15, 16}) {
        ExpectSameAt(v);
        bar->SetStale(true);
        // Draws the veiled bar at this value, so that a veiled picture kept by mistake would be
        // caught by the comparison that follows.
        kept.Shown();
        bar->SetStale(false);
        ExpectSameAt(v);
    }
}
