// tervu12-read COMn: converts channels 1 to 8 once on that port and prints
// the readings, as tervu12 --read does, without Qt and without a window.
#include "link/ConsoleText.h"
#include "link/ProgramArguments.h"
#include "link/ReadOnce.h"
#include "link/Tervuhard.h"
#include "link/ports/Win32Platform.h"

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
        to, std::string("Usage: ") + Program + " PORT\n"
                "Converts channels 1 to 8 once on the converter box at PORT (COM1, COM12, ...)\n"
                "and prints the eight readings (0 to 4095, one count = 1 mV), tab-separated.\n"
                "Exit status 0 with readings, 1 when the port does not open or a conversion\n"
                "fails, 2 for a wrong command line.\n");
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = tervu::link::ProgramArguments(argc, argv);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
        return Usage(stdout) ? 0 : 1;
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        Usage(stderr);
        return 2;
    }
    const std::string device = args[0];
    tervu::link::PortTable table;
    table.Map(LinkPort, device);
    tervu::link::Win32Platform platform(table);
    Tervuhard::InstallPlatform(&platform);

    const auto describe = [&platform, device] {
        return tervu::link::DescribePort(device, device, platform.Adapter(LinkPort));
    };
    const tervu::link::ReadPort port{LineSettings, device, [&platform] { return platform.LastError(); }, describe(),
                                     describe};
    const int rc = tervu::link::ReadAndPrint(Program, port);
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(nullptr);
    return rc;
}
