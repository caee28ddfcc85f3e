// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/LevelBar.h"

#include "controls/Colors.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <unordered_map>

namespace tervu::controls {

namespace {

// What the bar's picture depends on besides the value.
struct Look {
    QRect rect;
    QStyle::State state;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    qint64 palette = 0;
    int minimum = 0;
    int maximum = 0;
    bool inverted = false;
    QRgb background = 0;

    bool operator==(const Look&) const = default;
};

// Draws the bar through the application's style and keeps every picture,
// background included, by the fill it shows.
class KeptBarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        QRgb background = 0;
        if (element != CE_ProgressBar || bar == nullptr || !Keepable(*bar, widget, background)) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const Look look{bar->rect,    bar->state,    bar->direction, bar->palette.cacheKey(),
                         bar->minimum, bar->maximum, bar->invertedAppearance, background};
        if (!(look == look_)) {
            pictures_.clear();
            look_ = look;
        }
        QImage& picture = pictures_[FillKey(*bar, widget)];
        if (picture.isNull()) {
            picture = QImage(bar->rect.size(), QImage::Format_RGB32);
            picture.fill(background);
            QPainter p(&picture);
            p.translate(-bar->rect.topLeft());
            QProxyStyle::drawControl(element, option, &p, widget);
        }
        painter->drawImage(bar->rect.topLeft(), picture);
    }

private:
    // Only where the picture is known: the fusion look of a horizontal bar
    // with a range and without text, over a plain filled background. The
    // parent must draw nothing else beneath the bar, as a panel whose frame
    // runs along its edges does.
    bool Keepable(const QStyleOptionProgressBar& bar, const QWidget* widget, QRgb& background) const
    {
        if (baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0 || widget == nullptr
            || widget->devicePixelRatioF() != 1.0 || bar.textVisible || !(bar.state & State_Horizontal)
            || bar.minimum >= bar.maximum || widget->autoFillBackground())
            return false;
        const QWidget* parent = widget->parentWidget();
        if (parent == nullptr || !parent->autoFillBackground())
            return false;
        const QBrush brush = parent->palette().brush(parent->backgroundRole());
        if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255)
            return false;
        background = brush.color().rgb();
        return true;
    }

    // The fill as the fusion look works it out from the value: its width
    // in pixels, whether it is full and whether there is any.
    int FillKey(const QStyleOptionProgressBar& bar, const QWidget* widget) const
    {
        const int width = subElementRect(SE_ProgressBarContents, &bar, widget).width();
        const qint64 steps = qint64(bar.maximum) - bar.minimum;
        const qint64 done = qint64(std::max(bar.progress, bar.minimum)) - bar.minimum;
        const auto filled = static_cast<int>(done * width / steps);
        return filled * 4 + (bar.progress == bar.maximum ? 2 : 0) + (bar.progress > bar.minimum ? 1 : 0);
    }

    mutable Look look_;
    mutable std::unordered_map<int, QImage> pictures_;
};

} // namespace

TLevelBar::TLevelBar(QWidget* parent) : QProgressBar(parent)
{
    // A fresh instance of the application's style, which the bar's own style
    // then owns; a style the factory does not know stays as it is.
    if (QStyle* base = QStyleFactory::create(QApplication::style()->name())) {
        auto* style = new KeptBarStyle(base);
        style->setParent(this);
        setStyle(style);
    }
}

void TLevelBar::SetStale(bool stale)
{
    if (stale == stale_)
        return;
    stale_ = stale;
    update();
}

void TLevelBar::paintEvent(QPaintEvent* event)
{
    QProgressBar::paintEvent(event);
    if (stale_) {
        QPainter painter(this);
        painter.fillRect(rect(), StaleVeil());
    }
}

} // namespace tervu::controls
