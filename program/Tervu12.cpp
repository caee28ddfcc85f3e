// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/Tervu12.h"

#include "settings/AppSettings.h"
#include "program/CommandLine.h"
#include "program/ConsoleAttach.h"
#include "window/LinkRunner.h"
#include "program/SetUpLink.h"
#include "program/StandardStreams.h"
#include "program/ViewerHooks.h"
#include "window/NoDisplay.h"
#include "settings/PortChoice.h"
#include "headless/Recorder.h"
#include "headless/StopRequest.h"
#include "headless/view/ViewRun.h"
#include "settings/FileName.h"
#include "settings/SettingsKeys.h"
#include "window/PortSession.h"
#include "window/Tervu.h"
#include "link/ConsoleText.h"
#include "link/ProgramArguments.h"
#include "link/ReadOnce.h"
#include "link/ports/PortList.h"
#include "link/Tervuhard.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// What is said on stderr; whatever of it came from the system (a file or
// device name) cannot reach the terminal as control characters.
void PrintErr(const QString& text)
{
    tervu::link::WriteText(stderr, tervu::link::Printable(text.toStdString(), "\n"));
}

// Converts once on the port named in the settings file and prints the eight
// readings, or why there are none.
int ReadOnce(const tervu::settings::AppSettings& settings, const tervu::link::LinkSetup& link)
{
    QString error;
    const std::optional<tervu::settings::SettingsPort> chosen = tervu::settings::PortFromSettings(settings, error);
    if (!chosen) {
        PrintErr(QStringLiteral("tervu12: %1\n").arg(error));
        return 1;
    }
    const std::string& portSettings = chosen->Settings;
    const std::string& portName = chosen->Name;
    // Ctrl+C, SIGTERM or a closed console end the conversion in hand and
    // close the port (an FTDI chip in its fast mode goes back to its UART)
    // instead of ending the process in the middle of it.
    tervu::headless::StopRequest stop;
    const tervu::link::ReadPort port{portSettings,
                                     tervu::link::DeviceName(link, portName),
                                     [&link, portName] { return tervu::link::OpenFailureMessage(link, portName); },
                                     tervu::link::AdapterNote(link, portName),
                                     [&link, portName] { return tervu::link::AdapterNote(link, portName); },
                                     stop.Flag()};
    const int rc = tervu::link::ReadAndPrint("tervu12", port);
    Tervuhard::ClosePort();
    stop.Finished();
    return rc;
}

// The machine's serial ports, one a line, and the port names that stand for
// them; no port is opened.
int ListPorts(const tervu::program::Options& options, const tervu::settings::AppSettings& settings)
{
    const std::vector<std::string> lines =
        tervu::link::PortListLines(tervu::link::AvailablePorts(), tervu::program::PortMapFor(options, settings),
                                   tervu::program::PortsMappedByHand(options, settings), tervu::link::AbsentDevice);
    if (lines.empty())
        PrintErr(QStringLiteral("tervu12: no serial ports found\n"));
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    tervu::link::WriteText(stdout, text);
    return 0;
}

// What the window learns of the machine's ports and the link's port map.
tervu::window::PortDirectory PortDirectoryFor(const tervu::program::Options& options,
                                              const tervu::link::LinkSetup& link)
{
    tervu::window::PortDirectory directory;
    directory.List = [] { return tervu::link::AvailablePorts(); };
    if (link.Table)
        directory.Table = link.Table;
    directory.MappedOnCommandLine = !options.Ports.empty();
    for (const auto& [name, choice] : options.Adapters)
        directory.AdaptersOnCommandLine.insert(name);
    directory.Simulated = options.Simulate;
    // The simulated box stands behind every name: a choice in the menu is
    // the table's alone, for the next start.
    if (!options.Simulate)
        directory.Control = link.Control;
    return directory;
}

// Output that went nowhere is a failure: a full disk, a closed stream.
int Finished(int rc)
{
    const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    const int error = tervu::link::WriteError(stdout) != 0 ? tervu::link::WriteError(stdout) : flushed ? 0 : errno;
    // A run that failed has said why: its own failure may be this one.
    if ((flushed && error == 0) || rc != 0)
        return rc;
    PrintErr(QStringLiteral("tervu12: cannot write to standard output: %1\n")
                 .arg(QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO))));
    return rc == 0 ? 1 : rc;
}

int Run(int argc, char** argv)
{
    const std::vector<std::string> args = tervu::link::ProgramArguments(argc, argv);
    const tervu::program::ParseResult parsed = tervu::program::ParseCommandLine(args);
    const tervu::program::Options& options = parsed.Opts;
    tervu::program::MarkRunning();
    if (!parsed.Error.isEmpty() || options.Help || options.Version || options.ListPorts || options.Read ||
        options.Record || !options.View.File.isEmpty())
        tervu::program::UseParentConsole();
    if (!parsed.Error.isEmpty()) {
        PrintErr(QStringLiteral("tervu12: %1\nTry 'tervu12 --help'.\n").arg(parsed.Error));
        return 2;
    }
    if (options.Help) {
        tervu::link::WriteText(stdout, tervu::program::UsageText().toStdString());
        return 0;
    }
    if (options.Version) {
        std::fputs("tervu12 " TERVU_VERSION "\n", stdout);
        return 0;
    }

    // A recording looked at needs neither the port nor the settings file.
    if (!options.View.File.isEmpty())
        return tervu::headless::RunView(options.View, {options.Output, options.Overwrite, options.UserLocale}, argc, argv);

    const tervu::settings::AppSettings settings(options.SettingsFile);
    if (const QString problem = settings.ReadProblem(); !problem.isEmpty())
        PrintErr(QStringLiteral("tervu12: settings file %1: %2\n")
                     .arg(tervu::settings::ShownFileName(settings.ReadPath()), problem));
    // Recorded into the placeholder of a closed stream, an hour of samples
    // would be lost.
    if (options.Record && options.Output.isEmpty() && tervu::program::ClosedAtStart(1)) {
        PrintErr(QStringLiteral("tervu12: --record: standard output was closed at the start; give --output "
                                "FILE\n"));
        return 2;
    }
    if (options.ListPorts)
        return ListPorts(options, settings);
    if (options.Read || options.Record) {
        QCoreApplication app(argc, argv);
        const tervu::link::LinkSetup link = tervu::program::SetUpLink(options, settings);
        const int rc = options.Read ? ReadOnce(settings, link) : tervu::headless::RunRecorder(options, settings, link);
        Tervuhard::ClosePort();
        Tervuhard::InstallPlatform(nullptr);
        return rc;
    }

    if (tervu::program::HandWindowToProgram())
        return 0;
    tervu::window::NoDisplayExit noDisplay;
    QApplication app(argc, argv);
    noDisplay.End();
    QApplication::setApplicationName(QStringLiteral("tervu12"));
    QApplication::setApplicationVersion(QStringLiteral(TERVU_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("tervu12"));
    // Qt's own dialogs (the file dialog) in the user's language.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);
    // A recording alone: before the link, so that no port is opened.
    if (!options.ViewFile.isEmpty())
        return tervu::program::ViewAlone(options.ViewFile);
    const tervu::link::LinkSetup link = tervu::program::SetUpLink(options, settings);
    int rc = 0;
    {
#ifndef _WIN32
        // SIGTERM, SIGINT and SIGHUP (a logout, a closed terminal) close the
        // window as its close button does: the link gives the port back, the
        // box loses its supply. Without this they end the process with the
        // break still on. Not on Windows: the system closes a window itself,
        // and a console routine would only keep Ctrl+C in an attached
        // console from ending the process.
        const tervu::headless::StopRequest stop;
#endif
        // The window never waits on the port: a slow adapter takes about
        // 0.1 s a conversion.
        TForm1 form(settings, std::make_unique<tervu::window::LinkThread>([] { Tervuhard::ClosePort(); }));
        form.Ports().DescribePort = [&link](const std::string& portName) { return tervu::link::AdapterNote(link, portName); };
        form.Ports().Directory = PortDirectoryFor(options, link);
        tervu::program::ConnectViewer(form);
        std::unique_ptr<QSocketNotifier> onStop;
#ifndef _WIN32
        if (stop.WakeFd() >= 0) {
            onStop = std::make_unique<QSocketNotifier>(stop.WakeFd(), QSocketNotifier::Read);
            QObject::connect(onStop.get(), &QSocketNotifier::activated, &form, [&onStop] {
                onStop->setEnabled(false); // the pipe stays readable
                // Every window, a modal dialog's own loop included.
                QApplication::closeAllWindows();
                QApplication::quit();
            });
        }
#endif
        // Qt answers the end of a Windows session (WM_ENDSESSION) with this
        // signal, and the process is ended right after it: the port is closed
        // there, not when the window goes.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, [&form] { form.EndLink(); });
        form.show();
        rc = QApplication::exec();
    }
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(nullptr);
    return rc;
}

} // namespace

int Tervu12(int argc, char** argv)
{
    return Finished(Run(argc, argv));
}
