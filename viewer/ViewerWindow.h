// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer window: one recording, its plot, the hover and cursor readouts,
// the statistics table, following a growing recording, and saving a range,
// a PNG or a PDF. German texts, like the main window.
#pragma once

#include "viewer/PlotWidget.h"
#include "viewer/ViewerSource.h"

#include <QImage>
#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QTableWidget;

namespace tervu::viewer {

// How often a growing recording is looked at: a new row is in the view
// within a second.
inline constexpr int PollIntervalMs = 250;

class ViewerWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit ViewerWindow(std::unique_ptr<ViewerSource> source, QWidget* parent = nullptr);
    ~ViewerWindow() override;

    // A viewer of the file; nullptr and the reader's refusal when it is not a
    // recording (refusal.MayGrow: the file is empty or its header half
    // written, as a recording whose writer has just begun). With a parent
    // (the main window) a long file comes in smaller pieces.
    static std::unique_ptr<ViewerWindow> OpenFile(const QString& path, recordfile::Refusal& refusal,
                                                  QWidget* parent = nullptr);
    // A refusal as the message box shows it: a German line saying what is
    // wrong, the reader's precise line (as the error output has it) beneath.
    static QString RefusalText(const recordfile::Refusal& refusal);

    ViewerSource& Source() { return *source_; }
    const recordfile::Recording& Data() const { return source_->Data(); }

    // Following: the view keeps to the end of a growing recording.
    bool Following() const { return following_; }
    void Follow();
    void Pause();
    // Takes in what was added to the recording; the timer calls it.
    void Poll();

    enum class Range { Visible, Cursors };
    // The rows a save or the statistics take; nothing for the cursors'
    // range while a cursor is missing.
    std::optional<RowRange> RowsOf(Range range) const;
    bool SaveText(Range range, const QString& path);
    bool SavePng(const QString& path);
    bool SavePdf(const QString& path);
    // The plot as the PNG has it: at its size on the screen, with the file name above.
    QImage Picture() const;
    // The statistics table as tab-separated text, as the copy puts it on the clipboard.
    QString StatsText() const;
    void CopyStats();

    // Dialogs as hooks, so that tests can answer them.
    std::function<QString(const QString& caption, const QString& suggestedName, const QString& filter)> AskSavePath;
    std::function<QString()> AskOpenPath;
    std::function<void(const QString& message)> ShowError;

    PlotWidget* Plot = nullptr;
    QLabel* HoverReadout = nullptr;
    QLabel* CursorTimes = nullptr;
    QTableWidget* CursorTable = nullptr;  // per visible channel: A, B, B − A
    QComboBox* StatsRange = nullptr;       // Range's order
    QTableWidget* StatsTable = nullptr;
    QLabel* Notes = nullptr;               // what the reader said about the file
    QLabel* FollowState = nullptr;
    QAction* OpenAction = nullptr;
    QAction* PauseAction = nullptr;
    QAction* FollowAction = nullptr;
    QAction* ResetAction = nullptr;
    QAction* SaveVisibleAction = nullptr;
    QAction* SaveCursorsAction = nullptr;
    QAction* SavePngAction = nullptr;
    QAction* SavePdfAction = nullptr;
    QAction* CopyStatsAction = nullptr;
    QTimer PollTimer;
    QTimer LoadTimer; // at once again while a long file comes in pieces

private:
    void BuildActions();
    void BuildLayout();
    void OnViewChanged(Change why);
    void OnHovered(std::optional<double> ms);
    void FollowNow();
    void UpdateReadouts();
    void UpdateCursorTable();
    void UpdateStats();
    void UpdateStatus();
    void OpenAnother();
    void SaveTextAs(Range range);
    void SavePictureAs(bool pdf);
    bool Saved(const QString& path, const QString& why);
    bool IsTheRecording(const QString& path) const;
    QString SuggestedName(const QString& suffix) const;

    std::unique_ptr<ViewerSource> source_;
    bool following_ = true;
    bool wholeShown_ = true; // following keeps the whole recording in view
};

} // namespace tervu::viewer
