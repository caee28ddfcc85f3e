// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's plot: draws the view of a recording with the plot room's
// painter, and turns the wheel, drags, clicks and keys into new views.
#pragma once

#include "plot/PlotPainter.h"
#include "plot/View.h"
#include "recordfile/Recording.h"
#include "viewer/Measure.h"
#include "viewer/ViewerKeys.h"

#include <QPoint>
#include <QWidget>

#include <optional>

namespace tervu::viewer {

enum class Change {
    Moved,    // zoomed or panned by the user: following ends
    Reset,    // the whole recording again
    Cursors,  // a cursor set, moved or taken away
    Channels, // a channel switched on or off
    Followed, // moved to the end of a growing recording
};

class PlotWidget : public QWidget {
    Q_OBJECT

public:
    explicit PlotWidget(QWidget* parent = nullptr);

    // The recording to show, which must outlive its showing; the view is reset.
    void SetRecording(const recordfile::Recording* recording);
    // The recording shown, an empty one before any.
    const recordfile::Recording& Data() const;

    const plot::View& View() const { return view_; }
    void SetView(const plot::View& view, Change why);
    // The frame the last paint used (or would use now).
    plot::Frame CurrentFrame() const;

    void Act(Action action);
    // The axis time under the pointer while it is over the plot.
    std::optional<double> HoverMs() const { return hoverMs_; }
    // The pointer's place while it is over the plot.
    std::optional<QPointF> HoverAt() const { return hoverAt_; }

    plot::PlotStyle Style;

signals:
    void ViewChanged(tervu::viewer::Change why);
    // The pointer moved over the plot (a time) or left it (nothing).
    void Hovered(std::optional<double> ms);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    enum class Drag { None, Pending, Pan, Cursor, Range };
    void Hover(const QPointF& at);
    void Reset();
    double SnapToSample(double ms) const;

    const recordfile::Recording* recording_ = nullptr;
    plot::View view_;
    std::optional<double> hoverMs_;
    std::optional<QPointF> hoverAt_;
    Drag drag_ = Drag::None;
    QPointF pressAt_;
    QPointF dragAt_;
    plot::View pressView_;
    Cursor dragged_ = Cursor::A;
    // What the cursors were before the last click, which a double click
    // (that begins with a click) gives back.
    plot::View beforeClick_;
};

} // namespace tervu::viewer
