// port_open_close PORT: opens PORT through the link the way tervu12-read does,
// then closes it without converting. What the line requests of an open and a
// close alone are, to tell them from those of the conversions.
#include "link/PortMap.h"
#include "link/Tervuhard.h"
#include "link/ports/Win32Platform.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: port_open_close PORT\n", stderr);
        return 2;
    }
    tervu::link::PortMap ports;
    ports.Map("COM1", argv[1]);
    tervu::link::Win32Platform platform(ports);
    Tervuhard::InstallPlatform(&platform);
    const bool opened = Tervuhard::OpenPort("COM1:1200,N,8,1") > 0;
    if (!opened)
        std::fprintf(stderr, "port_open_close: %s\n", platform.LastError().c_str());
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(nullptr);
    return opened ? 0 : 1;
}
