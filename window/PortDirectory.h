// What the window learns of the machine's ports and of the devices its Com
// buttons stand for. The program fills it in before the window is shown; a
// window without one (tests, tools) lists no ports and keeps the layout's
// hints.
#pragma once

#include "link/PortMap.h"
#include "link/ports/PortList.h"

#include <functional>
#include <string>
#include <vector>

namespace tervu::app {

struct PortDirectory {
    // The machine's serial ports, read afresh; opens none of them.
    std::function<std::vector<link::PortInfo>()> List;
    // The devices the Com names stand for at start; the window keeps it up
    // to date with the choices made in it.
    link::PortMap Ports;
    // A Com name was mapped on the command line (--port).
    bool MappedOnCommandLine = false;
    // Every port opens onto the simulated box.
    bool Simulated = false;
    // Where the link runs: the Com name stands for the device from its next
    // open on.
    std::function<void(const std::string& comName, const std::string& device)> Map;
    // Where the link runs: the adapter choice for the Com name from its next
    // open on, as [Adapters] spells it ("ftdi-sync", "auto"). Without it a
    // choice made in the window takes effect at the next start.
    std::function<void(const std::string& comName, const std::string& choice)> ChooseAdapter;
    // Where the link runs, right after an open of the Com name failed: why,
    // naming the device.
    std::function<std::string(const std::string& comName)> WhyNot;
};

} // namespace tervu::app
