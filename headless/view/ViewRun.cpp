// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/view/ViewRun.h"

#include "link/ConsoleText.h"

#include "plot/PlotPainter.h"
#include "recordfile/RecordFile.h"
#include "recordfile/Statistics.h"
#include "settings/FileName.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#ifndef _WIN32
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace tervu::headless {

namespace {

constexpr int PngWidth = 1600;
constexpr int PngHeight = 900;
// The PDF's user units: a pixel at 96 dpi keeps the plot's proportions
// those of the PNG; its lines stay vector lines.
constexpr int PdfResolution = 96;

// Through the program's one writer: a console gets characters, a file or a
// pipe UTF-8, and nothing from a file name reaches a terminal as a control.
void PrintErr(const QString& text)
{
    link::WriteText(stderr, link::Printable(text.toStdString(), "\n"));
}

// Status 2 for options that do not fit together; nothing has been read or written by then.
int Usage(const QString& error)
{
    PrintErr(QStringLiteral("tervu12: %1\nTry 'tervu12 --help'.\n").arg(error));
    return 2;
}

// Paths are names as settings/FileName.h keeps them: on Linux their bytes,
// which Qt's file classes would not give back for a name that is not UTF-8.
#ifndef _WIN32
std::optional<struct stat> StatOf(const QString& path)
{
    // stat follows symbolic links, so the helpers below judge the file a link leads to. A link
    // that leads nowhere counts as not existing.
    struct stat st {};
    if (::stat(settings::FileNameBytes(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// The same file, by what it is rather than by how it is named.
bool SameFile(const QString& a, const QString& b)
{
    const auto sa = StatOf(a);
    const auto sb = StatOf(b);
    // A path that cannot be looked up matches nothing, so an output not yet there is never taken
    // for the recording. Hard links and links to the recording do match.
    return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

bool Exists(const QString& path)
{
    return StatOf(path).has_value();
}

bool IsRegular(const QString& path)
{
    const auto st = StatOf(path);
    return st && S_ISREG(st->st_mode);
}

// What QSaveFile does, by the name's bytes: a new file beside the target
// (through symbolic links, beside the file they lead to), renamed over it on
// commit, removed otherwise; an existing file's mode is kept.
class SaveFile {
public:
    explicit SaveFile(const QString& path) : target_(settings::FileNameBytes(path))
    {
        // Link by link, so that a link to a file not yet there still names it.
        struct stat st {};
        // A relative link counts from the directory of the link: "out/a.csv" leading to "b.csv"
        // becomes "out/b.csv". The bound of 40 ends a circle of links.
        for (int hops = 0; hops < 40 && ::lstat(target_.constData(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
            // One byte more than the link's length, so that a result filling the buffer shows the
            // link grew in between and was cut. Some file systems report length 0 for links, hence
            // the fixed size.
            QByteArray link(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
            const ssize_t n = ::readlink(target_.constData(), link.data(), static_cast<std::size_t>(link.size()));
            if (n <= 0 || n >= link.size())
                break;
            link.truncate(n);
            const qsizetype slash = target_.lastIndexOf('/');
            target_ = link.startsWith('/') || slash < 0 ? link : target_.left(slash + 1) + link;
        }
    }
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    // A name still in temp_ means commit() did not get through, so the partial file goes and the
    // target stays as it was.
    ~SaveFile()
    {
        if (!temp_.isEmpty())
            ::unlink(temp_.constData());
    }
    QIODevice& Device() { return file_; }
    QString errorString() const { return error_.isEmpty() ? file_.errorString() : error_; }

    // The mode is ignored, the file being write-only in any case; the parameter lets WriteFile
    // call both SaveFile classes alike.
    bool open(QIODevice::OpenMode)
    {
        int fd = -1;
        for (int n = 0; fd < 0 && n < 100; ++n) {
            // Beside the target, since rename cannot cross file systems. O_EXCL refuses a name
            // already taken, and the next number is tried; any other error ends the search, as
            // another number would not help.
            temp_ = target_ + ".tervu-" + QByteArray::number(::getpid()) + "-" + QByteArray::number(n);
            fd = ::open(temp_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            // No file was created under this name, so the destructor must not remove what may
            // belong to someone else.
            temp_.clear();
            return Failed();
        }
        struct stat st {};
        // A new file keeps 0666 less the umask; an existing target passes on its permission bits,
        // which the rename would otherwise lose.
        if (::stat(target_.constData(), &st) == 0)
            ::fchmod(fd, st.st_mode & 07777);
        // From here file_ owns the descriptor and closes it. If it does not take it, it is closed
        // by hand, and temp_ stays set so that the destructor removes the file.
        if (!file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
        return true;
    }
    bool commit()
    {
        // The data must be on the disk before the rename, or a crash could leave the target's name
        // on an empty or partial file.
        if (!file_.flush() || ::fsync(file_.handle()) != 0)
            return Failed();
        file_.close();
        if (::rename(temp_.constData(), target_.constData()) != 0)
            return Failed();
        // The temporary name is gone now; clearing it turns the destructor's removal off.
        temp_.clear();
        return true;
    }

private:
    // Reads errno, so it has to come right after the call that failed. The text it stores takes
    // precedence over file_'s own in errorString().
    bool Failed()
    {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QByteArray target_;
    // Empty while there is no temporary file to remove.
    QByteArray temp_;
    QFile file_;
    QString error_;
};
#else
bool SameFile(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    // The canonical path is empty for a file that does not exist; without the first test two
    // missing files would count as the same.
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

bool Exists(const QString& path)
{
    return QFileInfo::exists(path);
}

bool IsRegular(const QString& path)
{
    return QFileInfo(path).isFile();
}

class SaveFile : public QSaveFile {
public:
    using QSaveFile::QSaveFile;
    QIODevice& Device() { return *this; }
};
#endif

// Refuses an output that would replace the recording or, without
// --overwrite, any file.
QString CheckTarget(const char* option, const QString& path, const QString& input, bool overwrite)
{
    const QString shown = settings::ShownFileName(path);
    // Comes before the overwrite test, so --overwrite does not permit replacing the recording
    // either.
    if (SameFile(path, input))
        return QStringLiteral("%1: %2 is the recording being read").arg(QLatin1String(option), shown);
    const bool exists = Exists(path);
    if (exists && !overwrite)
        return QStringLiteral("%1: %2 exists; give --overwrite to replace it").arg(QLatin1String(option), shown);
    // Replacing works by rename, which would put a plain file in the place of a device or a pipe.
    if (exists && !IsRegular(path))
        return QStringLiteral("%1: %2 is not a regular file").arg(QLatin1String(option), shown);
    return {};
}

// Runs open, write and commit in that order and stops at the first that fails; without a commit
// the target is left alone. write gets the device and may explain a failure in error; if it leaves
// that empty, the file's own error is shown.
template <typename Write>
int WriteFile(const QString& option, const QString& path, Write write)
{
    SaveFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly) || !write(file.Device(), error) || !file.commit()) {
        if (error.isEmpty())
            error = file.errorString();
        PrintErr(QStringLiteral("tervu12: %1: cannot write %2: %3\n").arg(option, settings::ShownFileName(path), error));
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
    // Exactly one output: none and two are both refused, before the recording is opened.
    if (outputs != 1)
        return Usage(QStringLiteral("--view needs one of --png, --pdf, --output and --stats"));
    // With --stats this falls through to "--output" and an empty target, neither of which is used
    // then.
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
    // These messages do not end the run; it goes on with what was read.
    for (const QString& message : file->Report().Messages(settings::ShownFileName(request.File)))
        PrintErr(QStringLiteral("tervu12: %1\n").arg(message));
    const recordfile::Recording& recording = file->Data();
    const bool xy = recording.GetKind() == recordfile::Kind::XY;
    if (xy && (plan->FromMs || plan->ToMs)) {
        PrintErr(QStringLiteral("tervu12: %1: an X-Y export has no times for --from and --to\n").arg(settings::ShownFileName(request.File)));
        return 2;
    }

    std::vector<int> columns;
    std::uint8_t shown = 0;
    // The plan counts by channel number, the view by column. With channels 1, 3 and 5 recorded and
    // --channels 3,5 the plan's mask is 0x14, columns becomes 1 and 2, and shown becomes binary
    // 110.
    for (int c = 0; c < recording.ChannelCount(); ++c)
        if ((plan->Channels >> (recording.ChannelNumber(c) - 1)) & 1u) {
            columns.push_back(c);
            shown = static_cast<std::uint8_t>(shown | (1u << c));
        }
    if (columns.empty()) {
        PrintErr(QStringLiteral("tervu12: %1: has none of the channels --channels names\n").arg(settings::ShownFileName(request.File)));
        return 2;
    }

    plot::View view = plot::FullView(recording);
    view.Channels = shown;
    if (!xy) {
        if (plan->FromMs)
            view.T0Ms = *plan->FromMs;
        if (plan->ToMs)
            view.T1Ms = *plan->ToMs;
        // A --from at or past the end of the recording would leave a window without width. With an
        // end at 60000 ms, --from 70 shows 70000 to 71000 ms.
        if (plan->FromMs && !plan->ToMs && view.T1Ms <= view.T0Ms)
            view.T1Ms = view.T0Ms + 1000;
    }
    // Rows with times from --from to --to, both included.
    std::int64_t first = 0;
    std::int64_t end = recording.RowCount();
    if (plan->FromMs)
        first = recording.LowerBound(static_cast<std::int64_t>(std::ceil(*plan->FromMs)));
    // Row times are whole milliseconds: --to 12.5 looks for 12501, so a row at 12500 is still
    // inside. --from rounds up, so that no earlier row slips in.
    if (plan->ToMs)
        end = recording.LowerBound(static_cast<std::int64_t>(std::floor(*plan->ToMs)) + 1);
    // A range that holds no rows becomes empty instead of negative.
    end = std::max(first, end);

    if (request.Stats) {
        const QLocale locale = output.UserLocale ? QLocale() : QLocale::c();
        const QString table =
            recordfile::StatsTable(recording, recordfile::ComputeStats(recording, columns, first, end), locale);
        std::fputs(table.toUtf8().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!output.Output.isEmpty())
        return WriteFile(QStringLiteral("--output"), output.Output, [&](QIODevice& f, QString& why) {
            return file->WriteRows(first, end, f, why);
        });

    // Fonts need a Qt Gui application; where no platform is named, the
    // offscreen one, which needs no display.
    {
#ifndef _WIN32
        // Must be set before the application object is made, which reads it. A platform the user
        // has named is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        // QGuiApplication keeps the reference to argc, which is why RunView takes it by reference:
        // it must outlive the object.
        app = std::make_unique<QGuiApplication>(argc, argv);
    }

    plot::PlotStyle style;
    style.Font = QGuiApplication::font();
    style.Title = true;
    style.TitleText = QFileInfo(settings::ShownFileName(request.File)).fileName();
    if (!request.Png.isEmpty()) {
        QImage image(PngWidth, PngHeight, QImage::Format_RGB32);
        {
            // The inner block ends the painter before the image is saved.
            QPainter painter(&image);
            plot::Paint(painter, QRectF(0, 0, PngWidth, PngHeight), recording, view, style);
        }
        return WriteFile(QStringLiteral("--png"), request.Png, [&](QIODevice& f, QString&) {
            return image.save(&f, "PNG");
        });
    }
    return WriteFile(QStringLiteral("--pdf"), request.Pdf, [&](QIODevice& f, QString& why) {
        QPdfWriter writer(&f);
        writer.setResolution(PdfResolution);
        // A4 landscape less 10 mm on each side leaves 277 by 190 mm, at 96 dpi about 1047 by 718
        // units. Resolution and layout are set before the painter begins, as the first page takes
        // them.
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
        // The painter's origin is the corner inside the margins, so the plot starts at 0,0 and not
        // at the page rectangle's own offset.
        plot::Paint(painter, QRectF(0, 0, page.width(), page.height()), recording, view, style);
        // Ending the painter writes the rest of the PDF to the device, so it has to happen before
        // WriteFile commits.
        return painter.end();
    });
}

} // namespace tervu::headless
