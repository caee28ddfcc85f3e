// Chooses what the converter link talks to: the simulated box or the real
// port, with the port-to-device map from the settings file and the command
// line.
#pragma once

#include "link/LinkSetup.h"
#include "link/PortMap.h"
#include "program/CommandLine.h"
#include "settings/AppSettings.h"

#include <set>
#include <string>

namespace tervu::app {

// Builds the platform and installs it into the link. The returned object
// must outlive every use of the link.
link::LinkSetup SetUpLink(const Options& options, const AppSettings& settings);

// The real ports: the serial platform, and on Linux the FTDI chip in
// synchronous bit-bang mode for the ports named in ftdiSyncPorts ("COM2").
// Installs nothing.
link::LinkSetup PortLink(const link::PortMap& ports, const std::set<std::string>& ftdiSyncPorts);

} // namespace tervu::app
