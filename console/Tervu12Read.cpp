// SPDX-License-Identifier: GPL-3.0-or-later
// tervu12-read [--adapter KIND] COMn: converts channels 1 to 8 once on
// that port and prints the readings, as tervu12 --read does, without Qt and
// without a window. KIND "ftdi-sync" reads through FTDI's D2XX driver.
#include "link/ConsoleText.h"
#include "link/ProgramArguments.h"
#include "link/ReadOnce.h"
#include "link/Tervuhard.h"
#include "link/ports/PortRouter.h"
#include "link/ports/Win32Platform.h"
#include "link/ports/ftdi/D2xxChipFinder.h"
#include "link/ports/ftdi/FtdiSyncPlatform.h"

#include <memory>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* Program = "tervu12-read";

// The link opens a four-character device name; the port the user named may
// be longer (COM12), so the link's name is mapped onto it.
constexpr const char* LinkPort = "COM1";
constexpr const char* LineSettings = "COM1:1200,N,8,1";

// False when the text went nowhere.
bool Usage(std::FILE* to)
{
    return tervu::link::WriteText(
        to, std::string("Usage: ") + Program + " [--adapter KIND] PORT\n"
                "Converts channels 1 to 8 once on the converter box at PORT (COM1, COM12, ...)\n"
                "and prints the eight readings (0 to 4095, one count = 1 mV), tab-separated.\n"
                "KIND is what is behind the port, as tervu12's --adapter takes it (ftdi-sync:\n"
                "the FTDI chip's fast mode, through FTDI's D2XX driver).\n"
                "Exit status 0 with readings, 1 when the port does not open or a conversion\n"
                "fails, 2 for a wrong command line.\n");
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = tervu::link::ProgramArguments(argc, argv);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
        return Usage(stdout) ? 0 : 1;
    std::string kind;
    std::size_t at = 0;
    if (args.size() == 3 && args[0] == "--adapter") {
        kind = args[1];
        at = 2;
    }
    if (args.size() != at + 1 || args[at].empty() || args[at][0] == '-') {
        Usage(stderr);
        return 2;
    }
    const std::string device = args[at];
    tervu::link::PortTable table;
    table.Map(LinkPort, device);
    if (!kind.empty()) {
        const std::optional<tervu::link::AdapterChoice> choice = tervu::link::ParseAdapterChoice(kind);
        if (!choice) {
            tervu::link::WriteText(stderr, std::string(Program) + ": " + tervu::link::Printable(kind) + " is no adapter kind\n");
            return 2;
        }
        table.Choose(LinkPort, *choice);
    }
    auto serial = std::make_unique<tervu::link::Win32Platform>(table);
    tervu::link::Win32Platform& win32 = *serial;
    auto ftdiSync = std::make_unique<tervu::link::ftdi::FtdiSyncPlatform>(
        table, std::make_unique<tervu::link::ftdi::D2xxChipFinder>(table));
    tervu::link::ftdi::FtdiSyncPlatform& fast = *ftdiSync;
    tervu::link::PortRouter platform(table, std::move(serial), std::move(ftdiSync));
    Tervuhard::InstallPlatform(&platform);

    const bool viaD2xx = &platform.TransportFor(LinkPort) == &fast;
    const auto describe = [&] {
        return viaD2xx ? fast.Describe(LinkPort) : tervu::link::DescribePort(device, device, win32.Adapter(LinkPort));
    };
    const auto lastError = [&] { return viaD2xx ? fast.LastError() : win32.LastError(); };
    const tervu::link::ReadPort port{LineSettings, device, lastError, describe(), describe};
    const int rc = tervu::link::ReadAndPrint(Program, port);
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(nullptr);
    return rc;
}
