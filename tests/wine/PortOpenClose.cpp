// SPDX-License-Identifier: GPL-3.0-or-later
// port_open_close PORT [--line]: opens PORT through the link the way
// tervu12-read does, then closes it without converting. What the line
// requests of an open and a close alone are, to tell them from those of the
// conversions. With --line it raises DTR once after the open; a request
// that fails prints the platform's reason and exits 1.
#include "link/Tervuhard.h"
#include "link/ports/Win32Platform.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const bool line = argc == 3 && std::string(argv[2]) == "--line";
    if (argc != 2 && !line) {
        std::fputs("usage: port_open_close PORT [--line]\n", stderr);
        return 2;
    }
    tervu::link::PortTable table;
    table.Map("COM1", argv[1]);
    tervu::link::Win32Platform platform(table);
    Tervuhard::InstallPlatform(&platform);
    bool opened = Tervuhard::OpenPort("COM1:1200,N,8,1") > 0;
    if (opened && line)
        opened = platform.EscapeCommFunction(Tervuhard::PortHandle, tervu::link::EscapeFunction::SetDtr);
    if (!opened)
        std::fprintf(stderr, "port_open_close: %s\n", platform.LastError().c_str());
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(nullptr);
    return opened ? 0 : 1;
}
