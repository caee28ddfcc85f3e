// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/PlotWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace tervu::viewer {

namespace {
const recordfile::Recording& NoRecording()
{
    // Static, because Data() hands out a reference that must outlive the call. It lets framing and
    // painting run without a null check.
    static const recordfile::Recording empty;
    return empty;
}
} // namespace

PlotWidget::PlotWidget(QWidget* parent) : QWidget(parent)
{
    // Without tracking, moves would arrive only while a button is down and the hover readout would
    // stand still.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 200);
    // Qt no longer clears the background, so paintEvent has to cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

const recordfile::Recording& PlotWidget::Data() const
{
    return recording_ != nullptr ? *recording_ : NoRecording();
}

// Only the pointer is kept: the recording must stay alive until another one, or nullptr, is set.
// Listeners hear of the change through the ViewChanged that Reset sends.
void PlotWidget::SetRecording(const recordfile::Recording* recording)
{
    recording_ = recording;
    Reset();
}

void PlotWidget::SetView(const plot::View& view, Change why)
{
    // Stored before the signal goes out, so a slot that asks for the view gets the new one.
    // Changing view_ elsewhere without coming through here leaves the screen and the listeners
    // behind.
    view_ = view;
    update();
    emit ViewChanged(why);
}

plot::Frame PlotWidget::CurrentFrame() const
{
    // Built from the same rectangle, view, data and style that paintEvent hands to Paint, so hit
    // tests agree with what is drawn. It is made anew for each use, since a resize or a new view
    // outdates it.
    return plot::MakeFrame(QRectF(rect()), view_, Data(), Style);
}

void PlotWidget::Reset()
{
    plot::View whole = plot::FullView(Data());
    // The channels and cursors stay as the user set them.
    whole.Channels = view_.Channels;
    whole.CursorA = view_.CursorA;
    whole.CursorB = view_.CursorB;
    SetView(whole, Change::Reset);
}

// Puts a time onto the nearest sample; with no recording or an empty one the time comes back
// unchanged.
double PlotWidget::SnapToSample(double ms) const
{
    if (recording_ != nullptr)
        if (const auto sample = NearestSample(*recording_, ms))
            return sample->TimeMs;
    return ms;
}

void PlotWidget::Act(Action action)
{
    // Steps are fractions of the visible span, so a key press moves the picture by the same share
    // of the screen at any zoom. Key zooms hold the middle still, having no pointer position to
    // hold.
    const double span = view_.T1Ms - view_.T0Ms;
    const double middle = (view_.T0Ms + view_.T1Ms) / 2;
    const double valueSpan = view_.V1 - view_.V0;
    switch (action) {
    case Action::ZoomIn:
        return SetView(plot::ZoomTime(view_, ZoomStep, middle), Change::Moved);
    case Action::ZoomOut:
        return SetView(plot::ZoomTime(view_, 1 / ZoomStep, middle), Change::Moved);
    case Action::PanLeft:
        return SetView(plot::PanTime(view_, -PanStep * span), Change::Moved);
    case Action::PanRight:
        return SetView(plot::PanTime(view_, PanStep * span), Change::Moved);
    case Action::PanUp:
        return SetView(plot::PanValue(view_, PanStep * valueSpan), Change::Moved);
    case Action::PanDown:
        return SetView(plot::PanValue(view_, -PanStep * valueSpan), Change::Moved);
    case Action::Reset:
        return Reset();
    case Action::CursorA:
    case Action::CursorB:
        if (IsXY(Data()))
            return; // points have no time to stand on
        // The cursor goes where the pointer hovers, or to the middle of the view when the pointer
        // is outside the plot.
        return SetView(WithCursor(view_, action == Action::CursorA ? Cursor::A : Cursor::B,
                                  SnapToSample(hoverMs_.value_or(middle))),
                       Change::Cursors);
    case Action::NoCursors:
        // Both cursors are removed in one view, so listeners get one signal and never see a state
        // with just one gone.
        return SetView(WithCursor(WithCursor(view_, Cursor::A, std::nullopt), Cursor::B, std::nullopt),
                       Change::Cursors);
    case Action::Follow:
    case Action::Pause:
        return; // the window's: it knows whether the recording grows
    default: {
        // Channel actions are numbered on from Channel1, so the distance from it is the column:
        // two after Channel1 is column 2, whose bit 4 is flipped below. The release handler counts
        // back the same way from a legend entry.
        const int column = static_cast<int>(action) - static_cast<int>(Action::Channel1);
        if (recording_ == nullptr || column < 0 || column >= recording_->ChannelCount())
            return;
        plot::View next = view_;
        next.Channels = static_cast<std::uint8_t>(next.Channels ^ (1u << column));
        return SetView(next, Change::Channels);
    }
    }
}

void PlotWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    plot::Paint(painter, QRectF(rect()), Data(), view_, Style);
    // Drawn over the finished plot in widget coordinates. A drag may run left or up, hence
    // normalized().
    if (drag_ == Drag::Range) {
        painter.setPen(QPen(QColor(0, 0, 0, 160), 1, Qt::DashLine));
        painter.setBrush(QColor(0, 114, 178, 40));
        painter.drawRect(QRectF(pressAt_, dragAt_).normalized());
    }
}

void PlotWidget::Hover(const QPointF& at)
{
    const plot::Frame frame = CurrentFrame();
    if (frame.Plot.contains(at)) {
        hoverMs_ = frame.Time.ToValue(at.x());
        hoverAt_ = at;
    } else {
        // Outside the plot there is no time to show; the empty value is sent as well, so that
        // listeners clear their readout.
        hoverMs_.reset();
        hoverAt_.reset();
    }
    emit Hovered(hoverMs_);
}

void PlotWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressAt_ = dragAt_ = event->position();
    // The pan in mouseMoveEvent is measured from this view, not from the one it keeps changing.
    pressView_ = view_;
    const plot::Frame frame = CurrentFrame();
    // Shift is tested first, so a range can be started right on a cursor line.
    if (event->modifiers() & Qt::ShiftModifier) {
        drag_ = Drag::Range;
    } else if (const auto near = CursorNear(view_, frame.Time, pressAt_.x(), CursorGrip);
               near && frame.Plot.contains(pressAt_)) {
        drag_ = Drag::Cursor;
        dragged_ = *near;
    } else {
        // Still open whether this is a click or a pan: the moves decide by distance, and a release
        // while still pending is a click.
        drag_ = Drag::Pending;
    }
}

void PlotWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    // Done before the drag test, so the hover readout follows with no button pressed too.
    Hover(at);
    if (drag_ == Drag::None)
        return;
    dragAt_ = at;
    const plot::Frame frame = CurrentFrame();
    // The pan begins within this same event and includes the distance already covered. It does not
    // fall back to Pending, so returning to the starting point is no click.
    if (drag_ == Drag::Pending && (at - pressAt_).manhattanLength() > DragSlop)
        drag_ = Drag::Pan;
    if (drag_ == Drag::Pan) {
        // From the view at the press, so that the pointer keeps its place
        // on the trace however many moves come.
        const plot::Frame from = plot::MakeFrame(frame.Area, pressView_, Data(), Style);
        // Press minus current: pressed at 500 ms with the pointer now over 700, dt is -200, and
        // the view moves 200 ms earlier, bringing 500 under the pointer.
        const double dt = from.Time.ToValue(pressAt_.x()) - from.Time.ToValue(at.x());
        const double dv = from.Value.ToValue(pressAt_.y()) - from.Value.ToValue(at.y());
        SetView(plot::PanValue(plot::PanTime(pressView_, dt), dv), Change::Moved);
    } else if (drag_ == Drag::Cursor) {
        SetView(WithCursor(view_, dragged_, SnapToSample(frame.Time.ToValue(at.x()))), Change::Cursors);
    } else if (drag_ == Drag::Range) {
        // The view stays as it is until the release; only the marked rectangle needs redrawing.
        update();
    }
}

void PlotWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || drag_ == Drag::None)
        return QWidget::mouseReleaseEvent(event);
    const Drag was = drag_;
    // Cleared before any view is set, so the next paint no longer draws the marked rectangle.
    drag_ = Drag::None;
    const QPointF at = event->position();
    const plot::Frame frame = CurrentFrame();
    if (was == Drag::Range) {
        const QRectF marked = QRectF(pressAt_, at).normalized();
        if (marked.width() > DragSlop) {
            plot::View next = plot::ShowTimes(view_, frame.Time.ToValue(marked.left()),
                                              frame.Time.ToValue(marked.right()));
            // A flat mark zooms time alone and keeps the value range. Screen y grows downwards, so
            // the bottom edge gives the lower value.
            if (marked.height() > DragSlop) {
                next.V0 = frame.Value.ToValue(marked.bottom());
                next.V1 = frame.Value.ToValue(marked.top());
            }
            return SetView(next, Change::Moved);
        }
        // Too narrow to be meant as a range: only the rectangle is wiped away.
        return update();
    }
    // Pans and cursor drags have set their views during the moves, so nothing is left to do for
    // them.
    if (was != Drag::Pending || recording_ == nullptr)
        return;
    // A click: on the legend it switches the channel, in the plot it sets a cursor.
    const int entry = frame.LegendEntryAt(at, *recording_);
    if (entry >= 0)
        return Act(static_cast<Action>(static_cast<int>(Action::Channel1) + entry));
    if (!frame.Plot.contains(at) || IsXY(*recording_))
        return;
    // Taken before the cursor is set, because the first click of a double click is handled here in
    // full before mouseDoubleClickEvent runs.
    beforeClick_ = view_;
    const double ms = frame.Time.ToValue(at.x());
    // The choice between the cursors uses the clicked time itself; only the place where the cursor
    // lands is snapped.
    SetView(WithCursor(view_, CursorForClick(view_, ms), SnapToSample(ms)), Change::Cursors);
}

void PlotWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const plot::Frame frame = CurrentFrame();
    if (recording_ != nullptr && frame.LegendEntryAt(event->position(), *recording_) >= 0) {
        // Two quick clicks on the legend switch twice.
        return Act(static_cast<Action>(static_cast<int>(Action::Channel1)
                                       + frame.LegendEntryAt(event->position(), *recording_)));
    }
    // The first click of the two set a cursor: that is taken back.
    view_.CursorA = beforeClick_.CursorA;
    view_.CursorB = beforeClick_.CursorB;
    drag_ = Drag::None;
    // Reset copies the cursors out of view_, so they must be put back before this call.
    Reset();
}

void PlotWidget::wheelEvent(QWheelEvent* event)
{
    // An ordinary wheel notch reports 120. Finer devices send parts of it: two events of 60 each
    // give the root of ZoomStep and together one full step. Turning the other way gives a negative
    // power, the inverse factor.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    const double factor = std::pow(ZoomStep, notches);
    const plot::Frame frame = CurrentFrame();
    const QPointF at = event->position();
    if (event->modifiers() & Qt::ControlModifier)
        SetView(plot::ZoomValue(view_, factor, frame.Value.ToValue(at.y())), Change::Moved);
    else
        SetView(plot::ZoomTime(view_, factor, frame.Time.ToValue(at.x())), Change::Moved);
    event->accept();
}

void PlotWidget::keyPressEvent(QKeyEvent* event)
{
    const KeyRow* row = KeyAction(event->key());
    // Combinations with Ctrl or Alt are passed on, so they never trigger the plain key's action.
    if (row == nullptr || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return QWidget::keyPressEvent(event);
    if (row->What == Action::Follow || row->What == Action::Pause)
        return QWidget::keyPressEvent(event); // up to the window's actions
    Act(row->What);
}

void PlotWidget::leaveEvent(QEvent* event)
{
    // No more moves arrive once the pointer has left. A kept time would leave the readout standing
    // and let the cursor keys use the old position.
    hoverMs_.reset();
    hoverAt_.reset();
    emit Hovered(hoverMs_);
    QWidget::leaveEvent(event);
}

} // namespace tervu::viewer
