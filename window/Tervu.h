// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the live overview, the time recording and the X-Y
// recording pages. Handlers stay thin; the recording logic lives in
// TimeRecording and XYRecording, the port's choice and state in
// PortSession.
#pragma once

#include "settings/AppSettings.h"
#include "window/LinkRunner.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QToolButton;

namespace tervu::controls {
class TAnal;
class TDiagram;
} // namespace tervu::controls

namespace tervu::recording {
class TimeRecording;
class XYRecording;
} // namespace tervu::recording

namespace tervu::window {
class PortSession;
class DiagramPlotter;
} // namespace tervu::window

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // The link runs inline, every handler complete on return: for tests and
    // tools. The program passes a LinkThread.
    explicit TForm1(tervu::settings::AppSettings settings, QWidget* parent = nullptr);
    TForm1(tervu::settings::AppSettings settings, std::unique_ptr<tervu::window::LinkRunner> link,
           QWidget* parent = nullptr);
    ~TForm1() override;

    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Event handlers, public so that tests can drive them as the window would.
    void FormCreate();
    void FormShow();
    void FormDestroy();
    // The link's thread ended, the port closed and a port that opened
    // meanwhile remembered; the first call only. At the end of a Windows
    // session the process is ended as soon as the session's message is
    // answered, before the window is destroyed.
    void EndLink();
    void COM1Click();
    void COM2Click();
    void COM3Click();
    void Timer1Timer();
    void PageControl1Change();

    void timeytChange();
    void YTBUTTONClick();
    void yttimerTimer();
    void CH1Click();
    void ytdiagramPainted();
    void SpeedButton1Click();

    void CHXChange();
    void CHYChange();
    void XYTIMEChange();
    void Button2Click();
    void xytimerTimer();
    void xydiagramPainted();
    void SpeedButton3Click();

    // Controls, named as in the window layout.
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QTimer Timer1;
    QTimer yttimer;
    QTimer xytimer;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* portstatus = nullptr; // right of the title: what is wrong with the port
    QGroupBox* GroupBox1 = nullptr;
    std::array<QRadioButton*, 3> COM{};
    QGroupBox* GroupBox2 = nullptr;
    std::array<QFrame*, 8> Panels{};
    std::array<tervu::controls::TAnal*, 8> Anal{};
    std::array<QProgressBar*, 8> ProgressBar{};

    QWidget* Panel3 = nullptr;
    QPushButton* YTBUTTON = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QComboBox* timeyt = nullptr;
    std::array<QCheckBox*, 8> CH{};
    tervu::controls::TDiagram* ytdiagram = nullptr;

    QWidget* Panel8 = nullptr;
    QWidget* Panel2 = nullptr;
    QFrame* Shape2 = nullptr;
    QPushButton* Button2 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QSlider* CHX = nullptr;
    QSlider* CHY = nullptr;
    QSlider* XYTIME = nullptr;
    QProgressBar* xygauge = nullptr;
    tervu::controls::TDiagram* xydiagram = nullptr;

    // Saving what a recording page holds. The dialogs are hooks, so that
    // tests can answer them.
    enum class RecordingPage { Time, XY };
    std::function<QString(const QString& caption, const QString& suggestedName, const QString& filter)> AskSavePath;
    std::function<void(const QString& message)> ShowSaveError;
    QString ExportText(RecordingPage page) const;
    bool SaveText(RecordingPage page, const QString& path);
    bool SavePicture(RecordingPage page, const QString& path);
    void SaveTextAs(RecordingPage page);
    void SavePictureAs(RecordingPage page);

    // The viewer, a window of its own beside this one, which the program
    // connects: Ctrl+O ("Aufzeichnung öffnen …") asks for a file and hands
    // it to OpenRecording; the time page's "In der Ansicht öffnen" calls
    // ViewTimeRecording, which follows the page's recording through the two
    // signals below. AskOpenPath is a hook, so that tests can answer it.
    std::function<void(const QString& path)> OpenRecording;
    std::function<void()> ViewTimeRecording;
    std::function<QString()> AskOpenPath;
    void OpenRecordingAs();

    // The Com buttons' port: its choice, its state, its menus and hints.
    // The program gives it the machine's ports before the window is shown.
    tervu::window::PortSession& Ports() { return *ports_; }

    const tervu::settings::AppSettings& Settings() const { return settings_; }
    // To look at only: the recordings take their readings from the link's
    // answers, through the handlers.
    const tervu::recording::TimeRecording& TimeRec() const { return *timeRecording_; }
    const tervu::recording::XYRecording& XYRec() const { return *xyRecording_; }
    // A port opened and no line request failed on it since.
    bool PortWorks() const;

signals:
    // The time page began a recording (its samples so far are gone).
    void TimeRecordingStarted();
    // The time page stored TimeRec().Record(index).
    void TimeSampleStored(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildOverviewPage();
    void BuildTimePage();
    void BuildXYPage();
    void FitToDesignSize();
    void AddSaveActions(QWidget* page, tervu::controls::TDiagram* diagram, RecordingPage which);
    tervu::controls::TDiagram* DiagramOf(RecordingPage page) const;
    bool Saved(const QString& path, const QString& why);
    void StartTimer1IfActive();
    void SyncTimeControls();
    void SyncXYControls();

    // One per timer: a tick whose previous batch is still out is skipped, and
    // an answer from an older epoch (before a stop, a page switch, a channel
    // change ...) is dropped. AskLink is the one way a timer asks the link.
    struct Batches {
        bool Busy = false;
        unsigned Epoch = 0;
        // Marks a batch as out; the epoch it belongs to.
        unsigned Ask()
        {
            Busy = true;
            return Epoch;
        }
        // The batch is back; whether its answer still counts.
        bool Answered(unsigned epoch)
        {
            Busy = false;
            return epoch == Epoch;
        }
    };

    // Posts take(stop) to the link unless the batch before is still out, and
    // answer(value, failed) back on this thread if it still counts. failed:
    // a line request of the batch failed; that marks the port lost first,
    // whether the answer counts or not.
    template <typename Take, typename Answer>
    void AskLink(Batches& batches, Take take, Answer answer);

    tervu::settings::AppSettings settings_;
    std::unique_ptr<tervu::window::LinkRunner> link_;
    Batches overview_;
    Batches timeBatches_;
    Batches xyBatches_;
    std::unique_ptr<tervu::window::PortSession> ports_;
    int timer1Interval_ = 50;
    bool shown_ = false;
    std::unique_ptr<tervu::window::DiagramPlotter> ytPlotter_;
    std::unique_ptr<tervu::window::DiagramPlotter> xyPlotter_;
    std::unique_ptr<tervu::recording::TimeRecording> timeRecording_;
    std::unique_ptr<tervu::recording::XYRecording> xyRecording_;
};
