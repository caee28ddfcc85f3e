// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/ViewerHooks.h"

#include "controls/Colors.h"
#include "link/ConsoleText.h"
#include "recording/TimeRecording.h"
#include "viewer/ViewerWindow.h"
#include "window/Tervu.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <memory>

namespace tervu::program {

namespace {

void Show(std::unique_ptr<viewer::ViewerWindow> window)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window.release(); // closing it, or the main window, deletes it
}

void Refused(QWidget* parent, const recordfile::Refusal& refusal)
{
    QMessageBox::warning(parent, QStringLiteral("Tervu 8x12bit"), viewer::ViewerWindow::RefusalText(refusal));
}

} // namespace

void ConnectViewer(TForm1& form)
{
    form.OpenRecording = [&form](const QString& path) {
        recordfile::Refusal refusal;
        std::unique_ptr<viewer::ViewerWindow> window = viewer::ViewerWindow::OpenFile(path, refusal, &form);
        if (!window)
            return Refused(&form, refusal);
        Show(std::move(window));
    };
    form.ViewTimeRecording = [&form] {
        // The page's samples so far, then each as it is stored, until the
        // page starts another recording (which forgets this one).
        auto recording = std::make_shared<recordfile::Recording>();
        const recording::TimeRecording& page = form.TimeRec();
        for (int i = 0; i < page.SampleCount(); ++i)
            recording->Append(page.Record(i).ElapsedMs, page.Record(i).Reading);
        auto window = std::make_unique<viewer::ViewerWindow>(
            std::make_unique<viewer::MemorySource>(recording, QStringLiteral("Zeit-Diagramm")), &form);
        auto* feed = new QObject(window.get());
        QObject::connect(&form, &TForm1::TimeSampleStored, feed, [&form, recording](int index) {
            const recording::TimeRecord& record = form.TimeRec().Record(index);
            recording->Append(record.ElapsedMs, record.Reading);
        });
        QObject::connect(&form, &TForm1::TimeRecordingStarted, feed, [feed] { delete feed; });
        Show(std::move(window));
    };
}

std::unique_ptr<viewer::ViewerWindow> OpenAlone(const QString& path, recordfile::Refusal& refusal,
                                                const std::function<void()>& wait)
{
    // As the main window does: its colours were chosen against a light
    // desktop. Set for the application before the window (and any message
    // box) is made, so that they take it.
    QApplication::setPalette(controls::LightPalette());
    std::unique_ptr<viewer::ViewerWindow> window = viewer::ViewerWindow::OpenFile(path, refusal);
    for (int tries = 0; !window && refusal.MayGrow && tries < OpenTries; ++tries) {
        wait();
        window = viewer::ViewerWindow::OpenFile(path, refusal);
    }
    return window;
}

int ViewAlone(const QString& path)
{
    recordfile::Refusal refusal;
    std::unique_ptr<viewer::ViewerWindow> window =
        OpenAlone(path, refusal, [] { QThread::msleep(OpenRetryMs); });
    if (!window) {
        link::WriteText(stderr, link::Printable(QStringLiteral("tervu12: %1\n").arg(refusal.Message).toStdString(), "\n"));
        // Opened from a file manager nobody sees the error output.
        Refused(nullptr, refusal);
        return 2;
    }
    window->show();
    return QApplication::exec();
}

} // namespace tervu::program
