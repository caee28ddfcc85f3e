// SPDX-License-Identifier: GPL-3.0-or-later
// What the window learns of the machine's ports and of the devices its Com
// buttons stand for. The program fills it in before the window is shown; a
// window without one (tests, tools) lists no ports, keeps a table of its
// own and the layout's hints.
#pragma once

#include "link/PortControl.h"
#include "link/ports/PortList.h"
#include "link/ports/PortTable.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tervu::window {

struct PortDirectory {
    // The machine's serial ports, read afresh; opens none of them.
    std::function<std::vector<link::PortInfo>()> List;
    // What the Com names stand for: the link's own table, read here on the
    // window's thread while the link opens.
    std::shared_ptr<link::PortTable> Table = std::make_shared<link::PortTable>();
    // A Com name was mapped on the command line (--port).
    bool MappedOnCommandLine = false;
    // The Com names whose adapter the command line named (--adapter), auto
    // included: the settings file's [Adapters] value does not count there.
    std::set<std::string> AdaptersOnCommandLine;
    // Every port opens onto the simulated box.
    bool Simulated = false;
    // Where the link runs: why an open failed, and the choices made in the
    // window, from the next open on. Without it a choice goes into the table
    // alone, and reaches the link at the next start.
    link::PortControl* Control = nullptr;
};

} // namespace tervu::window
