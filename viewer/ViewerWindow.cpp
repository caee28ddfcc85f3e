// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/ViewerWindow.h"

#include "plot/Palette.h"
#include "recordfile/Statistics.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tervu::viewer {

namespace {

// Shows a recording in a window of its own: the plot on top, hover text, cursor table and
// statistics below, with menus to follow, copy and save. Timers call Poll, which refreshes the
// source and hands new rows to the plot. The plot answers through ViewChanged and Hovered, from
// which the readouts and the status are brought up to date. following_ says whether the view goes
// along with a growing recording, wholeShown_ whether it then stretches over the whole of it or
// keeps its span. Saving takes the rows or the view as they are at that moment and refuses the
// open recording's own file as target.
QList<QKeySequence> KeysOf(Action action)
{
    QList<QKeySequence> keys;
    for (const KeyRow& row : ViewerKeys)
        if (row.What == action)
            keys.append(QKeySequence(row.Key));
    return keys;
}

// widest: the widest value a cell of the table shows.
QTableWidget* Table(const QStringList& header, const QString& widest, QWidget* parent)
{
    auto* table = new QTableWidget(0, static_cast<int>(header.size()), parent);
    table->setHorizontalHeaderLabels(header);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    // Without focus the table leaves the arrows, digits and other keys to the plot.
    table->setFocusPolicy(Qt::NoFocus);
    // Wide enough for the header and the widest value once, rather than
    // measured again at every change.
    const QFontMetrics metrics = table->fontMetrics();
    for (int column = 0; column < table->columnCount(); ++column)
        table->setColumnWidth(column, std::max(metrics.horizontalAdvance(header[column]),
                                               metrics.horizontalAdvance(widest))
                                          + 16);
    // Eight channels at a glance, without scrolling.
    const int line = table->fontMetrics().height() + 6;
    table->verticalHeader()->setDefaultSectionSize(line);
    // Header, eight rows and the frame above and below: with a font 14 pixels high a row takes 20,
    // so the rows alone take 160.
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() + line * 8 + 2 * table->frameWidth() + 4);
    return table;
}

// Writes a cell only where its text changes: each zoom updates the tables,
// and new items would make the table measure and draw all of them again.
void SetCell(QTableWidget* table, int row, int column, const QString& text, const QColor& colour = {})
{
    // A cell has no item until one is set, as after setRowCount has added its row. The table owns
    // the item from setItem on.
    QTableWidgetItem* item = table->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        item->setTextAlignment(column == 0 ? Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter)
                                           : Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        table->setItem(row, column, item);
    }
    if (item->text() != text)
        item->setText(text);
    // The default colour is invalid and leaves the cell's colour as it is.
    if (colour.isValid() && item->foreground().color() != colour)
        item->setForeground(colour);
}

// Zero-based channel indices in rising order, without the channels switched off: of four channels
// with the second off, 0, 2 and 3 remain.
std::vector<int> VisibleColumns(const recordfile::Recording& recording, const plot::View& view)
{
    std::vector<int> columns;
    for (int column = 0; column < recording.ChannelCount(); ++column)
        if (view.Shows(column))
            columns.push_back(column);
    return columns;
}

} // namespace

// The widgets must exist before the signals are connected and the first UpdateStatus runs, since
// both reach into the labels, the combo box and the actions.
ViewerWindow::ViewerWindow(std::unique_ptr<ViewerSource> source, QWidget* parent)
    : QMainWindow(parent), source_(std::move(source))
{
    setObjectName(QStringLiteral("Viewer"));
    setWindowTitle(QStringLiteral("Aufzeichnung – %1 – Tervu 8x12bit").arg(source_->Name()));
    // With a parent it stays a separate window instead of being drawn inside the parent, which
    // still deletes it as its child.
    if (parent != nullptr)
        setWindowFlag(Qt::Window);
    resize(1100, 820);
    BuildLayout();
    BuildActions();

    // The dialogs are held as callables, so the code that opens and saves does not depend on a
    // particular dialog. An empty path means the user cancelled.
    AskSavePath = [this](const QString& caption, const QString& suggested, const QString& filter) {
        return QFileDialog::getSaveFileName(this, caption, suggested, filter);
    };
    AskOpenPath = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Aufzeichnung öffnen"), QString(),
                                            QStringLiteral("Aufzeichnungen (*.txt *.tsv);;Alle Dateien (*)"));
    };
    ShowError = [this](const QString& message) { QMessageBox::warning(this, QStringLiteral("Tervu 8x12bit"), message); };

    // The axes' decimals as the readouts beside them have them.
    Plot->Style.DecimalPoint = QLocale().decimalPoint();
    // Connected before SetRecording, so that a view change reported while the recording is set
    // already reaches the readouts.
    connect(Plot, &PlotWidget::ViewChanged, this, &ViewerWindow::OnViewChanged);
    connect(Plot, &PlotWidget::Hovered, this, &ViewerWindow::OnHovered);
    Plot->SetRecording(&source_->Data());
    PollTimer.setInterval(PollIntervalMs);
    connect(&PollTimer, &QTimer::timeout, this, &ViewerWindow::Poll);
    PollTimer.start();
    // The second way into Poll, for a source that is still loading: it fires once, as soon as the
    // event loop has dealt with what is waiting, and Poll starts it again while there is more. A
    // 40 MiB file in 4 MiB pieces thus loads back to back instead of one piece per PollIntervalMs.
    LoadTimer.setSingleShot(true);
    LoadTimer.setInterval(0);
    connect(&LoadTimer, &QTimer::timeout, this, &ViewerWindow::Poll);
    if (source_->Loading())
        LoadTimer.start();
    UpdateStatus();
    Plot->setFocus();
}

ViewerWindow::~ViewerWindow() = default;

std::unique_ptr<ViewerWindow> ViewerWindow::OpenFile(const QString& path, recordfile::Refusal& refusal,
                                                    QWidget* parent)
{
    // Cleared first, so that a caller reusing the object does not see the reason of an earlier
    // attempt.
    refusal = {};
    // A parent means that a main window shares this thread, hence the smaller pieces; without one
    // the larger pieces load faster.
    std::unique_ptr<FileSource> source =
        FileSource::Open(path, refusal, parent != nullptr ? FileSource::SharedPieceBytes : FileSource::PieceBytes);
    if (!source)
        return nullptr;
    return std::make_unique<ViewerWindow>(std::move(source), parent);
}

// Tells a file that could not be read from one that was read but is not a recording, with the
// reader's reason on a second line.
QString ViewerWindow::RefusalText(const recordfile::Refusal& refusal)
{
    return (refusal.Unreadable ? QStringLiteral("Datei nicht lesbar:") : QStringLiteral("Keine Aufzeichnung:"))
           + QLatin1Char('\n') + refusal.Message;
}

void ViewerWindow::BuildLayout()
{
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(4, 4, 4, 4);
    auto* split = new QSplitter(Qt::Vertical, central);
    column->addWidget(split);

    Plot = new PlotWidget(split);
    Plot->setObjectName(QStringLiteral("plot"));
    split->addWidget(Plot);

    auto* below = new QWidget(split);
    auto* lines = new QVBoxLayout(below);
    lines->setContentsMargins(0, 0, 0, 0);
    HoverReadout = new QLabel(below);
    HoverReadout->setObjectName(QStringLiteral("hover"));
    HoverReadout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // One line of height even while empty, so that the layout does not jump as the pointer enters
    // and leaves the plot.
    HoverReadout->setMinimumHeight(HoverReadout->fontMetrics().height());
    lines->addWidget(HoverReadout);
    CursorTimes = new QLabel(below);
    CursorTimes->setObjectName(QStringLiteral("cursors"));
    CursorTimes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(CursorTimes);

    auto* tables = new QHBoxLayout;
    lines->addLayout(tables, 1);
    CursorTable = Table({QStringLiteral("Kanal"), QStringLiteral("A/V"), QStringLiteral("B/V"), QStringLiteral("B − A/V")},
                        QStringLiteral("−4,095"), below);
    CursorTable->setObjectName(QStringLiteral("cursorTable"));
    tables->addWidget(CursorTable, 2);

    auto* statsColumn = new QVBoxLayout;
    tables->addLayout(statsColumn, 5);
    auto* statsBar = new QHBoxLayout;
    statsColumn->addLayout(statsBar);
    statsBar->addWidget(new QLabel(QStringLiteral("Statistik:"), below));
    StatsRange = new QComboBox(below);
    StatsRange->setObjectName(QStringLiteral("statsRange"));
    // The order counts: UpdateStats and StatsText take index 1 as the range between the cursors
    // and the rest as the visible range.
    StatsRange->addItem(QStringLiteral("Sichtbarer Bereich"));
    StatsRange->addItem(QStringLiteral("Zwischen den Cursorn"));
    // Connected after the items are added: the first addItem changes the current index from -1 to
    // 0, which would run UpdateStats before StatsTable exists.
    connect(StatsRange, &QComboBox::currentIndexChanged, this, [this] { UpdateStats(); });
    statsBar->addWidget(StatsRange);
    statsBar->addStretch(1);
    auto* copy = new QPushButton(QStringLiteral("Kopieren"), below);
    copy->setToolTip(QStringLiteral("Die Statistik als Text mit Tabulatoren kopieren"));
    // A button with the focus would take Space as a click, and the plot would lose its keys after
    // copying.
    copy->setFocusPolicy(Qt::NoFocus);
    connect(copy, &QPushButton::clicked, this, &ViewerWindow::CopyStats);
    statsBar->addWidget(copy);
    StatsTable = Table({QStringLiteral("Kanal"), QStringLiteral("Min/V"), QStringLiteral("Max/V"),
                        QStringLiteral("Mittel/V"), QStringLiteral("Effektiv/V"), QStringLiteral("Spitze-Spitze/V"),
                        QStringLiteral("Werte")},
                       QStringLiteral("4.320.000"), below);
    StatsTable->setObjectName(QStringLiteral("statsTable"));
    statsColumn->addWidget(StatsTable, 1);

    Notes = new QLabel(below);
    Notes->setObjectName(QStringLiteral("notes"));
    Notes->setWordWrap(true);
    Notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(Notes);
    split->addWidget(below);
    // Extra height is shared three to one in favour of the plot.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    setCentralWidget(central);

    FollowState = new QLabel(this);
    statusBar()->addPermanentWidget(FollowState);
}

void ViewerWindow::BuildActions()
{
    // The slot may be a member function or a lambda. Adding the action to the window as well makes
    // its shortcut work without depending on a menu or toolbar that holds it.
    const auto action = [this](const QString& text, auto slot, const QList<QKeySequence>& keys = {}) {
        auto* a = new QAction(text, this);
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
        return a;
    };
    OpenAction = action(QStringLiteral("Aufzeichnung ö&ffnen …"), &ViewerWindow::OpenAnother, {QKeySequence::Open});
    SaveVisibleAction = action(QStringLiteral("&Sichtbaren Bereich als Text speichern …"),
                               [this] { SaveTextAs(Range::Visible); }, {QKeySequence::Save});
    SaveCursorsAction = action(QStringLiteral("Bereich zwischen den &Cursorn als Text speichern …"),
                               [this] { SaveTextAs(Range::Cursors); });
    SavePngAction = action(QStringLiteral("Als &PNG-Bild speichern …"), [this] { SavePictureAs(false); });
    SavePdfAction = action(QStringLiteral("Als P&DF speichern …"), [this] { SavePictureAs(true); });
    auto* close = action(QStringLiteral("Schl&ießen"), &QWidget::close, {QKeySequence::Close});
    // The shortcuts come from the ViewerKeys table, so a key changed there changes here too; Pause
    // gets both Space and P.
    PauseAction = action(QStringLiteral("&Pause"), &ViewerWindow::Pause, KeysOf(Action::Pause));
    PauseAction->setToolTip(QStringLiteral("Die Anzeige steht still, die Aufzeichnung läuft weiter (Leertaste)"));
    FollowAction = action(QStringLiteral("&Folgen"), &ViewerWindow::Follow, KeysOf(Action::Follow));
    FollowAction->setToolTip(QStringLiteral("Dem Ende der wachsenden Aufzeichnung folgen (F)"));
    ResetAction = action(QStringLiteral("Ansicht &zurücksetzen"), [this] { Plot->Act(Action::Reset); },
                         KeysOf(Action::Reset));
    ResetAction->setToolTip(QStringLiteral("Die ganze Aufzeichnung zeigen (Pos1, Doppelklick)"));
    CopyStatsAction = action(QStringLiteral("Statistik &kopieren"), &ViewerWindow::CopyStats, {QKeySequence::Copy});
    // These three get no shortcut of their own, because a window shortcut would take the key
    // before the plot receives it.
    auto* zoomIn = action(QStringLiteral("Vergrößern"), [this] { Plot->Act(Action::ZoomIn); });
    auto* zoomOut = action(QStringLiteral("Verkleinern"), [this] { Plot->Act(Action::ZoomOut); });
    auto* noCursors = action(QStringLiteral("Cursor entfernen"), [this] { Plot->Act(Action::NoCursors); });
    // The plot's own keys; the menu names them.
    zoomIn->setText(zoomIn->text() + QStringLiteral("\t+"));
    zoomOut->setText(zoomOut->text() + QStringLiteral("\t−"));
    noCursors->setText(noCursors->text() + QStringLiteral("\tEsc"));

    QMenu* file = menuBar()->addMenu(QStringLiteral("&Datei"));
    file->addAction(OpenAction);
    file->addSeparator();
    file->addAction(SaveVisibleAction);
    file->addAction(SaveCursorsAction);
    file->addAction(SavePngAction);
    file->addAction(SavePdfAction);
    file->addSeparator();
    file->addAction(close);
    QMenu* view = menuBar()->addMenu(QStringLiteral("&Ansicht"));
    view->addAction(PauseAction);
    view->addAction(FollowAction);
    view->addAction(ResetAction);
    view->addSeparator();
    view->addAction(zoomIn);
    view->addAction(zoomOut);
    view->addAction(noCursors);
    view->addSeparator();
    view->addAction(CopyStatsAction);

    auto* bar = addToolBar(QStringLiteral("Ansicht"));
    bar->setObjectName(QStringLiteral("viewerTools"));
    bar->setMovable(false);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->addAction(PauseAction);
    bar->addAction(FollowAction);
    bar->addAction(ResetAction);
    bar->addSeparator();
    bar->addAction(SaveVisibleAction);
    bar->addAction(SavePngAction);
}

// ---- Following ---------------------------------------------------------------

void ViewerWindow::Follow()
{
    following_ = true;
    // Moves the view at once instead of waiting for the next rows. wholeShown_ stays as it was, so
    // after a zoom the chosen span follows the end.
    FollowNow();
    UpdateStatus();
}

// Stops the view from moving and nothing else: Poll goes on refreshing the source, so the row
// count in the status bar keeps rising.
void ViewerWindow::Pause()
{
    following_ = false;
    UpdateStatus();
}

// Brings the view to the end of the rows in one of two ways, depending on whether the whole
// recording was on show.
void ViewerWindow::FollowNow()
{
    plot::View view = Plot->View();
    if (wholeShown_) {
        const plot::View whole = plot::FullView(Data());
        // Just the time span is taken over; value range, cursors and switched-off channels stay as
        // the user left them. If the full view has grown from 0–10000 ms to 0–12000 ms, T1Ms
        // becomes 12000.
        view.T0Ms = whole.T0Ms;
        view.T1Ms = whole.T1Ms;
    } else {
        view = plot::FollowEnd(view, Data());
    }
    // The reason matters: OnViewChanged leaves both flags alone for Followed, whereas Moved would
    // end the following with its first step.
    Plot->SetView(view, Change::Followed);
}

// Runs from both timers. It reads what is new, then either starts over, follows the end or redraws
// the standing view.
void ViewerWindow::Poll()
{
    const bool changed = source_->Refresh();
    // Each piece of a long file is drawn, and the window answers in between.
    if (source_->Loading())
        LoadTimer.start();
    // Unchanged rows can still come with a changed message, because FileSource waits for 8 quiet
    // refreshes before it reports an incomplete last line. Comparing with the text on show spares
    // idle polls the status update.
    if (!changed) {
        // A file that has stopped growing may now be said to end mid-line.
        if (source_->Messages().join(QLatin1Char('\n')) != Notes->text())
            UpdateStatus();
        return;
    }
    // Asked before following_, since the old view's times and cursors belong to rows that are
    // gone.
    if (source_->Restarted()) {
        // Another file under the name now: its rows are all new.
        Plot->SetRecording(&source_->Data());
    } else if (following_) {
        FollowNow();
    } else {
        // New rows may lie in the view that stands still.
        Plot->update();
        // The view itself did not change here, so no ViewChanged will bring the readouts up to
        // date.
        UpdateReadouts();
    }
    UpdateStatus();
}

// Keeps the two flags in step with what the user did. A zoom clears both; F afterwards follows
// with the zoomed span, while Home sets both and shows the whole recording, growing. Cursor,
// channel and follow changes leave the flags alone but still refresh the readouts.
void ViewerWindow::OnViewChanged(Change why)
{
    if (why == Change::Moved) {
        following_ = false;
        wholeShown_ = false;
    } else if (why == Change::Reset) {
        following_ = true;
        wholeShown_ = true;
    }
    UpdateReadouts();
    UpdateStatus();
}

// Gets nothing when the pointer has left the plot, which empties the line. UpdateReadouts calls it
// too, with the last known time.
void ViewerWindow::OnHovered(std::optional<double> ms)
{
    if (!ms) {
        HoverReadout->clear();
    } else if (IsXY(Data())) {
        // In an XY plot one axis value does not single out a row, so the point nearest to the
        // pointer is looked up, through the scales of the frame the plot was painted with.
        const plot::Frame frame = Plot->CurrentFrame();
        const QPointF at = Plot->HoverAt().value_or(QPointF());
        const auto point = NearestPoint(Data(), frame.Time, frame.Value, at.x(), at.y());
        // Without a point found the line is emptied rather than left with the previous one.
        HoverReadout->setText(point ? PointText(Data(), *point, QLocale()) : QString());
    } else {
        HoverReadout->setText(HoverText(Data(), Plot->View(), *ms, QLocale()));
    }
}

// ---- Readouts ------------------------------------------------------------------

void ViewerWindow::UpdateReadouts()
{
    UpdateCursorTable();
    UpdateStats();
    // The pointer may rest while the view or the rows change beneath it, so its text is worked out
    // again.
    OnHovered(Plot->HoverMs());
}

void ViewerWindow::UpdateCursorTable()
{
    const QLocale locale;
    const CursorReadout readout = ReadCursors(Data(), Plot->View());
    CursorTimes->setText(CursorTimesText(Data(), readout, locale));
    // The row count comes first, because an item can only be set in a row that exists; surplus
    // rows vanish with their items.
    CursorTable->setRowCount(static_cast<int>(readout.Values.size()));
    int row = 0;
    for (const CursorValue& value : readout.Values) {
        // The table row and the channel differ once a channel is missing from the list: columns 0
        // and 2 fill rows 0 and 1. Name and colour therefore go by the column.
        SetCell(CursorTable, row, 0, Data().ChannelName(value.Column), plot::ChannelColor(value.Column));
        SetCell(CursorTable, row, 1, VoltText(value.A, locale));
        SetCell(CursorTable, row, 2, VoltText(value.B, locale));
        SetCell(CursorTable, row, 3, VoltText(value.Difference, locale));
        ++row;
    }
}

// Gives the rows as a half-open range, which SaveRows expects: First 100 and End 250 are 150 rows.
// The result is empty when there is no range, as when a cursor is not set.
std::optional<RowRange> ViewerWindow::RowsOf(Range range) const
{
    if (range == Range::Cursors)
        return CursorRows(Data(), Plot->View());
    return VisibleRows(Data(), Plot->View());
}

// Computes the statistics anew for the chosen rows and the channels shown. It runs on view
// changes, on new rows and when another range is chosen.
void ViewerWindow::UpdateStats()
{
    const QLocale locale;
    const auto rows = RowsOf(StatsRange->currentIndex() == 1 ? Range::Cursors : Range::Visible);
    if (!rows) {
        StatsTable->setRowCount(0);
        return;
    }
    const auto stats = recordfile::ComputeStats(Data(), VisibleColumns(Data(), Plot->View()), rows->First, rows->End);
    StatsTable->setRowCount(static_cast<int>(stats.size()));
    int row = 0;
    for (const recordfile::ChannelStats& s : stats) {
        // A channel without a sample in the range has no minimum or mean to show: its cells get a
        // dash, while the count column still says 0.
        const bool any = s.Samples > 0;
        // Mean and RMS are shown with four decimals, the extremes with three: a mean of 1.23456
        // reads 1.2346, with the decimal sign of the locale.
        const auto volts = [&](double v, int decimals) {
            return any ? locale.toString(v, 'f', decimals) : QStringLiteral("–");
        };
        SetCell(StatsTable, row, 0, Data().ChannelName(s.Column), plot::ChannelColor(s.Column));
        SetCell(StatsTable, row, 1, volts(s.Min, 3));
        SetCell(StatsTable, row, 2, volts(s.Max, 3));
        SetCell(StatsTable, row, 3, volts(s.Mean, 4));
        SetCell(StatsTable, row, 4, volts(s.Rms, 4));
        SetCell(StatsTable, row, 5, volts(s.PeakToPeak, 3));
        SetCell(StatsTable, row, 6, locale.toString(static_cast<qlonglong>(s.Samples)));
        ++row;
    }
}

// Computed from the recording instead of read back from the table's cells, for the same range and
// channels. Without a range the text is made from an empty list.
QString ViewerWindow::StatsText() const
{
    const auto rows = RowsOf(StatsRange->currentIndex() == 1 ? Range::Cursors : Range::Visible);
    const std::vector<recordfile::ChannelStats> stats =
        rows ? recordfile::ComputeStats(Data(), VisibleColumns(Data(), Plot->View()), rows->First, rows->End)
             : std::vector<recordfile::ChannelStats>();
    return recordfile::StatsTable(Data(), stats, QLocale());
}

void ViewerWindow::CopyStats()
{
    QGuiApplication::clipboard()->setText(StatsText());
}

void ViewerWindow::UpdateStatus()
{
    // Loading comes before the other two states, so a long file shows its percentage even while
    // following_ is set.
    const QString state = source_->Loading() ? QStringLiteral("lädt … %1 %").arg(source_->LoadedPercent())
                          : following_       ? QStringLiteral("folgt dem Ende")
                                             : QStringLiteral("angehalten");
    FollowState->setText(
        QStringLiteral("%1 Zeilen   %2").arg(QLocale().toString(static_cast<qlonglong>(Data().RowCount())), state));
    // One of the two is enabled at a time. A disabled action ignores its shortcut, so a second
    // press of Space does not resume; F does.
    PauseAction->setEnabled(following_);
    FollowAction->setEnabled(!following_);
    const QStringList messages = source_->Messages();
    Notes->setText(messages.join(QLatin1Char('\n')));
    Notes->setVisible(!messages.isEmpty());
    // Setting or removing a cursor reports a view change, which leads back here and keeps this
    // action in step.
    SaveCursorsAction->setEnabled(CursorRows(Data(), Plot->View()).has_value());
}

// ---- Opening and saving --------------------------------------------------------

void ViewerWindow::OpenAnother()
{
    const QString path = AskOpenPath();
    if (path.isEmpty())
        return;
    recordfile::Refusal refusal;
    // The new window gets this window's parent, not this window, so closing this one leaves the
    // other open.
    std::unique_ptr<ViewerWindow> other = OpenFile(path, refusal, parentWidget());
    if (!other) {
        ShowError(RefusalText(refusal));
        return;
    }
    // Until release the unique_ptr owns the window. The attribute must be set before that, or
    // closing would merely hide a window that nobody deletes.
    other->setAttribute(Qt::WA_DeleteOnClose);
    other->show();
    other.release(); // closing deletes it
}

// Tells whether a path leads to the file being viewed, even when it is written differently or goes
// through a link. A recording in memory has no file to protect.
bool ViewerWindow::IsTheRecording(const QString& path) const
{
    const QString own = source_->FilePath();
    if (own.isEmpty())
        return false;
    const QFileInfo target(path);
    // canonicalFilePath is empty for a missing file. Without the exists check, a new target would
    // equal a recording deleted in the meantime, as both paths would be empty.
    return target.exists() && target.canonicalFilePath() == QFileInfo(own).canonicalFilePath();
}

// The common end of the save methods: an empty reason means success, anything else is shown
// together with the path and returned as false.
bool ViewerWindow::Saved(const QString& path, const QString& why)
{
    if (!why.isEmpty() && ShowError)
        ShowError(QStringLiteral("Die Datei \"%1\" konnte nicht geschrieben werden:\n%2").arg(path, why));
    return why.isEmpty();
}

bool ViewerWindow::SaveText(Range range, const QString& path)
{
    // The viewer only ever reads its recording.
    if (IsTheRecording(path))
        return Saved(path, QStringLiteral("Das ist die geöffnete Aufzeichnung selbst; sie wird nie überschrieben."));
    // Looked up at the time of saving, so the rows are those of the view and the cursors as they
    // now stand.
    const auto rows = RowsOf(range);
    if (!rows)
        return Saved(path, QStringLiteral("Für den Bereich zwischen den Cursorn müssen Cursor A und B gesetzt sein."));
    return Saved(path, source_->SaveRows(rows->First, rows->End, path));
}

// Paints the current view again at the plot's size on screen, instead of grabbing the widget.
QImage ViewerWindow::Picture() const
{
    QImage image(Plot->size(), QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the background is filled before painting.
    image.fill(Qt::white);
    QPainter painter(&image);
    // A copy, so that the title appears in the picture and not in the window's plot.
    plot::PlotStyle style = Plot->Style;
    style.Title = true;
    style.TitleText = source_->Name();
    plot::Paint(painter, QRectF(image.rect()), Data(), Plot->View(), style);
    return image;
}

bool ViewerWindow::SavePng(const QString& path)
{
    if (IsTheRecording(path))
        return Saved(path, QStringLiteral("Das ist die geöffnete Aufzeichnung selbst; sie wird nie überschrieben."));
    // Encoded in memory first: if that fails, the target has not been touched.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!Picture().save(&buffer, "PNG"))
        return Saved(path, QStringLiteral("Das Bild ließ sich nicht erzeugen."));
    return Saved(path, WriteWhole(path, buffer.data()));
}

bool ViewerWindow::SavePdf(const QString& path)
{
    if (IsTheRecording(path))
        return Saved(path, QStringLiteral("Das ist die geöffnete Aufzeichnung selbst; sie wird nie überschrieben."));
    // QSaveFile collects the output in a temporary file, so the early return below leaves an
    // existing target as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Saved(path, file.errorString());
    {
        // The inner block ends the painter and then the writer, which completes the PDF. Both must
        // be gone before commit, or the file would lack its end.
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Landscape);
        writer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
        // Screen units, so that fonts and lines keep their size against the plot.
        writer.setResolution(96);
        writer.setTitle(source_->Name());
        writer.setCreator(QStringLiteral("Tervu 8x12bit"));
        QPainter painter(&writer);
        plot::PlotStyle style = Plot->Style;
        style.Title = true;
        style.TitleText = source_->Name();
        plot::Paint(painter, QRectF(0, 0, writer.width(), writer.height()), Data(), Plot->View(), style);
    }
    // A write that failed while painting also surfaces here, since commit refuses to replace the
    // target after an error.
    if (!file.commit())
        return Saved(path, file.errorString());
    return true;
}

// Takes off the last extension alone: lauf.3.txt with -cursor.txt becomes lauf.3-cursor.txt. The
// added part keeps a text suggestion from being the recording's own name.
QString ViewerWindow::SuggestedName(const QString& suffix) const
{
    const QString stem = source_->FilePath().isEmpty() ? QStringLiteral("zeit-diagramm")
                                                       : QFileInfo(source_->FilePath()).completeBaseName();
    return stem + suffix;
}

void ViewerWindow::SaveTextAs(Range range)
{
    const QString path = AskSavePath(QStringLiteral("Als Text speichern"),
                                     SuggestedName(range == Range::Visible ? QStringLiteral("-ausschnitt.txt")
                                                                           : QStringLiteral("-cursor.txt")),
                                     QStringLiteral("Text (*.txt);;Alle Dateien (*)"));
    // The result can be ignored, as SaveText has already shown a failure.
    if (!path.isEmpty())
        SaveText(range, path);
}

void ViewerWindow::SavePictureAs(bool pdf)
{
    const QString path = AskSavePath(pdf ? QStringLiteral("Als PDF speichern") : QStringLiteral("Als Bild speichern"),
                                     SuggestedName(pdf ? QStringLiteral(".pdf") : QStringLiteral(".png")),
                                     pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("PNG-Bild (*.png)"));
    if (path.isEmpty())
        return;
    if (pdf)
        SavePdf(path);
    else
        SavePng(path);
}

} // namespace tervu::viewer
