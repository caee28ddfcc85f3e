#include "program/ViewerHooks.h"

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

constexpr int OpenTries = 20;
constexpr unsigned long OpenRetryMs = 250;

void Refused(QWidget* parent, const QString& refusal)
{
    QMessageBox::warning(parent, QStringLiteral("Tervu 8x12bit"), refusal);
}

} // namespace

void ConnectViewer(TForm1& form)
{
    form.OpenRecording = [&form](const QString& path) {
        QString refusal;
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

int ViewAlone(const QString& path)
{
    QString refusal;
    bool mayGrow = false;
    std::unique_ptr<viewer::ViewerWindow> window = viewer::ViewerWindow::OpenFile(path, refusal, nullptr, &mayGrow);
    // Started beside a --record that has only just made its file: its
    // header comes within moments.
    for (int tries = 0; !window && mayGrow && tries < OpenTries; ++tries) {
        QThread::msleep(OpenRetryMs);
        window = viewer::ViewerWindow::OpenFile(path, refusal, nullptr, &mayGrow);
    }
    if (!window) {
        std::fputs(QStringLiteral("tervu12: %1\n").arg(refusal).toLocal8Bit().constData(), stderr);
        // Opened from a file manager nobody sees the error output.
        Refused(nullptr, refusal);
        return 2;
    }
    window->show();
    return QApplication::exec();
}

} // namespace tervu::program
