#include "headless/view/ViewRun.h"

#include "plot/PlotPainter.h"
#include "recordfile/RecordFile.h"
#include "recordfile/Statistics.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <cmath>
#include <cstdio>
#include <memory>

namespace tervu::headless {

namespace {

constexpr int PngWidth = 1600;
constexpr int PngHeight = 900;
// The PDF's user units: a pixel at 96 dpi keeps the plot's proportions
// those of the PNG; its lines stay vector lines.
constexpr int PdfResolution = 96;

void PrintErr(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

int Usage(const QString& error)
{
    PrintErr(QStringLiteral("tervu12: %1\nTry 'tervu12 --help'.\n").arg(error));
    return 2;
}

// The same file, by what it is rather than by how it is named.
bool SameFile(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// Refuses an output that would replace the recording or, without
// --overwrite, any file.
QString CheckTarget(const char* option, const QString& path, const QString& input, bool overwrite)
{
    if (SameFile(path, input))
        return QStringLiteral("%1: %2 is the recording being read").arg(QLatin1String(option), path);
    const QFileInfo info(path);
    if (info.exists() && !overwrite)
        return QStringLiteral("%1: %2 exists; give --overwrite to replace it").arg(QLatin1String(option), path);
    if (info.exists() && !info.isFile())
        return QStringLiteral("%1: %2 is not a regular file").arg(QLatin1String(option), path);
    return {};
}

template <typename Write>
int WriteFile(const QString& option, const QString& path, Write write)
{
    QSaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly) || !write(file, error) || !file.commit()) {
        if (error.isEmpty())
            error = file.errorString();
        PrintErr(QStringLiteral("tervu12: %1: cannot write %2: %3\n").arg(option, path, error));
        return 1;
    }
    return 0;
}

} // namespace

int RunView(const ViewRequest& request, const ViewOutput& output, int& argc, char** argv)
{
    // Reading and cutting need no application object; the picture's is made
    // only once the file has been read.
    std::unique_ptr<QCoreApplication> app;
    QString error;
    const std::optional<ViewPlan> plan = MakeViewPlan(request, error);
    if (!plan)
        return Usage(error);
    const int outputs = (request.Png.isEmpty() ? 0 : 1) + (request.Pdf.isEmpty() ? 0 : 1) +
                        (output.Output.isEmpty() ? 0 : 1) + (request.Stats ? 1 : 0);
    if (outputs != 1)
        return Usage(QStringLiteral("--view needs one of --png, --pdf, --output and --stats"));
    const char* option = !request.Png.isEmpty() ? "--png" : !request.Pdf.isEmpty() ? "--pdf" : "--output";
    const QString target = !request.Png.isEmpty() ? request.Png : !request.Pdf.isEmpty() ? request.Pdf : output.Output;
    if (!request.Stats) {
        error = CheckTarget(option, target, request.File, output.Overwrite);
        if (!error.isEmpty()) {
            PrintErr(QStringLiteral("tervu12: %1\n").arg(error));
            return 2;
        }
    }

    recordfile::Refusal refusal;
    const std::unique_ptr<recordfile::RecordFile> file = recordfile::RecordFile::Open(request.File, refusal);
    if (!file) {
        PrintErr(QStringLiteral("tervu12: %1\n").arg(refusal.Message));
        return 2;
    }
    for (const QString& message : file->Report().Messages(request.File))
        PrintErr(QStringLiteral("tervu12: %1\n").arg(message));
    const recordfile::Recording& recording = file->Data();
    const bool xy = recording.GetKind() == recordfile::Kind::XY;
    if (xy && (plan->FromMs || plan->ToMs)) {
        PrintErr(QStringLiteral("tervu12: %1: an X-Y export has no times for --from and --to\n").arg(request.File));
        return 2;
    }

    std::vector<int> columns;
    std::uint8_t shown = 0;
    for (int c = 0; c < recording.ChannelCount(); ++c)
        if ((plan->Channels >> (recording.ChannelNumber(c) - 1)) & 1u) {
            columns.push_back(c);
            shown = static_cast<std::uint8_t>(shown | (1u << c));
        }
    if (columns.empty()) {
        PrintErr(QStringLiteral("tervu12: %1: has none of the channels --channels names\n").arg(request.File));
        return 2;
    }

    plot::View view = plot::FullView(recording);
    view.Channels = shown;
    if (!xy) {
        if (plan->FromMs)
            view.T0Ms = *plan->FromMs;
        if (plan->ToMs)
            view.T1Ms = *plan->ToMs;
        if (plan->FromMs && !plan->ToMs && view.T1Ms <= view.T0Ms)
            view.T1Ms = view.T0Ms + 1000;
    }
    // Rows with times from --from to --to, both included.
    std::int64_t first = 0;
    std::int64_t end = recording.RowCount();
    if (plan->FromMs)
        first = recording.LowerBound(static_cast<std::int64_t>(std::ceil(*plan->FromMs)));
    if (plan->ToMs)
        end = recording.LowerBound(static_cast<std::int64_t>(std::floor(*plan->ToMs)) + 1);
    end = std::max(first, end);

    if (request.Stats) {
        const QLocale locale = output.UserLocale ? QLocale() : QLocale::c();
        const QString table =
            recordfile::StatsTable(recording, recordfile::ComputeStats(recording, columns, first, end), locale);
        std::fputs(table.toUtf8().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!output.Output.isEmpty())
        return WriteFile(QStringLiteral("--output"), output.Output, [&](QSaveFile& f, QString& why) {
            return file->WriteRows(first, end, f, why);
        });

    // Fonts need a Qt Gui application; where no platform is named, the
    // offscreen one, which needs no display.
    {
#ifndef _WIN32
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        app = std::make_unique<QGuiApplication>(argc, argv);
    }

    plot::PlotStyle style;
    style.Font = QGuiApplication::font();
    style.Title = true;
    style.TitleText = QFileInfo(request.File).fileName();
    if (!request.Png.isEmpty()) {
        QImage image(PngWidth, PngHeight, QImage::Format_RGB32);
        {
            QPainter painter(&image);
            plot::Paint(painter, QRectF(0, 0, PngWidth, PngHeight), recording, view, style);
        }
        return WriteFile(QStringLiteral("--png"), request.Png, [&](QSaveFile& f, QString&) {
            return image.save(&f, "PNG");
        });
    }
    return WriteFile(QStringLiteral("--pdf"), request.Pdf, [&](QSaveFile& f, QString& why) {
        QPdfWriter writer(&f);
        writer.setResolution(PdfResolution);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10),
                                         QPageLayout::Millimeter));
        writer.setTitle(style.TitleText);
        writer.setCreator(QStringLiteral("tervu12"));
        QPainter painter;
        if (!painter.begin(&writer)) {
            why = QStringLiteral("the PDF could not be started");
            return false;
        }
        const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
        plot::Paint(painter, QRectF(0, 0, page.width(), page.height()), recording, view, style);
        return painter.end();
    });
}

} // namespace tervu::headless
